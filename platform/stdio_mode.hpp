// Standard input, output and error as raw bytes, for programs that pass bytes through (the
// stand-in tool, test helpers): the Windows C runtime otherwise turns "\n" into "\r\n" on the
// way out and stops reading at a 0x1A byte.
// Implemented in stdio_mode_posix.cpp and stdio_mode_windows.cpp; platform/CMakeLists.txt builds
// the _windows file for Windows and the _posix file everywhere else.
#pragma once

namespace hc::platform {

// Puts the C runtime's stdin, stdout and stderr into binary mode (a no-op on POSIX). Call
// before the first read or write.
void set_binary_stdio();

}  // namespace hc::platform
