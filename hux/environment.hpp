// hux's settings from the environment.
#pragma once

#include <optional>
#include <string>

namespace hc::hux {

// The variable's value when it is set and not empty. Throws Failure "{NAME} is not valid
// UTF-8" when it is set to something that is not text: such a value is a mistake to report,
// not a reason to look elsewhere.
std::optional<std::string> setting(const char* name);

}  // namespace hc::hux
