// A series of repetitions (HOOK_CHAIN_REPEAT) against a tool that fails now and then: the fault
// tool's counted fault fails the hook-check runs a test lists, so which repetitions fail is
// known. One case, one thread: each repetition runs hook-check once, so run k is repetition k.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"
#include "tests/test_programs.hpp"

namespace {

namespace fs = std::filesystem;
using hc::test::masked;
using hc::test::ProgramRun;
using hc::test::run_program;

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::string kCase = "hook_check_clears_idle_ready";

struct Series {
  ProgramRun run;
  std::string counted;  // the counter's last value: how many hook-check runs there were
};

// Runs kCase in `format` with HOOK_CHAIN_REPEAT=`repeat`, the tool failing hook-check on the runs
// `on` lists; `extra` are set too, and `arguments` come after the case's filter.
Series run_series(const std::string& format, const std::string& repeat, const std::string& on,
                  const Settings& extra = {}, const std::vector<std::string>& arguments = {}) {
  const hc::platform::TempDir temp = hc::platform::TempDir::create("hook_chain-repeat-").value();
  const hc::platform::TempDir counter_dir = hc::platform::TempDir::create("hook_chain-counter-").value();
  const fs::path counter = counter_dir.path() / "count";
  Settings environment = {{"HOOK_CHAIN_DEV_BUILD", "1"},
                          {"HOOK_CHAIN_REPEAT", repeat},
                          {"HOOK_CHAIN_FAULT", "check-exit-1"},
                          {"HOOK_CHAIN_FAULT_COUNTER", counter.string()},
                          {"HOOK_CHAIN_FAULT_ON", on}};
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<std::string> all = {"-Z", "unstable-options", "--format", format, "--test-threads", "1"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  Series series;
  series.run = run_program(HOOK_CHAIN_FAULTY, all, environment, temp.path());
  std::ifstream(counter) >> series.counted;
  // No repetition leaves its home behind.
  EXPECT_TRUE(hc::test::nothing_left(temp.path())) << "case homes left in " << temp.path();
  return series;
}

std::string mask_place(std::string text) {
  return std::regex_replace(text, std::regex(R"(hook_chain\.cpp:\d+:\d+)"), "hook_chain.cpp:L:C");
}

std::string counts(const std::string& word, int passed, int failed) {
  return word + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
         " failed; 0 ignored; 0 measured; 6 filtered out; finished in T\n";
}

// The whole report of a short series: a passing repetition is one line, a failing one shows its
// failure as a run does, and the end counts the case's failures.
TEST(RepeatSeries, WholeTextReport) {
  const char separator = static_cast<char>(fs::path::preferred_separator);
  const std::string failures =
      std::string("\nfailures:\n\n---- ") + kCase + " stdout ----\n\nthread '" + kCase +
      "' (ID) stopped with a failure at tests" + separator +
      "hook_chain.cpp:L:C:\nassertion `left == right` failed\n  left: 1\n right: 0\n";
  const std::string note =
      "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace\n";
  const std::string names = "\n\nfailures:\n    " + kCase + "\n\n";
  const std::string expected =
      "\nrunning 1 test\nrepetition 1: " + counts("ok", 1, 0) + failures + note + names +
      "repetition 2: " + counts("FAILED", 0, 1) + "repetition 3: " + counts("ok", 1, 0) + failures + names +
      "repetition 4: " + counts("FAILED", 0, 1) + "\nrepetitions: 4 run; 2 failed\n" + kCase +
      ": failed 2 of 4 repetitions\n" + "\ntest result: " + counts("FAILED", 2, 2) + "\n";
  for (const std::string& format : {std::string("pretty"), std::string("terse")}) {
    const Series series = run_series(format, "4", "2,4", {}, {kCase, "--exact"});
    EXPECT_EQ(series.run.status, 101) << format;
    EXPECT_EQ(series.run.err, "") << format;
    EXPECT_EQ(mask_place(masked(series.run.out)), expected) << format;
  }
}

// Exact counts, and until-fail stopping after the first failing repetition (the tool was run no
// more often than that), or running them all when none fails.
TEST(RepeatSeries, CountsAndUntilFail) {
  struct Row {
    std::string repeat;
    std::string on;
    int status;
    std::string counted;  // repetitions run
    std::string tail;     // the end of the report
  };
  // clang-format off
  const Row rows[] = {
      {"7", "1,3,7", 101, "7", "repetitions: 7 run; 3 failed\n" + kCase + ": failed 3 of 7 repetitions\n\ntest result: " + counts("FAILED", 4, 3) + "\n"},
      {"5", "", 0, "5", "repetitions: 5 run; 0 failed\n\ntest result: " + counts("ok", 5, 0) + "\n"},
      {"until-fail:10", "3,5", 101, "3", "repetitions: 3 run; 1 failed\n" + kCase + ": failed 1 of 3 repetitions\n\ntest result: " + counts("FAILED", 2, 1) + "\n"},
      {"until-fail:10", "1", 101, "1", "repetitions: 1 run; 1 failed\n" + kCase + ": failed 1 of 1 repetitions\n\ntest result: " + counts("FAILED", 0, 1) + "\n"},
      {"until-fail:4", "", 0, "4", "repetitions: 4 run; 0 failed\n\ntest result: " + counts("ok", 4, 0) + "\n"},
      // Fail-fast ends the series where it ends a run.
      {"6", "2,4", 101, "2", "repetitions: 2 run; 1 failed\n" + kCase + ": failed 1 of 2 repetitions\n\ntest result: " + counts("FAILED", 1, 1) + "\n"},
  };
  // clang-format on
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    std::vector<std::string> arguments = {"-q", kCase, "--exact"};
    if (i + 1 == std::size(rows)) arguments.push_back("--fail-fast");
    const Series series = run_series("terse", row.repeat, row.on, {}, arguments);
    EXPECT_EQ(series.run.status, row.status) << row.repeat << " on " << row.on;
    EXPECT_EQ(series.counted, row.counted) << row.repeat << " on " << row.on;
    const std::string out = masked(series.run.out);
    EXPECT_TRUE(out.ends_with("\n" + row.tail)) << row.repeat << " on " << row.on << ":\n" << out;
  }
}

// Several failing cases are listed by name, not in the order they first failed: here the last
// of the three fails in the first repetition and the first in the second.
TEST(RepeatSeries, FailingCasesAreListedByName) {
  const Series series = run_series("terse", "2", "3,4", {}, {"hook_check"});
  EXPECT_EQ(series.run.status, 101);
  const std::string out = masked(series.run.out);
  EXPECT_TRUE(
      out.ends_with("repetitions: 2 run; 2 failed\n"
                    "hook_check_clears_idle_ready: failed 1 of 2 repetitions\n"
                    "hook_check_no_messages_returns_empty: failed 1 of 2 repetitions\n\n"
                    "test result: FAILED. 4 passed; 2 failed; 0 ignored; 0 measured; 4 filtered out; "
                    "finished in T\n\n"))
      << out;
}

// JSON lines carry every case run with its repetition, so that a reader sees each failure; the
// end has the case's count and the series' totals.
TEST(RepeatSeries, JsonCarriesTheRepetitionOfEveryCaseRun) {
  const Series series = run_series("json", "4", "3", {}, {kCase, "--exact"});
  EXPECT_EQ(series.run.status, 101);
  EXPECT_EQ(series.run.err, "");
  std::vector<nlohmann::json> events;
  std::istringstream lines(series.run.out);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 1u + 4 * 2 + 2) << series.run.out;
  EXPECT_EQ(events.front()["event"], "started");
  for (int repetition = 1; repetition <= 4; ++repetition) {
    const nlohmann::json& started = events[static_cast<std::size_t>(2 * repetition - 1)];
    const nlohmann::json& result = events[static_cast<std::size_t>(2 * repetition)];
    EXPECT_EQ(started["event"], "started");
    EXPECT_EQ(started["repetition"], repetition);
    EXPECT_EQ(result["name"], kCase);
    EXPECT_EQ(result["repetition"], repetition);
    EXPECT_EQ(result["event"], repetition == 3 ? "failed" : "ok") << repetition;
  }
  const nlohmann::json& count = events[events.size() - 2];
  EXPECT_EQ(count["event"], "failure_count");
  EXPECT_EQ(count["name"], kCase);
  EXPECT_EQ(count["failed"], 1);
  EXPECT_EQ(count["repetitions"], 4);
  const nlohmann::json& end = events.back();
  EXPECT_EQ(end["type"], "suite");
  EXPECT_EQ(end["event"], "failed");
  EXPECT_EQ(end["passed"], 3);
  EXPECT_EQ(end["failed"], 1);
  EXPECT_EQ(end["repetitions"], 4);
  EXPECT_EQ(end["failed_repetitions"], 1);
}

// The start order of each repetition of a shuffled series, from its JSON lines; and how many
// lines name the seed.
struct Orders {
  std::vector<std::vector<std::string>> orders;
  int seed_lines = 0;
};

Orders orders_of(const std::string& out) {
  Orders found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event.contains("shuffle_seed")) ++found.seed_lines;
    if (event["type"] != "test" || event["event"] != "started") continue;
    const std::size_t repetition = event.value("repetition", std::size_t{1});
    if (found.orders.size() < repetition) found.orders.resize(repetition);
    found.orders[repetition - 1].push_back(event["name"]);
  }
  return found;
}

// Shuffled, each repetition draws its order from the seed and its own number: the header names
// the seed once, the first repetition is the order one run with that seed has, the others differ
// from it, and the same seed gives the same series again.
TEST(RepeatSeries, EachRepetitionShufflesFromTheSeedAndItsNumber) {
  const std::vector<std::string> shuffled = {"--shuffle-seed", "12345"};
  const Orders first = orders_of(run_series("json", "3", "", {}, shuffled).run.out);
  const Orders again = orders_of(run_series("json", "3", "", {}, shuffled).run.out);
  const hc::platform::TempDir temp = hc::platform::TempDir::create("hook_chain-repeat-").value();
  const ProgramRun one = run_program(
      HOOK_CHAIN_FAULTY,
      {"-Z", "unstable-options", "--format", "json", "--test-threads", "1", "--shuffle-seed", "12345"},
      {{"HOOK_CHAIN_DEV_BUILD", "1"}}, temp.path());
  const Orders single = orders_of(one.out);
  ASSERT_EQ(first.orders.size(), 3u);
  EXPECT_EQ(first.seed_lines, 1);
  for (const auto& order : first.orders) EXPECT_EQ(order.size(), 7u);
  ASSERT_EQ(single.orders.size(), 1u);
  EXPECT_EQ(first.orders[0], single.orders[0]);
  EXPECT_NE(first.orders[1], first.orders[0]);
  EXPECT_NE(first.orders[2], first.orders[0]);
  EXPECT_NE(first.orders[2], first.orders[1]);
  EXPECT_EQ(again.orders, first.orders);
}

// JUnit: one document, a suite per repetition, so that each case run is there with its
// repetition and a failure sits in the suite of the repetition it happened in.
TEST(RepeatSeries, JunitHasASuitePerRepetition) {
  const Series series = run_series("junit", "3", "2", {}, {kCase, "--exact"});
  EXPECT_EQ(series.run.status, 101);
  EXPECT_EQ(series.run.err, "");
  const std::string& out = series.run.out;
  EXPECT_TRUE(out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite ")) << out;
  EXPECT_TRUE(out.ends_with("</testsuite></testsuites>\n")) << out;
  const std::regex suite(
      R"re(<testsuite name="([^"]*)" package="test" id="(\d+)" errors="0" failures="(\d+)" tests="1" skipped="0" ><testcase classname="integration" name="([^"]*)" time="[^"]*"(/>|><failure type="assert"/>))re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), suite); it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    EXPECT_EQ(match[4].str(), kCase);
    found.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str() +
                    (match[5].str() == "/>" ? "" : " failure"));
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"repetition 1 0 0", "repetition 2 1 1 failure", "repetition 3 2 0"}))
      << out;
}

// The first failure of a case is the one kept: a later failure neither replaces it nor adds a
// copy beside it, and the summary says where it is.
TEST(RepeatSeries, TheFirstFailureIsKept) {
  const hc::platform::TempDir keep = hc::platform::TempDir::create("hook_chain-repeat-keep-").value();
  const Series series = run_series("terse", "5", "2,4", {{"HOOK_CHAIN_KEEP_FAILED", keep.path().string()}},
                                   {"-q", kCase, "--exact"});
  EXPECT_EQ(series.run.status, 101);
  EXPECT_EQ(series.run.err, "");
  const fs::path kept = keep.path() / kCase;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(keep.path())) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{kept});
  std::ifstream stderr_file(kept / "runs" / "1-hook-check" / "stderr");
  std::stringstream tool_err;
  tool_err << stderr_file.rdbuf();
  EXPECT_EQ(tool_err.str(), "fault_hux: faulty run 2\n");
  EXPECT_NE(
      series.run.out.find(kCase + ": failed 2 of 5 repetitions; the first kept in " + kept.string() + "\n"),
      std::string::npos)
      << series.run.out;
}

}  // namespace
