// The freeze around the standard streams: an interrupted run's report ends where the
// interruption found it, while the thread that handles the interruption still says why.
#include "platform/console.hpp"

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/console_stream.hpp"
#include "platform/output_gate.hpp"
#include "platform/timed_lock.hpp"

namespace hc::platform {
namespace {

struct Gate {
  // One per stream, held across each write: writes to a stream never interleave. The thread
  // that froze the output waits for them within the ending's budget.
  TimedLock out;
  TimedLock err;
  OutputGate freeze;
  std::atomic<bool> err_line_open{false};
};

// Never destroyed: an interruption may end the process while other threads still write.
Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

std::atomic<void (*)()> freeze_wait_observer{nullptr};

// write_all's work; with `fresh_line`, the '\n' an open line of standard error needs first. Two
// writes under one hold rather than one joined text: this must not need memory.
Result<void> write_standard(Stream stream, std::string_view bytes, bool fresh_line) {
  Gate& g = gate();
  Result<void> written;
  const bool had = g.freeze.pass(stream == Stream::out ? g.out : g.err, [&] {
    if (fresh_line && g.err_line_open.load()) {
      written = write_stream(stream, "\n");
      if (!written) return;
      g.err_line_open.store(false);
    }
    written = write_stream(stream, bytes);
    if (stream == Stream::err && written && !bytes.empty()) g.err_line_open.store(bytes.back() != '\n');
  });
  if (!had) return error_with_text("TimedOut", "the stream is held by a write that does not end");
  return written;
}

}  // namespace

Result<void> write_all(Stream stream, std::string_view bytes) { return write_standard(stream, bytes, false); }

Result<void> write_error_lines(std::string_view text) { return write_standard(Stream::err, text, true); }

Result<void> write_all_in_signal_handler(Stream stream, std::string_view bytes) {
  // Takes no lock: the thread that froze the output does not crash into this.
  if (gate().freeze.frozen()) return {};
  return write_stream(stream, bytes);
}

void write_with_output(const std::function<void()>& write) { (void)gate().freeze.pass(gate().out, write); }

void freeze_output(std::chrono::steady_clock::time_point deadline) {
  (void)gate().freeze.freeze(deadline, freeze_wait_observer.load());
}

void set_freeze_wait_observer(void (*observer)()) { freeze_wait_observer.store(observer); }

}  // namespace hc::platform
