// Places where a test build of hux can be made to die on the spot, as a host's hook timeout
// would kill it, a smaller SQLite length limit and a fixed clock for that build. The shipped hux is compiled
// without HUX_FAULT_POINTS: there every function here does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#ifdef HUX_FAULT_POINTS
#include <cstdlib>
#include <string>

#include "platform/process_info.hpp"
#endif

namespace hc::hux {

// Exit status of a test build ended at a fault point, as a POSIX shell shows SIGKILL.
inline constexpr int fault_point_status = 137;

// Ends the process at once, without unwinding or closing anything, when HUX_FAULT_POINT
// names this point.
inline void fault_point([[maybe_unused]] std::string_view name) {
#ifdef HUX_FAULT_POINTS
  if (platform::environment_variable("HUX_FAULT_POINT") == name) std::_Exit(fault_point_status);
#endif
}

// The length limit a test build puts on the spool's connection (HUX_TEST_LENGTH_LIMIT), so that
// a message over the limit needs kilobytes rather than a gigabyte.
inline std::optional<int> test_length_limit() {
#ifdef HUX_FAULT_POINTS
  if (const auto text = platform::environment_variable("HUX_TEST_LENGTH_LIMIT")) {
    return std::stoi(*text);
  }
#endif
  return std::nullopt;
}

// The time a test build takes for now, in seconds since the epoch (HUX_TEST_NOW), so that a
// test can place a message exactly at its expiry second without racing the clock.
inline std::optional<std::int64_t> test_now() {
#ifdef HUX_FAULT_POINTS
  if (const auto text = platform::environment_variable("HUX_TEST_NOW")) return std::stoll(*text);
#endif
  return std::nullopt;
}

}  // namespace hc::hux
