// A lock whose waiters may give up at a deadline: the locks that the ending of an interrupted run
// takes while other threads may hold them for long (a move retried, a write blocked on a reader
// that never reads). std::timed_mutex would do, but ThreadSanitizer does not see its timed
// locking (pthread_mutex_clocklock) and then reports every unlock after it. Private to platform/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hc::platform {

// Meets the standard's TimedLockable requirements: std::unique_lock and
// std::condition_variable_any take it.
class TimedLock {
 public:
  void lock() {
    std::unique_lock guard(state_);
    freed_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    const std::lock_guard guard(state_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock guard(state_);
    if (!freed_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      const std::lock_guard guard(state_);
      held_ = false;
    }
    freed_.notify_all();
  }

 private:
  std::mutex state_;  // held only for a look at `held_`
  std::condition_variable freed_;
  bool held_ = false;
};

}  // namespace hc::platform
