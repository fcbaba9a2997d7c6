// The freeze around the standard streams: an interrupted run's report ends where the
// interruption found it, while the thread that handles the interruption still says why.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/console.hpp"
#include "platform/console_stream.hpp"

namespace hc::platform {
namespace {

struct Gate {
  // One per stream, held across each write, so that the freeze knows no write is under way.
  std::timed_mutex out;
  std::timed_mutex err;
  std::atomic<bool> frozen{false};
  std::atomic<std::thread::id> freezer{};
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

bool passes(const Gate& g) { return !g.frozen.load() || g.freezer.load() == std::this_thread::get_id(); }

}  // namespace

Result<void> write_all(Stream stream, std::string_view bytes) {
  Gate& g = gate();
  const std::lock_guard guard(stream == Stream::out ? g.out : g.err);
  if (!passes(g)) return {};
  Result<void> written = write_stream(stream, bytes);
  if (stream == Stream::err && written && !bytes.empty()) g.err_line_open.store(bytes.back() != '\n');
  return written;
}

Result<void> write_all_in_signal_handler(Stream stream, std::string_view bytes) {
  // An atomic<bool> load is lock-free here, and the thread id is never needed: the thread that
  // froze the output does not crash into this.
  if (gate().frozen.load()) return {};
  return write_stream(stream, bytes);
}

void write_with_output(const std::function<void()>& write) {
  Gate& g = gate();
  const std::lock_guard guard(g.out);
  if (passes(g)) write();
}

void freeze_output() {
  Gate& g = gate();
  g.freezer.store(std::this_thread::get_id());
  g.frozen.store(true);
  for (std::timed_mutex* lock : {&g.out, &g.err}) {
    if (lock->try_lock_for(kWriteUnderWay)) lock->unlock();
  }
}

bool error_line_open() { return gate().err_line_open.load(); }

}  // namespace hc::platform
