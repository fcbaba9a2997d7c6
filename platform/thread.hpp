// The little the runner needs of threads beyond std::thread: OS ids, names, processor count.
// Implemented in thread_posix.cpp and thread_windows.cpp; platform/CMakeLists.txt builds the
// _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace hc::platform {

// The operating system's id of the calling thread (gettid / GetCurrentThreadId).
std::uint64_t current_thread_id();
// Names the calling thread for debuggers and tools; the OS may truncate it (15 bytes on Linux).
void set_current_thread_name(std::string_view name);
// Logical processors available to this process; 0 when the system does not say.
unsigned logical_processors();

}  // namespace hc::platform
