// Being asked to stop: POSIX SIGINT, SIGTERM, SIGHUP and SIGQUIT; Windows Ctrl-C, Ctrl-Break,
// the console's closing and shut-down (log-off is not one: run_ending.hpp). The work of
// stopping runs on an ordinary thread, never inside a signal handler, so it may take locks, end
// processes and remove directories.
// Implemented in interruption_posix.cpp and interruption_windows.cpp; platform/CMakeLists.txt
// builds the _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace hc::platform {

struct Interruption {
  std::string_view name;  // "SIGINT", ..., "Ctrl-C", "Ctrl-Break", "console close", "shut-down"
  int exit_status;        // POSIX: 128 + the signal; Windows: the control-C exit status
};

// Holds interruptions from here until handle_interruption() takes them: main's first step in a
// program that handles them, so that one coming in its first moments waits instead of ending
// the process with nothing cleaned. POSIX: the four signals (but those ignored at start) are
// blocked in the calling thread, and one that comes stays pending. Windows: the control handler
// is installed, and an event waits in it. Call before any other thread starts.
void hold_interruptions() noexcept;
// Gives held interruptions back to the system's default, which ends the process (one already
// pending does so now): for a program that held them and will not handle them.
void release_interruptions() noexcept;

// From now on, an interruption calls `on_interrupt` once, on a thread of its own, then ends
// the process at once with the interruption's exit status (later interruptions wait for it).
// A signal ignored when the program started stays ignored; one held and pending is taken now.
// Call once, before any other thread starts: on POSIX the four signals are blocked in the
// calling thread, and every thread started later inherits that mask (children start with an
// empty one). The error: the thread that takes the signals could not be started (no memory, no
// threads); nothing is handled then, and held interruptions are released.
Result<void> handle_interruption(void (*on_interrupt)(const Interruption&));

// Ends the time in which interruptions are handled: one already being handled goes on and
// ends the process (this call then never returns); a later one is ignored. Call when the run's
// own ending is done, before the process exits, so that the two never race.
void stop_handling_interruption();

}  // namespace hc::platform
