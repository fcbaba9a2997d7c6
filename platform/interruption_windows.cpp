// Interruption on Windows: the console calls its control handler on a new thread of its own,
// so the work of stopping runs there directly.
#include <windows.h>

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

static_assert(CTRL_C_EVENT == static_cast<DWORD>(ControlEvent::ctrl_c) &&
              CTRL_BREAK_EVENT == static_cast<DWORD>(ControlEvent::ctrl_break) &&
              CTRL_CLOSE_EVENT == static_cast<DWORD>(ControlEvent::close) &&
              CTRL_LOGOFF_EVENT == static_cast<DWORD>(ControlEvent::logoff) &&
              CTRL_SHUTDOWN_EVENT == static_cast<DWORD>(ControlEvent::shutdown));

// Close and shut-down give us about 5 s before the system ends the process; the handler's
// clean-up (run_ending.hpp) keeps inside that. Log-off is answered TRUE: FALSE would pass it on
// to the default handler, which calls ExitProcess (only a process started as a service gets one
// that does not).
BOOL WINAPI on_control(DWORD event) {
  const ControlAnswer answer = answer_control_event(event);
  if (answer.kind == ControlAnswer::Kind::pass_on) return FALSE;
  if (answer.kind == ControlAnswer::Kind::handled) return TRUE;
  ending().lock();
  handler(answer.interruption);
  restore_terminal_mode();  // ExitProcess runs no atexit handler
  ExitProcess(static_cast<UINT>(answer.interruption.exit_status));
}

}  // namespace

Result<void> handle_interruption(void (*on_interrupt)(const Interruption&)) {
  handler = on_interrupt;
  (void)ending();  // made now: the control handler must not need memory
  if (!SetConsoleCtrlHandler(on_control, TRUE)) return last_error();
  return {};
}

void stop_handling_interruption() { ending().lock(); }

}  // namespace hc::platform
