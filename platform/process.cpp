// What both systems' child processes share: the words for what a tool left behind.
#include "platform/process.hpp"

namespace hc::platform {

std::string left_processes_warning(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return "warning: the tool left " + std::to_string(names.size()) + " process(es) running (" + list +
         "); they were ended\n";
}

}  // namespace hc::platform
