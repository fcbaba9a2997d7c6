// Facts about the running process itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hc::platform {

// The operating system's id of this process.
std::uint64_t current_process_id();
// The value of an environment variable of this process when it is set and valid text (UTF-8);
// nullopt otherwise. Reads the copy taken at start-up where the platform needs one.
std::optional<std::string> environment_variable(std::string_view name);
// The process's command-line arguments as UTF-8, the program's name first (on Windows read
// from the wide command line, since argv is in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace hc::platform
