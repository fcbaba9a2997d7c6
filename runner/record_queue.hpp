// Finished-case records travel from the workers to the runner thread through this queue:
// many producers, one consumer, with a wait that can end at a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace hc::runner {

template <class T>
class RecordQueue {
 public:
  void push(T record) {
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    }
    ready_.notify_one();
  }

  // Waits for a record; without a deadline, for as long as it takes.
  template <class Clock, class Duration>
  std::optional<T> pop_until(const std::optional<std::chrono::time_point<Clock, Duration>>& deadline) {
    std::unique_lock lock(mutex_);
    const auto has_record = [this] { return !records_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_record)) return std::nullopt;
    } else {
      ready_.wait(lock, has_record);
    }
    T record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> records_;
};

}  // namespace hc::runner
