// The clean-up of a run ended in mid-way, shared by both systems' interruption handling.
#include "platform/run_ending.hpp"

#include <algorithm>
#include <thread>

#include "platform/backoff.hpp"
#include "platform/child_registry.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace hc::platform {

ControlAnswer answer_control_event(unsigned long event) {
  // 0xC000013A: what Windows gives a console program ended by Ctrl-C.
  constexpr int kControlCExit = static_cast<int>(0xC000013AU);
  const auto ends = [](std::string_view name) {
    return ControlAnswer{ControlAnswer::Kind::ends_run, Interruption{name, kControlCExit}};
  };
  switch (static_cast<ControlEvent>(event)) {
    case ControlEvent::ctrl_c: return ends("Ctrl-C");
    case ControlEvent::ctrl_break: return ends("Ctrl-Break");
    case ControlEvent::close: return ends("console close");
    case ControlEvent::logoff: return ControlAnswer{ControlAnswer::Kind::handled};
    case ControlEvent::shutdown: return ends("shut-down");
  }
  return ControlAnswer{ControlAnswer::Kind::pass_on};
}

EndingOutcome end_and_clean_up(const EndingSteps& steps, const EndingBudget& budget) {
  using std::chrono::milliseconds;
  const auto start = steps.now();
  const auto deadline = start + budget.total;
  const auto trees_deadline = std::min(start + budget.trees_empty, deadline);
  const auto left_until = [&steps](EndingClock::time_point until) {
    return std::chrono::duration_cast<milliseconds>(until - steps.now());
  };
  EndingOutcome outcome;

  // Keeping stops before anything else: a case whose tool the interruption ended on its own (a
  // console event reaches every process of the console) fails as if by itself, and its keep
  // must not take the earlier copy's place while the run ends.
  outcome.keeping_settled = steps.stop_keeping(deadline);
  steps.freeze_output(deadline);
  outcome.trees_settled = steps.end_trees(deadline);
  outcome.trees_ended = true;
  while (!steps.trees_empty()) {
    const milliseconds left = left_until(trees_deadline);
    if (left <= milliseconds(0)) break;
    steps.pause(std::min(milliseconds(10), left));
  }

  struct Pending {
    std::filesystem::path path;
    std::optional<SysError> error;
  };
  std::vector<Pending> pending;
  if (auto taken = steps.take_dirs(deadline)) {
    outcome.dirs_taken = true;
    outcome.dirs = taken->size();
    for (std::filesystem::path& path : *taken) pending.push_back({std::move(path), std::nullopt});
  }
  RemovalBackoff backoff;
  while (!pending.empty()) {
    std::vector<Pending> still;
    for (Pending& dir : pending) {
      Result<void> removed = steps.remove_once(dir.path);
      if (removed) continue;
      if (!is_passing_removal_error(removed.error().code)) {
        outcome.stayed.push_back({std::move(dir.path), removed.error()});
      } else {
        still.push_back({std::move(dir.path), removed.error()});
      }
    }
    pending = std::move(still);
    const milliseconds left = left_until(deadline);
    if (pending.empty() || left <= milliseconds(0)) break;
    steps.pause(backoff.next(left));
  }
  for (Pending& dir : pending) outcome.stayed.push_back({std::move(dir.path), *dir.error});
  // A directory being made or removed by its owner at this moment: within the same budget.
  outcome.dirs_settled = steps.settle_dirs(deadline);
  return outcome;
}

std::string interrupted_line(const Interruption& interruption, const EndingOutcome& outcome) {
  std::string line =
      "error: the run was interrupted (" + std::string(interruption.name) + "); its tool runs were ";
  if (!outcome.trees_ended) {
    line += "not ended";
  } else {
    line += outcome.trees_settled ? "ended" : "ended but one still starting was not waited for";
  }
  if (!outcome.dirs_taken) {
    line += " and its case homes were not removed";
  } else if (outcome.stayed.empty()) {
    line += " and its case homes removed";
  } else {
    line += " and " + std::to_string(outcome.dirs - outcome.stayed.size()) + " of its " +
            std::to_string(outcome.dirs) + " case homes removed";
  }
  if (!outcome.keeping_settled) line += "; a case being kept was not waited for";
  if (!outcome.dirs_settled) line += "; a case home being made or removed was not waited for";
  return line + "\n";
}

EndingOutcome end_interrupted_run() noexcept {
  try {
    const EndingSteps steps{
        TempDir::stop_replacing,
        freeze_output,
        [](EndingClock::time_point deadline) {
          const bool settled = end_every_child_until(deadline);
          // What the tools left outside their trees too (Linux); the caller's line covers them.
          (void)end_left_processes(deadline);
          return settled;
        },
        every_child_tree_empty,
        TempDir::take_every_temp_dir,
        TempDir::remove_taken,
        TempDir::wait_for_work_under_way,
        [] { return EndingClock::now(); },
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
    };
    EndingOutcome outcome = end_and_clean_up(steps);
    for (const NotRemoved& left : outcome.stayed) warn_not_removed(left.path, left.error);
    return outcome;
  } catch (...) {
    // Out of memory: what could be ended and removed before it has been; none of it is claimed.
    return {};
  }
}

}  // namespace hc::platform
