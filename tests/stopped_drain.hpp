// Drains held up as a stopped program holds them up, for tests: a drain clock that is the steady
// clock moved on by every stop made on its thread. A stop moves its own thread's clock only: a
// real stop of the program gives every other running tool the time too, and a jump of a clock
// all drains share would not.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/process.hpp"

namespace hc::test {

inline constexpr std::chrono::hours kStop{1};

// A plain integer: a thread_local object with a destructor is unsafe on mingw under wine.
inline thread_local std::int64_t stopped_nanos = 0;

inline std::chrono::steady_clock::time_point stopped_clock() {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(stopped_nanos);
}

// The drain on this thread is stopped for kStop.
inline void stop_drain() { stopped_nanos += std::chrono::nanoseconds(kStop).count(); }

// Each reading kStop after the one before: the drain is stopped before every look at the time.
inline std::chrono::steady_clock::time_point late_clock() {
  stop_drain();
  return stopped_clock();
}

// While it lives, every drain reads `clock` and calls `before_first_write` (when given) just
// before its first write of a child's input.
class DrainStops {
 public:
  explicit DrainStops(std::chrono::steady_clock::time_point (*clock)(),
                      void (*before_first_write)() = nullptr) {
    platform::set_drain_clock(clock);
    platform::set_first_write_observer(before_first_write);
  }
  DrainStops(const DrainStops&) = delete;
  DrainStops& operator=(const DrainStops&) = delete;
  ~DrainStops() {
    platform::set_drain_clock(nullptr);
    platform::set_first_write_observer(nullptr);
  }
};

}  // namespace hc::test
