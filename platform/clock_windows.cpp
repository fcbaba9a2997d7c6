// The wall clock on Windows: 100-nanosecond ticks since 1601, the most precise it has.
#include <windows.h>

#include "platform/clock.hpp"

namespace hc::platform {

Result<WallTime> wall_clock_now() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t ticks_1601_to_1970 = 116444736000000000ULL;
  if (ticks < ticks_1601_to_1970) {
    return error_with_text("InvalidData", "the system clock reads earlier than 1970-01-01 00:00:00 UTC");
  }
  const std::uint64_t since_1970 = ticks - ticks_1601_to_1970;
  return WallTime{since_1970 / 10'000'000ULL, static_cast<std::uint32_t>((since_1970 % 10'000'000ULL) * 100)};
}

}  // namespace hc::platform
