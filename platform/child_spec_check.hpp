// What both platforms refuse before starting a child: text the system would cut short or
// misread (a NUL byte anywhere; a variable name that is empty or holds '=').
// Private to platform/.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace hc::platform {

inline Result<void> check_child_spec(const ChildSpec& child_spec) {
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (child_spec.program.empty()) return error_with_text("InvalidInput", "the program path is empty");
  const auto& native = child_spec.program.native();
  if (std::find(native.begin(), native.end(), '\0') != native.end()) {
    return error_with_text("InvalidInput", "the program path holds a NUL character");
  }
  for (const std::string& argument : child_spec.arguments) {
    if (has_nul(argument)) {
      return error_with_text("InvalidInput", "an argument holds a NUL byte");
    }
  }
  for (const auto& [name, value] : child_spec.environment_overrides) {
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos) {
      return error_with_text("InvalidInput", "environment variable name not allowed: \"" +
                                                 std::string(name.substr(0, name.find('\0'))) + "\"");
    }
    if (has_nul(value)) {
      return error_with_text("InvalidInput",
                             "the value of environment variable " + name + " holds a NUL byte");
    }
  }
  return {};
}

}  // namespace hc::platform
