// The clean-up of a run ended in mid-way, shared by both systems' interruption handling.
#include "platform/run_ending.hpp"

#include <algorithm>
#include <thread>

#include "platform/child_registry.hpp"
#include "platform/process.hpp"

namespace hc::platform {

std::optional<Interruption> interruption_of_control_event(unsigned long event) {
  // 0xC000013A: what Windows gives a console program ended by Ctrl-C.
  constexpr int kControlCExit = static_cast<int>(0xC000013AU);
  switch (static_cast<ControlEvent>(event)) {
    case ControlEvent::ctrl_c: return Interruption{"Ctrl-C", kControlCExit};
    case ControlEvent::ctrl_break: return Interruption{"Ctrl-Break", kControlCExit};
    case ControlEvent::close: return Interruption{"console close", kControlCExit};
    case ControlEvent::logoff: return Interruption{"log-off", kControlCExit};
    case ControlEvent::shutdown: return Interruption{"shut-down", kControlCExit};
  }
  return std::nullopt;
}

std::vector<NotRemoved> end_and_clean_up(const EndingSteps& steps, const EndingBudget& budget) {
  using std::chrono::milliseconds;
  const auto start = steps.now();
  const auto deadline = start + budget.total;
  const auto trees_deadline = std::min(start + budget.trees_empty, deadline);
  const auto left_until = [&steps](std::chrono::steady_clock::time_point until) {
    return std::chrono::duration_cast<milliseconds>(until - steps.now());
  };

  steps.end_trees();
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
  for (std::filesystem::path& path : steps.take_dirs()) pending.push_back({std::move(path), std::nullopt});
  std::vector<NotRemoved> stayed;
  milliseconds next{10};
  for (;;) {
    std::vector<Pending> still;
    for (Pending& dir : pending) {
      Result<void> removed = steps.remove_once(dir.path);
      if (removed) continue;
      if (!is_passing_removal_error(removed.error().code)) {
        stayed.push_back({std::move(dir.path), removed.error()});
      } else {
        still.push_back({std::move(dir.path), removed.error()});
      }
    }
    pending = std::move(still);
    const milliseconds left = left_until(deadline);
    if (pending.empty() || left <= milliseconds(0)) break;
    steps.pause(std::min(next, left));
    next = std::min(next * 2, milliseconds(500));
  }
  for (Pending& dir : pending) stayed.push_back({std::move(dir.path), *dir.error});
  return stayed;
}

void end_children_and_remove_temp_dirs() noexcept {
  try {
    const auto start = std::chrono::steady_clock::now();
    const EndingBudget budget;
    const EndingSteps steps{
        [] {
          end_every_child();
          // What the tools left outside their trees too (Linux); the caller's line covers them.
          (void)end_left_processes(false);
        },
        every_child_tree_empty,
        TempDir::take_every_temp_dir,
        remove_tree,
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
    };
    for (const NotRemoved& left : end_and_clean_up(steps, budget)) warn_not_removed(left.path, left.error);
    // A directory being made or removed by its owner at this moment: within the same budget.
    TempDir::wait_for_work_under_way(start + budget.total);
  } catch (...) {
    // Out of memory: what could be ended and removed before it has been.
  }
}

}  // namespace hc::platform
