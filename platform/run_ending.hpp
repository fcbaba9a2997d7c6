// What ending the run in mid-way does, on every system: which console control events end the
// process, and the one clean-up every such ending runs. The clean-up ends every tool's process
// tree, waits until each is empty (on Windows a file a dying tool still holds, spool.db say,
// cannot be removed), then removes every case home together under one time budget and names
// those that stay. Plain logic over injected steps and clock, so that its order and budget are
// tested on every system; run_ending.cpp also binds it to the real trees and directories.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/interruption.hpp"
#include "platform/result.hpp"
#include "platform/temp_dir.hpp"

namespace hc::platform {

// The console's control events, by their Windows numbers (interruption_windows.cpp checks
// them against the system's names).
enum class ControlEvent : unsigned long { ctrl_c = 0, ctrl_break = 1, close = 2, logoff = 5, shutdown = 6 };

// The interruption a control event is. Every one of the five ends the process (log-off and
// shut-down too: the default handler would end us with nothing removed), so each gets the same
// clean-up; nullopt for any other number, which is left to the next handler.
std::optional<Interruption> interruption_of_control_event(unsigned long event);

// Windows ends a console process about 5 s after a close, log-off or shut-down event.
struct EndingBudget {
  std::chrono::milliseconds trees_empty{1000};  // the wait for ended trees to be gone
  std::chrono::milliseconds total{3000};        // from the start to the last removal round
};

struct EndingSteps {
  std::function<void()> end_trees;    // ends every running tool's process tree
  std::function<bool()> trees_empty;  // whether no process of an ended tree is left
  std::function<std::vector<std::filesystem::path>()> take_dirs;          // the homes, taken for good
  std::function<Result<void>(const std::filesystem::path&)> remove_once;  // one attempt
  std::function<std::chrono::steady_clock::time_point()> now;
  Pause pause;
};

struct NotRemoved {
  std::filesystem::path path;
  SysError error;  // the last attempt's
};

// Ends the trees, waits (up to budget.trees_empty) until they are empty, then removes the
// directories in rounds: each round tries every directory still there once, and one pause
// (10 ms doubling to 500 ms) follows the round, so a held directory never holds up the others
// and all of them share one budget. No pause reaches past budget.total from the start; an error
// that does not pass (is_passing_removal_error) is final at once. Gives what stays.
std::vector<NotRemoved> end_and_clean_up(const EndingSteps& steps, const EndingBudget& budget = {});

// end_and_clean_up over this process's tool runs and the directories TempDir made, with the
// system's clock. Each directory left is named in one line on standard error. TempDir::create
// fails from now on, and no child starts.
void end_children_and_remove_temp_dirs() noexcept;

}  // namespace hc::platform
