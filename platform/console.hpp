// Standard output and error as the runner writes its report: raw writes that report failure,
// terminal detection and colour.
// Implemented in console_posix.cpp and console_windows.cpp; platform/CMakeLists.txt builds the
// _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

enum class Stream { out, err };

// Writes all bytes to the process's standard output or error, unbuffered. A closed pipe gives
// an error, never a signal.
Result<void> write_all(Stream stream, std::string_view bytes);
// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();
// Makes the terminal understand ANSI colour sequences (a no-op where it always does). Returns
// whether colour sequences can be used.
bool enable_terminal_colors();

}  // namespace hc::platform
