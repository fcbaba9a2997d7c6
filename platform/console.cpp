// The freeze around the standard streams: an interrupted run's report ends where the
// interruption found it, while the thread that handles the interruption still says why.
#include "platform/console.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/console_stream.hpp"
#include "platform/timed_lock.hpp"

namespace hc::platform {
namespace {

struct Gate {
  // One per stream, held across each write: writes to a stream never interleave. The thread
  // that froze the output waits for them within the ending's budget.
  TimedLock out;
  TimedLock err;
  // The freeze, and how many writes are under way, so that the freeze can wait for them.
  std::mutex state;
  std::condition_variable idle;
  bool frozen = false;
  std::thread::id freezer;
  std::chrono::steady_clock::time_point freeze_deadline;
  int under_way = 0;
  std::atomic<bool> frozen_flag{false};  // the same as `frozen`, for signal handlers
  std::atomic<bool> err_line_open{false};
};

static_assert(std::atomic<bool>::is_always_lock_free, "the freeze is read in signal handlers");

// Never destroyed: an interruption may end the process while other threads still write.
Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

// A write blocked this long on its reader is one the freeze cannot wait for.
constexpr std::chrono::milliseconds kWriteUnderWay{500};

std::atomic<void (*)()> freeze_wait_observer{nullptr};

// Runs `write` unless the output is frozen for the calling thread, counted as under way.
// False when the thread that froze the output could not have the stream by the freeze's deadline.
template <class Write>
bool through_gate(TimedLock& stream, Write&& write) {
  Gate& g = gate();
  std::optional<std::chrono::steady_clock::time_point> until;
  {
    const std::lock_guard guard(g.state);
    if (g.frozen) {
      if (g.freezer != std::this_thread::get_id()) return true;
      until = g.freeze_deadline;
    }
  }
  std::unique_lock stream_guard(stream, std::defer_lock);
  if (!until) {
    stream_guard.lock();
  } else if (!stream_guard.try_lock_until(*until)) {
    return false;
  }
  {
    const std::lock_guard guard(g.state);
    if (g.frozen && g.freezer != std::this_thread::get_id()) return true;
    ++g.under_way;
  }
  write();
  const std::lock_guard guard(g.state);
  if (--g.under_way == 0) g.idle.notify_all();
  return true;
}

}  // namespace

Result<void> write_all(Stream stream, std::string_view bytes) {
  Gate& g = gate();
  Result<void> written;
  const bool had = through_gate(stream == Stream::out ? g.out : g.err, [&] {
    written = write_stream(stream, bytes);
    if (stream == Stream::err && written && !bytes.empty()) g.err_line_open.store(bytes.back() != '\n');
  });
  if (!had) return error_with_text("TimedOut", "the stream is held by a write that does not end");
  return written;
}

Result<void> write_all_in_signal_handler(Stream stream, std::string_view bytes) {
  // Takes no lock: the thread that froze the output does not crash into this.
  if (gate().frozen_flag.load()) return {};
  return write_stream(stream, bytes);
}

void write_with_output(const std::function<void()>& write) { (void)through_gate(gate().out, write); }

void freeze_output(std::chrono::steady_clock::time_point deadline) {
  Gate& g = gate();
  // The state lock is never held through a write: this takes no longer than a few counts.
  std::unique_lock guard(g.state);
  g.frozen = true;
  g.freezer = std::this_thread::get_id();
  g.freeze_deadline = deadline;
  g.frozen_flag.store(true);
  const auto until = std::min(std::chrono::steady_clock::now() + kWriteUnderWay, deadline);
  while (g.under_way != 0) {
    if (auto* observer = freeze_wait_observer.load()) observer();
    if (g.idle.wait_until(guard, until) == std::cv_status::timeout) break;
  }
}

void set_freeze_wait_observer(void (*observer)()) { freeze_wait_observer.store(observer); }

bool error_line_open() { return gate().err_line_open.load(); }

}  // namespace hc::platform
