// Ending a run in mid-way: which control events clean up, and the clean-up's order and budget,
// over a fake clock and a fake remover.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/run_ending.hpp"
#include "tests/temp_dir_test.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::EndingBudget;
using hc::platform::EndingSteps;
using hc::platform::NotRemoved;
using hc::platform::Result;
using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr int kHeld = kPassingRemovalError;
constexpr int kLasting = kLastingRemovalError;

TEST(ControlEvents, EveryEventThatEndsTheProcessCleansUpFirst) {
  struct Row {
    unsigned long event;
    const char* name;  // nullptr: not ours to handle
  };
  const Row rows[] = {{0, "Ctrl-C"}, {1, "Ctrl-Break"}, {2, "console close"}, {3, nullptr},
                      {4, nullptr},  {5, "log-off"},    {6, "shut-down"},     {7, nullptr}};
  for (const Row& row : rows) {
    const auto interruption = hc::platform::interruption_of_control_event(row.event);
    if (row.name == nullptr) {
      EXPECT_FALSE(interruption) << row.event;
      continue;
    }
    ASSERT_TRUE(interruption) << row.event;
    EXPECT_EQ(interruption->name, row.name);
    EXPECT_EQ(static_cast<unsigned>(interruption->exit_status), 0xC000013AU) << row.name;
  }
}

// Trees that empty after some looks, directories whose attempts fail for a while, a clock that
// moves only when the clean-up pauses or an attempt costs time. `log` is what happened, in order.
struct FakeRun {
  struct Dir {
    int held = 0;          // attempts that fail with a passing error first
    bool lasting = false;  // then one that does not pass
  };
  TimePoint start{};
  TimePoint now = start;
  int busy_looks = 0;  // trees_empty() is false this many times
  std::map<fs::path, Dir> dirs;
  milliseconds attempt_cost{0};
  std::vector<std::string> log;
  std::vector<TimePoint> attempt_times;
  std::vector<TimePoint> pause_ends;

  EndingSteps steps() {
    return EndingSteps{
        [this] { log.push_back("end trees"); },
        [this] {
          const bool empty = busy_looks-- <= 0;
          log.push_back(empty ? "trees empty" : "trees busy");
          return empty;
        },
        [this] {
          log.push_back("take dirs");
          std::vector<fs::path> taken;
          for (const auto& entry : dirs) taken.push_back(entry.first);
          return taken;
        },
        [this](const fs::path& path) -> Result<void> {
          log.push_back("remove " + path.string());
          attempt_times.push_back(now);
          now += attempt_cost;
          Dir& dir = dirs[path];
          if (dir.held > 0) {
            --dir.held;
            return hc::platform::error_from_code(kHeld);
          }
          if (dir.lasting) return hc::platform::error_from_code(kLasting);
          return {};
        },
        [this] { return now; },
        [this](milliseconds wait) {
          log.push_back("pause " + std::to_string(wait.count()));
          now += wait;
          pause_ends.push_back(now);
        },
    };
  }
};

TEST(RunEnding, EndsTreesWaitsUntilEmptyThenRemovesEveryHomeTogether) {
  FakeRun run;
  run.busy_looks = 2;
  run.dirs = {{"a", {2, false}}, {"b", {0, false}}, {"c", {1, false}}};
  const std::vector<NotRemoved> left = hc::platform::end_and_clean_up(run.steps());
  EXPECT_TRUE(left.empty());
  // A held home is tried again with the others, never waited out alone before them.
  const std::vector<std::string> expected = {
      "end trees", "trees busy", "pause 10", "trees busy", "pause 10", "trees empty", "take dirs", "remove a",
      "remove b",  "remove c",   "pause 10", "remove a",   "remove c", "pause 20",    "remove a"};
  EXPECT_EQ(run.log, expected);
}

TEST(RunEnding, KeepsInsideOneBudgetAndNamesWhatStays) {
  struct Row {
    const char* name;
    milliseconds attempt_cost;
    bool pauses_to_the_end;  // quick attempts leave the whole budget to pauses
  };
  const Row rows[] = {{"quick attempts", milliseconds(0), true}, {"slow attempts", milliseconds(250), false}};
  const EndingBudget budget;  // 1 s for the trees, 3 s in all
  for (const Row& row : rows) {
    FakeRun run;
    run.busy_looks = 1'000'000;  // a tree that never empties
    run.attempt_cost = row.attempt_cost;
    run.dirs = {{"held", {1'000'000, false}}, {"refused", {1, true}}, {"removed", {2, false}}};
    const std::vector<NotRemoved> left = hc::platform::end_and_clean_up(run.steps(), budget);

    ASSERT_EQ(left.size(), 2U) << row.name;
    EXPECT_EQ(left[0].path, "refused") << row.name;  // named at its first lasting error
    EXPECT_EQ(left[0].error.code, kLasting) << row.name;
    EXPECT_EQ(left[1].path, "held") << row.name;
    EXPECT_EQ(left[1].error.code, kHeld) << row.name;
    // The trees' wait ends at its own budget, and removal starts then anyway.
    ASSERT_FALSE(run.attempt_times.empty()) << row.name;
    EXPECT_EQ(run.attempt_times.front() - run.start, budget.trees_empty) << row.name;
    // No pause reaches past the budget, and the last round starts within it.
    for (const TimePoint end : run.pause_ends) EXPECT_LE(end - run.start, budget.total) << row.name;
    EXPECT_LE(run.attempt_times.back() - run.start, budget.total) << row.name;
    if (row.pauses_to_the_end) {
      EXPECT_EQ(run.pause_ends.back() - run.start, budget.total) << row.name;
    }
  }
}

}  // namespace
