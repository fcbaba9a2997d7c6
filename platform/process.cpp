// What both systems' child processes share: the words for what a tool left behind.
#include "platform/process.hpp"

namespace hc::platform {

namespace {

// A fork storm leaves thousands: the first names say what they were, the count says the rest.
constexpr std::size_t kNamesShown = 10;

std::string name_list(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesShown) list += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return list;
}

}  // namespace

std::string left_processes_warning(const LeftProcesses& left) {
  std::string line = "warning: the tool left " + std::to_string(left.names.size()) +
                     " process(es) running (" + name_list(left.names) + ")";
  if (left.not_ended.empty()) return line + "; they were ended\n";
  return line + "; " + std::to_string(left.not_ended.size()) + " could not be ended in " +
         std::to_string(kLeftProcessesBound.count()) + " s (" + name_list(left.not_ended) + ")\n";
}

}  // namespace hc::platform
