// Interruption on Windows: the console calls its control handler on a new thread of its own,
// so the work of stopping runs there directly.
#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/interruption.hpp"

namespace hc::platform {
namespace {

void (*handler)(const Interruption&) = nullptr;
// Held by whoever ends the process: a control event, or the run finishing. Never destroyed,
// and never unlocked once taken.
std::mutex& ending() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

BOOL WINAPI on_control(DWORD event) {
  Interruption interruption{"Ctrl-C", static_cast<int>(STATUS_CONTROL_C_EXIT)};
  switch (event) {
    case CTRL_C_EVENT: break;
    case CTRL_BREAK_EVENT: interruption.name = "Ctrl-Break"; break;
    case CTRL_CLOSE_EVENT: interruption.name = "console close"; break;
    default: return FALSE;  // log-off and shut-down reach services only
  }
  ending().lock();
  handler(interruption);
  ExitProcess(static_cast<UINT>(interruption.exit_status));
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
