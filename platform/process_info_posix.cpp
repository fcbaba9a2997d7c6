// Facts about this process on POSIX. The environment is read from a copy taken once, the same
// copy that children's environments are built from.
#include <unistd.h>

#include <mutex>

#include "platform/process_info.hpp"
#include "platform/startup_environment_posix.hpp"
#include "platform/utf8.hpp"

extern "C" {
extern char** environ;
}

namespace hc::platform {

const std::vector<std::string>& startup_environment() {
  static std::once_flag once;
  static std::vector<std::string> entries;
  std::call_once(once, [] {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      entries.emplace_back(*entry);
    }
  });
  return entries;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  // The first entry of a name counts, as with getenv.
  for (const std::string& entry : startup_environment()) {
    const std::string_view view(entry);
    if (view.size() > name.size() && view.starts_with(name) && view[name.size()] == '=') {
      const std::string_view value = view.substr(name.size() + 1);
      if (!is_valid_utf8(value)) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

bool environment_variable_is_set(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  for (const std::string& entry : startup_environment()) {
    const std::string_view view(entry);
    if (view.size() > name.size() && view.starts_with(name) && view[name.size()] == '=') return true;
  }
  return false;
}

}  // namespace hc::platform
