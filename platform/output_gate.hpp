// The freeze of the standard streams (console.cpp), as a piece of its own so that its rules run
// in tests without freezing the test's own output: once frozen, only the thread that froze may
// write, and the freeze waits, within its deadline, for the writes already under way. OS-free.
// Private to platform/.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/timed_lock.hpp"

namespace hc::platform {

class OutputGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A write blocked this long on its reader is one the freeze cannot wait for.
  static constexpr std::chrono::milliseconds kWriteUnderWay{500};

  // Runs `write` holding `stream` (one lock per stream, so writes to it never interleave),
  // counted as under way, unless the output is frozen for the calling thread. The thread that
  // froze the output waits for the stream until the freeze's deadline at most. False when that
  // thread could not have the stream by then; true otherwise, also when the write was dropped. A
  // write that throws is no longer under way: the freeze does not wait for it.
  template <class Write>
  bool pass(TimedLock& stream, Write&& write) {
    std::optional<Clock::time_point> until;
    {
      const std::lock_guard guard(state_);
      if (frozen_.load()) {
        if (freezer_ != std::this_thread::get_id()) return true;
        until = freeze_deadline_;
      }
    }
    std::unique_lock stream_guard(stream, std::defer_lock);
    if (!until) {
      stream_guard.lock();
    } else if (!stream_guard.try_lock_until(*until)) {
      return false;
    }
    {
      const std::lock_guard guard(state_);
      if (frozen_.load() && freezer_ != std::this_thread::get_id()) return true;
      ++under_way_;
    }
    const UnderWay counted{*this};
    write();
    return true;
  }

  // Freezes the output for every thread but the caller's, then waits for the writes under way,
  // until kWriteUnderWay has passed or `deadline`, whichever is first. Returns whether none was
  // left under way. `waiting`, when given, is called (with the state held) each time the wait
  // begins: for tests that hold a write until the freeze waits for it.
  bool freeze(Clock::time_point deadline, void (*waiting)() = nullptr) {
    // The state lock is never held through a write: this takes no longer than a few counts.
    std::unique_lock guard(state_);
    freezer_ = std::this_thread::get_id();
    freeze_deadline_ = deadline;
    frozen_.store(true);
    const auto until = std::min(Clock::now() + kWriteUnderWay, deadline);
    while (under_way_ != 0) {
      if (waiting != nullptr) waiting();
      if (idle_.wait_until(guard, until) == std::cv_status::timeout) return under_way_ == 0;
    }
    return true;
  }

  // Whether the output is frozen; lock-free, for signal handlers.
  bool frozen() const { return frozen_.load(); }

 private:
  // Ends a write's count however the write ends, by an exception too.
  struct UnderWay {
    OutputGate& gate;
    ~UnderWay() {
      const std::lock_guard guard(gate.state_);
      if (--gate.under_way_ == 0) gate.idle_.notify_all();
    }
  };

  std::mutex state_;
  std::condition_variable idle_;
  // Set once, under state_ (with the freezer and its deadline); read without it by signal
  // handlers.
  std::atomic<bool> frozen_{false};
  std::thread::id freezer_;
  Clock::time_point freeze_deadline_;
  int under_way_ = 0;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the freeze is read in signal handlers");

}  // namespace hc::platform
