// Settings from the environment.
#include "hux/environment.hpp"

#include "hux/diagnostics.hpp"
#include "platform/process_info.hpp"

namespace hc::hux {

std::optional<std::string> setting(const char* name) {
  auto value = platform::environment_variable(name);
  if (!value) {
    // An empty result covers both unset and undecodable; this second lookup tells them apart.
    if (platform::environment_variable_is_set(name)) {
      throw Failure(std::string(name) + " is not valid UTF-8");
    }
    return std::nullopt;
  }
  // With QEM_HOME set to nothing, data_home() thus moves on to HOME.
  if (value->empty()) return std::nullopt;
  return value;
}

}  // namespace hc::hux
