// Ending a run in mid-way: which control events clean up, and the clean-up's order and budget,
// over a fake clock and a fake remover; and the line that says what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/run_ending.hpp"
#include "tests/temp_dir_test.hpp"

namespace {

namespace fs = std::filesystem;
using hc::platform::ControlAnswer;
using hc::platform::EndingBudget;
using hc::platform::EndingOutcome;
using hc::platform::EndingSteps;
using hc::platform::NotRemoved;
using hc::platform::Result;
using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr int kHeld = kPassingRemovalError;
constexpr int kLasting = kLastingRemovalError;

// Log-off is taken and ignored: under a CI service it comes whenever anyone logs off, and
// passing it on would reach the default handler, which ends the process.
TEST(ControlEvents, EveryEventThatEndsTheProcessCleansUpFirstAndLogOffEndsNothing) {
  using Kind = ControlAnswer::Kind;
  struct Row {
    unsigned long event;
    Kind kind;
    const char* name;  // for ends_run
  };
  // clang-format off
  const Row rows[] = {
      {0, Kind::ends_run, "Ctrl-C"},    {1, Kind::ends_run, "Ctrl-Break"}, {2, Kind::ends_run, "console close"},
      {3, Kind::pass_on, nullptr},      {4, Kind::pass_on, nullptr},       {5, Kind::handled, nullptr},
      {6, Kind::ends_run, "shut-down"}, {7, Kind::pass_on, nullptr},
  };
  // clang-format on
  for (const Row& row : rows) {
    const ControlAnswer answer = hc::platform::answer_control_event(row.event);
    ASSERT_EQ(answer.kind, row.kind) << row.event;
    if (row.kind != Kind::ends_run) continue;
    EXPECT_EQ(answer.interruption.name, row.name);
    EXPECT_EQ(static_cast<unsigned>(answer.interruption.exit_status), 0xC000013AU) << row.name;
  }
}

// Trees that empty after some looks, directories whose attempts fail for a while, a clock that
// moves only when the clean-up pauses, an attempt costs time, or the step named `blocking` waits
// for something that does not come: it holds the clock up to the deadline it was given, as a
// bounded wait does (one with no bound would carry the clock past the budget). `log` is what
// happened, in order.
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
  std::string blocking;  // the waiting step whose wait runs out
  std::vector<std::string> log;
  std::vector<TimePoint> attempt_times;
  std::vector<TimePoint> pause_ends;
  std::vector<TimePoint> deadlines;  // each waiting step's

  // A step that waits for another thread: whether what it waited for came.
  bool wait(const char* name, TimePoint deadline) {
    log.push_back(name);
    deadlines.push_back(deadline);
    if (blocking != name) return true;
    now = std::max(now, deadline);
    return false;
  }

  EndingSteps steps() {
    return EndingSteps{
        [this](TimePoint deadline) { return wait("stop keeping", deadline); },
        [this](TimePoint deadline) { (void)wait("freeze output", deadline); },
        [this](TimePoint deadline) { return wait("end trees", deadline); },
        [this] {
          const bool empty = busy_looks-- <= 0;
          log.push_back(empty ? "trees empty" : "trees busy");
          return empty;
        },
        [this](TimePoint deadline) -> std::optional<std::vector<fs::path>> {
          if (!wait("take dirs", deadline)) return std::nullopt;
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
        [this](TimePoint deadline) { return wait("settle dirs", deadline); },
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
  const EndingOutcome outcome = hc::platform::end_and_clean_up(run.steps());
  EXPECT_TRUE(outcome.stayed.empty());
  EXPECT_EQ(outcome.dirs, 3U);
  // Keeping stops before the report freezes and the trees end: a keep must not swap a copy in
  // while the ending waits for them. A held home is tried again with the others, never waited
  // out alone before them.
  // clang-format off
  const std::vector<std::string> expected = {
      "stop keeping", "freeze output", "end trees", "trees busy", "pause 10", "trees busy", "pause 10",
      "trees empty",  "take dirs",     "remove a",  "remove b",   "remove c", "pause 10",   "remove a",
      "remove c",     "pause 20",      "remove a",  "settle dirs"};
  // clang-format on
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
    const std::vector<NotRemoved> left = hc::platform::end_and_clean_up(run.steps(), budget).stayed;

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

// Each wait of the ending for another thread (a keep's move, a write under way, a tool run
// still starting, the list of homes, a home its owner is removing) may run out. The ending then
// goes on with the rest inside the same budget, and its line says what was not done.
TEST(RunEnding, AWaitThatRunsOutEndsAtTheDeadlineAndIsSaid) {
  struct Row {
    const char* blocking;
    std::size_t attempts;  // at removing the two homes, one of them held once
    const char* said;      // after "...; its tool runs were "
  };
  // Past the deadline each home still there is tried once, and no pause follows.
  // clang-format off
  const Row rows[] = {
      {"",              3, "ended and its case homes removed"},
      {"stop keeping",  2, "ended and 1 of its 2 case homes removed; a case being kept was not waited for"},
      {"freeze output", 2, "ended and 1 of its 2 case homes removed"},
      {"end trees",     2, "ended but one still starting was not waited for and 1 of its 2 case homes removed"},
      {"take dirs",     0, "ended and its case homes were not removed"},
      {"settle dirs",   3, "ended and its case homes removed; a case home being made or removed was not waited for"},
  };
  // clang-format on
  const EndingBudget budget;
  for (const Row& row : rows) {
    FakeRun run;
    run.blocking = row.blocking;
    run.dirs = {{"held", {1, false}}, {"free", {0, false}}};
    const EndingOutcome outcome = hc::platform::end_and_clean_up(run.steps(), budget);

    // Every step ran, each wait with the ending's one deadline, and nothing went past it.
    for (const char* step : {"stop keeping", "freeze output", "end trees", "take dirs", "settle dirs"})
      EXPECT_NE(std::find(run.log.begin(), run.log.end(), step), run.log.end())
          << row.blocking << ": " << step;
    EXPECT_EQ(run.deadlines, std::vector<TimePoint>(5, run.start + budget.total)) << row.blocking;
    EXPECT_LE(run.now - run.start, budget.total) << row.blocking;
    for (const TimePoint end : run.pause_ends) EXPECT_LE(end - run.start, budget.total) << row.blocking;
    EXPECT_EQ(run.attempt_times.size(), row.attempts) << row.blocking;
    EXPECT_EQ(hc::platform::interrupted_line({"Ctrl-C", 0}, outcome),
              std::string("error: the run was interrupted (Ctrl-C); its tool runs were ") + row.said + "\n")
        << row.blocking;
  }
}

// An ending that could do nothing (no memory even for its steps) claims nothing.
TEST(RunEnding, AnEndingThatDidNothingSaysSo) {
  EXPECT_EQ(
      hc::platform::interrupted_line({"SIGTERM", 143}, EndingOutcome{}),
      "error: the run was interrupted (SIGTERM); its tool runs were not ended and its case homes were not "
      "removed; a case being kept was not waited for; a case home being made or removed was not waited "
      "for\n");
}

}  // namespace
