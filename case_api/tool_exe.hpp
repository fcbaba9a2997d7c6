// The tool this program runs: its absolute path, fixed when the program is built.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/utf8_path.hpp"

namespace hc {

// Defined by a source generated for each program (see cmake/ToolExe.cmake).
std::string_view tool_exe();

// The same, as a path to start.
inline std::filesystem::path tool_path() { return platform::path_from_utf8(tool_exe()); }

}  // namespace hc
