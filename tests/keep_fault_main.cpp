// hook_chain bound to the fault-injecting tool, able to interrupt itself in the middle of
// keeping a case: HOOK_CHAIN_KEEP_FAULT names the step (staged, moved-aside, moved-in,
// removing-old) at which the process sends itself SIGTERM. The keeping thread then stops for
// good at the first step that holds nothing the interruption waits for (inside the moves it goes
// on, once the interruption has stopped keeping, as the interruption waits for the move under
// way), so the run can only end by the interruption, and it finds the keep at that step. For the
// tests of keeping that is interrupted; the case runs alone; POSIX only.
// HOOK_CHAIN_KEEP_HOLD names a FIFO instead: a keep that has moved the earlier copy aside opens
// it and waits until whoever opened the other end closes it, the first time, as a second run
// sharing the keep directory can find the case's place empty at that moment.
// HOOK_CHAIN_END_RUNS_BEFORE names a tool command instead: just before the first run of it
// starts, the run's tool runs are ended for good, as fail-fast or an interruption ends them
// while a case is between two tool runs; the case then goes on to start its next one.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "cases/registry.hpp"
#include "driver/run_tool.hpp"
#include "platform/entry.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/temp_dir.hpp"
#include "runner/keep_failed.hpp"
#include "runner/run_cases.hpp"

namespace {

using hc::runner::KeepStep;

KeepStep chosen = KeepStep::staged;
bool signalled = false;  // only the one keeping thread touches it

void interrupt_at(KeepStep step) {
  // Inside the moves the interruption waits for the move under way: they go on, once the ending
  // has begun (a move in is then not made). After them the case never returns, so the run can
  // only end by the interruption.
  const bool inside_the_moves = step == KeepStep::moved_aside || step == KeepStep::moved_in;
  if (step == chosen) {
    ::kill(::getpid(), SIGTERM);
    signalled = true;
    if (inside_the_moves) {
      while (!hc::platform::TempDir::replacing_stopped()) std::this_thread::yield();
    }
  }
  if (signalled && !inside_the_moves) {
    for (;;) ::pause();
  }
}

std::string hold_fifo;  // set before any case runs, then only read

void hold_at(KeepStep step) {
  // The first time only: a keep that finds its place taken moves the newer copy aside in turn.
  static std::atomic<bool> held{false};
  if (step != KeepStep::moved_aside || held.exchange(true)) return;
  const int fd = ::open(hold_fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte = 0;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

std::string end_runs_before;  // set before any case runs, then only read

void end_runs_at(std::string_view command) {
  if (command == end_runs_before) hc::platform::end_every_child();
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  end_runs_before = hc::platform::environment_variable("HOOK_CHAIN_END_RUNS_BEFORE").value_or("");
  if (!end_runs_before.empty()) hc::driver::set_tool_start_observer(end_runs_at);
  const std::string fault = hc::platform::environment_variable("HOOK_CHAIN_KEEP_FAULT").value_or("");
  constexpr std::pair<std::string_view, KeepStep> kSteps[] = {{"staged", KeepStep::staged},
                                                              {"moved-aside", KeepStep::moved_aside},
                                                              {"moved-in", KeepStep::moved_in},
                                                              {"removing-old", KeepStep::removing_old}};
  for (const auto& [name, step] : kSteps) {
    if (fault != name) continue;
    chosen = step;
    hc::runner::set_keep_step_observer(interrupt_at);
  }
  hold_fifo = hc::platform::environment_variable("HOOK_CHAIN_KEEP_HOLD").value_or("");
  if (!hold_fifo.empty()) hc::runner::set_keep_step_observer(hold_at);
  return hc::runner::run_cases(arguments, hc::cases::registry());
}
