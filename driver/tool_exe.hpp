// The tool this program runs: its absolute path, fixed when the program is built.
#pragma once

#include <string_view>

namespace hc {

// Defined by a source generated for each program (see cmake/ToolExe.cmake).
std::string_view tool_exe();

}  // namespace hc
