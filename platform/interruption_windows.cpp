// Interruption on Windows: the console calls its control handler on a new thread of its own,
// so the work of stopping runs there directly.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/console.hpp"
#include "platform/interruption.hpp"
#include "platform/run_ending.hpp"

namespace hc::platform {
namespace {

void (*handler)(const Interruption&) = nullptr;
// Held by whoever ends the process: a control event, or the run finishing. Never destroyed,
// and never unlocked once taken.
std::mutex& ending() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// While interruptions are held, an event that would interrupt waits for `decided`, set once
// handle_interruption() has a handler or release_interruptions() gives them up. Made by
// hold_interruptions(), before the handler can run; never closed.
enum class Hold { none, held, handled, released };
std::atomic<Hold> hold{Hold::none};
HANDLE decided = nullptr;
bool registered = false;  // on_control is in the process's list of handlers

static_assert(CTRL_C_EVENT == static_cast<DWORD>(ControlEvent::ctrl_c) &&
              CTRL_BREAK_EVENT == static_cast<DWORD>(ControlEvent::ctrl_break) &&
              CTRL_CLOSE_EVENT == static_cast<DWORD>(ControlEvent::close) &&
              CTRL_LOGOFF_EVENT == static_cast<DWORD>(ControlEvent::logoff) &&
              CTRL_SHUTDOWN_EVENT == static_cast<DWORD>(ControlEvent::shutdown));

// Close and shut-down give us about 5 s before the system ends the process; the handler's
// clean-up (run_ending.hpp) keeps inside that. Log-off is answered TRUE: FALSE would pass it on
// to the default handler, which calls ExitProcess (only a process started as a service gets one
// that does not). An event while interruptions are held waits for them to be handled; once they
// are released it goes on to the default handler, which ends the process as before.
BOOL WINAPI on_control(DWORD event) {
  const ControlAnswer answer = answer_control_event(event);
  if (answer.kind == ControlAnswer::Kind::pass_on) return FALSE;
  if (answer.kind == ControlAnswer::Kind::handled) return TRUE;
  if (hold.load() == Hold::held) WaitForSingleObject(decided, INFINITE);
  if (hold.load() != Hold::handled) return FALSE;
  ending().lock();
  handler(answer.interruption);
  restore_terminal_mode();  // ExitProcess runs no atexit handler
  ExitProcess(static_cast<UINT>(answer.interruption.exit_status));
}

void decide(Hold next) {
  const Hold was = hold.exchange(next);
  if (was == Hold::held) SetEvent(decided);
}

}  // namespace

void hold_interruptions() noexcept {
  // Without the event nothing can wait: the handler is then installed by handle_interruption().
  decided = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (decided == nullptr) return;
  hold.store(Hold::held);
  registered = SetConsoleCtrlHandler(on_control, TRUE) != 0;
  if (!registered) hold.store(Hold::none);
}

void release_interruptions() noexcept { decide(Hold::released); }

Result<void> handle_interruption(void (*on_interrupt)(const Interruption&)) {
  handler = on_interrupt;
  (void)ending();  // made now: the control handler must not need memory
  decide(Hold::handled);
  if (!registered) {
    if (!SetConsoleCtrlHandler(on_control, TRUE)) return last_error();
    registered = true;
  }
  return {};
}

void stop_handling_interruption() { ending().lock(); }

}  // namespace hc::platform
