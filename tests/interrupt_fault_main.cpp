// hook_chain bound to the fault-injecting tool, able to interrupt itself between two tool runs:
// HOOK_CHAIN_INTERRUPT_AFTER names a tool command, and just before the first tool run that
// follows a run of it, on whichever case's thread, the process sends itself SIGTERM and that
// thread stops for good. Neither the case nor the runner then gets to its own end: only the
// interruption ends the run, and it finds what the earlier tool runs left. For the tests of
// the interruption's ending; POSIX only. HOOK_CHAIN_INTERRUPT_FIRST names a signal (SIGINT,
// SIGTERM, SIGHUP or SIGQUIT) that the process sends itself as the first thing it does, before
// anything of the run is ready to take it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "cases/registry.hpp"
#include "driver/run_tool.hpp"
#include "platform/entry.hpp"
#include "platform/process_info.hpp"
#include "runner/run_cases.hpp"

namespace {

std::string interrupt_after;  // set before any case runs, then only read
std::atomic<bool> seen{false};

void interrupt_at(std::string_view command) {
  if (seen.load()) {
    ::kill(::getpid(), SIGTERM);
    // The four signals stay blocked in every thread but the one that takes them.
    for (;;) ::pause();
  }
  if (command == interrupt_after) seen.store(true);
}

// The number of the signal named by HOOK_CHAIN_INTERRUPT_FIRST; 0 for none.
int first_signal() {
  const std::string name = hc::platform::environment_variable("HOOK_CHAIN_INTERRUPT_FIRST").value_or("");
  for (const auto& [known, number] : {std::pair<std::string_view, int>{"SIGINT", SIGINT},
                                      {"SIGTERM", SIGTERM},
                                      {"SIGHUP", SIGHUP},
                                      {"SIGQUIT", SIGQUIT}}) {
    if (name == known) return number;
  }
  return 0;
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  // To the process, not this thread: a signal held for the thread that takes them must be one
  // that thread can take.
  if (const int number = first_signal(); number != 0) ::kill(::getpid(), number);
  interrupt_after = hc::platform::environment_variable("HOOK_CHAIN_INTERRUPT_AFTER").value_or("");
  if (!interrupt_after.empty()) hc::driver::set_tool_start_observer(interrupt_at);
  return hc::runner::run_cases(arguments, hc::cases::registry());
}
