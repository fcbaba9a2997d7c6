// The wall clock, as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
// Implemented in clock_posix.cpp and clock_windows.cpp; platform/CMakeLists.txt builds the _windows
// file for Windows and the _posix file everywhere else.
#pragma once

#include <cstdint>

#include "platform/result.hpp"

namespace hc::platform {

struct WallTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // within the second
};

// The most precise wall clock the system has. Fails for a clock set before 1970.
Result<WallTime> wall_clock_now();

}  // namespace hc::platform
