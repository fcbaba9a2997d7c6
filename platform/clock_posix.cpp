// The wall clock on POSIX: clock_gettime(CLOCK_REALTIME) has nanosecond resolution.
#include <time.h>

#include "platform/clock.hpp"

namespace hc::platform {

Result<WallTime> wall_clock_now() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return last_error();
  if (now.tv_sec < 0) {
    return error_with_text("InvalidData", "the system clock reads earlier than 1970-01-01 00:00:00 UTC");
  }
  return WallTime{static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace hc::platform
