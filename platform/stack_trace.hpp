// The calling thread's stack as text, for failure reports that ask for it.
// Implemented in stack_trace_posix.cpp and stack_trace_windows.cpp; platform/CMakeLists.txt builds
// the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <string>
#include <vector>

namespace hc::platform {

// One text per frame, innermost first, without this function's own frame nor the `skip` frames
// below it. A frame names its module and the offset in it, with the symbol where the system
// knows one.
std::vector<std::string> capture_stack_trace(unsigned skip = 0);

}  // namespace hc::platform
