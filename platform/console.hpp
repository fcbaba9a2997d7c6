// Standard output and error as the runner writes its report: raw writes that report failure,
// terminal detection and colour.
// Implemented in console_posix.cpp and console_windows.cpp; platform/CMakeLists.txt builds the
// _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

enum class Stream { out, err };

// Writes all bytes to the process's standard output or error, unbuffered. A closed pipe gives
// an error, never a signal. Once the output is frozen (below), a write from any thread but the
// one that froze it is dropped: it succeeds and writes nothing; the one that froze it waits for
// the stream until the freeze's deadline at most (another writer may be blocked on a reader
// that never reads), and fails with kind "TimedOut" when the stream cannot be had by then.
Result<void> write_all(Stream stream, std::string_view bytes);
// write_all for a signal handler: takes no lock, so it may interleave with a write under way;
// still writes nothing once the output is frozen. write(2) on POSIX.
Result<void> write_all_in_signal_handler(Stream stream, std::string_view bytes);
// Freezes both standard streams for every thread but the caller's, for a run that is being
// interrupted: what was written stays, nothing more is added. A write under way when this is
// called is waited for, briefly and until `deadline` at most: one blocked on a reader that never
// reads is left to itself.
void freeze_output(std::chrono::steady_clock::time_point deadline);
// For tests: `observer` is called on the freezing thread, with the freeze's own lock held, each
// time the freeze begins to wait for the writes under way; a write can only end once that wait
// has begun.
void set_freeze_wait_observer(void (*observer)());
// Calls `write` unless the output is frozen, in step with the writes to standard output: for a
// report's other outputs (a log file), which must freeze with it.
void write_with_output(const std::function<void()>& write);
// write_all to standard error for lines of our own (warnings, errors, failure blocks): when the
// last byte written there was not a newline, a '\n' goes first, in the same hold of the stream,
// so that no line of ours runs on from an open one. `text` itself is written as it is.
Result<void> write_error_lines(std::string_view text);
// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();
// Makes the terminal understand ANSI colour sequences (a no-op where it always does). Returns
// whether colour sequences can be used.
bool enable_terminal_colors();
// Gives the console back the mode enable_terminal_colors() changed, once. Runs by itself when
// the process exits normally; a process ended otherwise (an interruption) calls it first.
void restore_terminal_mode() noexcept;

}  // namespace hc::platform
