// What ending the run in mid-way does, on every system: which console control events end the
// process, and the one clean-up every such ending runs. The clean-up first stops keeping (a case
// whose tool the interruption itself ended must not replace its earlier copy), freezes the
// report, ends every tool's process tree, waits until each is empty (on Windows a file a dying
// tool still holds, spool.db say, cannot be removed), then removes every case home together
// under one time budget and names those that stay. Every wait in it, for a lock or for other
// threads' work, is bounded by the same deadline: Windows ends a closed console's process about
// 5 s after the event, whatever we are waiting for. Plain logic over injected steps and clock,
// so that its order and budget are tested on every system; run_ending.cpp also binds it to the
// real trees and directories.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/interruption.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"

namespace hc::platform {

// The console's control events, by their Windows numbers (interruption_windows.cpp checks
// them against the system's names).
enum class ControlEvent : unsigned long { ctrl_c = 0, ctrl_break = 1, close = 2, logoff = 5, shutdown = 6 };

// What the control handler does with an event.
struct ControlAnswer {
  enum class Kind {
    pass_on,  // not ours: the next handler takes it
    handled,  // taken, and nothing ends: no other handler, the system's default one included, runs
    ends_run  // the clean-up runs, then the process ends with `interruption.exit_status`
  };
  Kind kind;
  Interruption interruption{};  // for ends_run
};

// Ctrl-C, Ctrl-Break, close and shut-down end the run (the default handler would end us with
// nothing removed). Log-off reaches only a process in a service's session (an interactive one is
// ended at log-off without the event) and does not say who logs off: a run under a CI service
// would end whenever anyone logs off, so it is handled and ignored. Any other number is passed on.
ControlAnswer answer_control_event(unsigned long event);

using EndingClock = std::chrono::steady_clock;

struct EndingBudget {
  std::chrono::milliseconds trees_empty{1000};  // the wait for ended trees to be gone
  std::chrono::milliseconds total{3000};        // from the start to the last wait of the ending
};

// Each step that waits for another thread (for a lock, or for work under way) waits until the
// deadline it is given at most, and says whether it got what it waited for.
struct EndingSteps {
  // From now on no keep puts a copy in place; whether a move under way was waited out.
  std::function<bool(EndingClock::time_point deadline)> stop_keeping;
  // Freezes the report where it is.
  std::function<void(EndingClock::time_point deadline)> freeze_output;
  // Ends every running tool's process tree; whether no tree was still starting by the deadline.
  std::function<bool(EndingClock::time_point deadline)> end_trees;
  std::function<bool()> trees_empty;  // whether no process of an ended tree is left
  // The homes, taken for good; nullopt when they could not be taken by the deadline.
  std::function<std::optional<std::vector<std::filesystem::path>>(EndingClock::time_point deadline)>
      take_dirs;
  // One attempt at removing a home, and its lock once the home is gone.
  std::function<Result<void>(const std::filesystem::path&)> remove_once;
  // Waits for directories being made or removed by their owners; whether none is left.
  std::function<bool(EndingClock::time_point deadline)> settle_dirs;
  std::function<EndingClock::time_point()> now;
  Pause pause;
};

struct NotRemoved {
  std::filesystem::path path;
  SysError error;  // the last attempt's
};

// What the clean-up did: only this may be said about it.
struct EndingOutcome {
  bool keeping_settled = false;  // no keep was still moving a copy
  bool trees_ended = false;      // every tool run's tree was ended
  bool trees_settled = false;    // and none was still starting
  bool dirs_taken = false;       // the homes were taken for removal
  std::size_t dirs = 0;          // how many
  std::vector<NotRemoved> stayed;
  bool dirs_settled = false;  // no home was still being made or removed by its owner
};

// Stops keeping, freezes the output, ends the trees, waits (up to budget.trees_empty) until they
// are empty, then removes the directories in rounds: each round tries every directory still
// there once, and one pause (10 ms doubling to 500 ms) follows the round, so a held directory
// never holds up the others and all of them share one budget. Last, waits for the directories
// their owners are making or removing. No pause and no wait reaches past budget.total from the
// start; an error that does not pass (is_passing_removal_error) is final at once.
EndingOutcome end_and_clean_up(const EndingSteps& steps, const EndingBudget& budget = {});

// The last line of an interrupted run: what the clean-up did, and nothing it did not.
std::string interrupted_line(const Interruption& interruption, const EndingOutcome& outcome);

// end_and_clean_up over this process's keeps, output, tool runs and the directories TempDir
// made, with the system's clock. Each directory left is named in one line on standard error.
// From now on TempDir::create and TempDir::replace fail, and no child starts.
EndingOutcome end_interrupted_run() noexcept;

}  // namespace hc::platform
