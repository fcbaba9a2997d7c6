// Facts about the running process itself.
// Implemented in process_info_posix.cpp and process_info_windows.cpp; platform/CMakeLists.txt
// builds the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hc::platform {

// The operating system's id of this process.
std::uint64_t current_process_id();
// The value of an environment variable of this process when it is set and valid text (UTF-8);
// nullopt otherwise. Reads the copy taken at start-up where the platform needs one.
std::optional<std::string> environment_variable(std::string_view name);
// Whether the variable is set at all, to an empty value or to one that is not valid text
// included: tells "not set" from "set, but not text" where environment_variable says neither.
bool environment_variable_is_set(std::string_view name);

}  // namespace hc::platform
