// hook_chain's command line as a user meets it: exit status, standard output and standard
// error, exactly, for a table of command lines; then the runs whose output needs a closer look
// (log file, shuffling, time limits, no capture, fail-fast).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using hc::test::kAllCases;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Masks ids, times and source places, which change from run to run and build to build; places
// are shown with forward slashes whatever the platform's separator.
std::string masked(const std::string& text) {
  // The qualified name picks the shared helper; a plain `masked` would call this function again.
  // The places are masked afterwards, on the text that helper returns.
  const std::string unmasked = hc::test::masked(text);
  // Group 1 is the path, and the line and column after it are dropped. For example,
  // `runner\run_cases.cpp:12:5` becomes `runner/run_cases.cpp:L:C`. The path may hold word
  // characters, both kinds of slash and dots, so a file name with a hyphen would be matched just
  // from the part after the hyphen.
  static const std::regex place(R"(([\w/\\.]+\.cpp):\d+:\d+)");
  std::string result;
  // `last` marks the end of the text already copied. It and the match iterators point into
  // `unmasked`, which must therefore stay alive and unchanged until the tail has been copied.
  auto last = unmasked.cbegin();
  for (std::sregex_iterator it(unmasked.begin(), unmasked.end(), place), end; it != end; ++it) {
    result.append(last, (*it)[0].first);
    std::string file = (*it)[1];
    std::replace(file.begin(), file.end(), '\\', '/');
    result += file + ":L:C";
    last = (*it)[0].second;
  }
  // Copies what follows the last place, or the whole text when there was no match.
  result.append(last, unmasked.cend());
  return result;
}

// Runs the program in a fresh temporary directory, under which it makes its case homes, and
// returns the result with both streams masked. A test that needs files of its own must keep them
// in another directory, since this one has to be empty when the program ends.
hc::test::ProgramRun run(const fs::path& program, const std::vector<std::string>& arguments,
                         Environment environment = {}) {
  auto temp = hc::platform::TempDir::create("hook_chain-cli-").value();
  auto result = hc::test::run_program(program, arguments, std::move(environment), temp.path());
  std::error_code ec;
  // With an error code, `is_empty` returns false instead of throwing, so a directory that cannot
  // be read fails the check too. It is an EXPECT because gtest's ASSERT macros need a function
  // that returns void.
  EXPECT_TRUE(fs::is_empty(temp.path(), ec)) << "case homes left behind";
  result.out = masked(result.out);
  result.err = masked(result.err);
  return result;
}

// Ends each item with a newline, the last one included; an empty list gives an empty string.
std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// The closing line of a run, where T stands for the masked time. The newline in front does two
// jobs: after result lines it makes an empty line, and after the dots of `-q` it ends their line.
std::string summary(const std::string& word, int passed, int failed, int ignored, int filtered) {
  return "\ntest result: " + word + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
         " failed; " + std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered) +
         " filtered out; finished in T\n\n";
}

// Closes a failure block written to standard error, so expected texts that hold a whole block end
// with it.
const std::string kNote =
    "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace\n";

// Both streams are compared whole, so a changed word or newline in the program's output fails the
// row. A refused command line must leave standard output empty and exit with 101.
TEST(CommandLineRun, Table) {
  // The names come from `kAllCases`, in its order, but the counts in the rows are typed out. A new
  // case changes each total of 7 and the filtered counts, such as 3 passed and 4 filtered out for
  // `hook_check`.
  std::vector<std::string> listing;
  for (const std::string& name : kAllCases) listing.push_back(name + ": test");
  std::vector<std::string> ignored_all;
  for (const std::string& name : kAllCases) ignored_all.push_back("test " + name + " ... ignored");

  // Rows that expect several result lines pass `--test-threads 1`, because with more threads
  // results come in the order the cases finish; dots look the same in any order. `--exact` applies
  // to `--skip` as well: `hook` is no case's full name, so all 7 run. After `--`, `--list` is a
  // filter that matches nothing. Huge thread counts are harmless with one selected case, as the
  // run loop stops starting workers when the cases run out.
  struct Row {
    std::vector<std::string> arguments;
    Environment environment;
    int status;
    std::string out;
    std::string err;
  };
  // clang-format off
  const Row rows[] = {
      {{"--list"}, {}, 0, lines(listing) + "\n7 tests, 0 benchmarks\n", ""},
      {{"--list", "-q"}, {}, 0, lines(listing), ""},
      {{"--list", "--ignored"}, {}, 0, "0 tests, 0 benchmarks\n", ""},
      {{"--list", "hook_idle"}, {}, 0,
       "hook_idle_leaves_messages_for_poll: test\nhook_idle_sets_idle_ready: test\n\n2 tests, 0 benchmarks\n", ""},
      {{"--list", "--list"}, {}, 101, "", "error: Option 'list' given more than once\n"},
      {{"--list=1"}, {}, 101, "", "error: Option 'list' does not take an argument\n"},
      {{"--test-threads"}, {}, 101, "", "error: Argument to option 'test-threads' missing\n"},
      {{"--frobnicate"}, {}, 101, "", "error: Unrecognized option: 'frobnicate'\n"},
      {{"--help", "--frobnicate"}, {}, 101, "", "error: Unrecognized option: 'frobnicate'\n"},
      {{"--test-threads", "0"}, {}, 101, "", "error: argument for --test-threads must not be 0\n"},
      {{"--test-threads="}, {}, 101, "",
       "error: argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)\n"},
      {{"--test-threads", "-1"}, {}, 101, "",
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in string)\n"},
      {{"--color", "sometimes"}, {}, 101, "",
       "error: argument for --color must be auto, always, or never (was sometimes)\n"},
      {{"--format", "json"}, {}, 101, "",
       "error: the format `json` is only accepted with `-Z unstable-options` on a development build\n"},
      {{"-Z", "unstable-options"}, {}, 101, "",
       "error: the option `-Z` is only accepted on a development build (with HOOK_CHAIN_DEV_BUILD set)\n"},
      {{"hook_check", "--exact"}, {}, 0, "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 7), ""},
      {{"--", "--list"}, {}, 0, "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 7), ""},
      {{"--ignored"}, {}, 0, "\nrunning 0 tests\n" + summary("ok", 0, 0, 0, 7), ""},
      {{"hook_check", "--test-threads", "1"}, {}, 0,
       "\nrunning 3 tests\ntest hook_check_clears_idle_ready ... ok\ntest hook_check_drains_pending_message ... ok\n"
       "test hook_check_no_messages_returns_empty ... ok\n" + summary("ok", 3, 0, 0, 4),
       ""},
      {{"--skip", "hook", "--test-threads", "1"}, {}, 0,
       "\nrunning 1 test\ntest session_cache_populated_on_lookup ... ok\n" + summary("ok", 1, 0, 0, 6), ""},
      {{"--skip", "hook", "--exact", "-q"}, {}, 0, "\nrunning 7 tests\n......." + summary("ok", 7, 0, 0, 0), ""},
      {{"-q", "--format", "pretty", "session", "--test-threads=1"}, {}, 0,
       "\nrunning 1 test\ntest session_cache_populated_on_lookup ... ok\n" + summary("ok", 1, 0, 0, 6), ""},
      {{"--bench", "--test-threads", "1"}, {}, 0, "\nrunning 7 tests\n" + lines(ignored_all) + summary("ok", 0, 0, 7, 0), ""},
      {{"--test-threads", "4294967296", "session"}, {}, 0,
       "\nrunning 1 test\ntest session_cache_populated_on_lookup ... ok\n" + summary("ok", 1, 0, 0, 6), ""},
      {{"session"}, {{"HOOK_CHAIN_TEST_THREADS", "18446744073709551615"}}, 0,
       "\nrunning 1 test\ntest session_cache_populated_on_lookup ... ok\n" + summary("ok", 1, 0, 0, 6), ""},
      {{"--bench", "--test", "-q"}, {}, 0, "\nrunning 7 tests\n......." + summary("ok", 7, 0, 0, 0), ""},
      {{"session"}, {{"HOOK_CHAIN_TEST_THREADS", "abc"}}, 101, "",
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "HOOK_CHAIN_TEST_THREADS is `abc`, should be a positive integer.\n" + kNote},
      // A time limit of 0 would fail every tool run at once: refused before any case runs.
      {{"session"}, {{"HOOK_CHAIN_TOOL_TIMEOUT", "0"}}, 101, "",
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "HOOK_CHAIN_TOOL_TIMEOUT is `0`, should be a positive number of milliseconds.\n" + kNote},
      // A bad repetition count stops the run before any case, as the other settings do.
      {{"session"}, {{"HOOK_CHAIN_REPEAT", "until-fail:0"}}, 101, "",
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "HOOK_CHAIN_REPEAT is `until-fail:0`, should be N or until-fail:N, N a positive number.\n" + kNote},
      // The log file's warning leaves its line open: the next line of ours starts one of its own.
      {{"--logfile", "no-such-directory/log", "session"}, {{"HOOK_CHAIN_TEST_THREADS", "abc"}}, 101, "",
       "warning: `--logfile` is deprecated\n"
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "HOOK_CHAIN_TEST_THREADS is `abc`, should be a positive integer.\n" + kNote},
      {{"session"}, {{"HOOK_CHAIN_LEAK_TIMEOUT", "2147483648"}}, 101, "",
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "HOOK_CHAIN_LEAK_TIMEOUT is `2147483648`, should be a whole number of milliseconds.\n" + kNote},
      {{"-Z", "unstable-options", "--report-time"}, {{"HOOK_CHAIN_DEV_BUILD", "1"}, {"HOOK_CHAIN_TIME_UNIT", "5"}}, 101, "",
       "\nthread 'main' (ID) stopped with a failure at runner/run_cases.cpp:L:C:\n"
       "Duration variable HOOK_CHAIN_TIME_UNIT expected to have 2 numbers separated by comma, but got 5\n" + kNote},
  };
  // clang-format on
  for (const Row& row : rows) {
    // Names the row in a failure message. The environment is not part of it, so rows that differ
    // just there, such as those for `session`, are told apart by their expected texts.
    std::string command;
    for (const std::string& argument : row.arguments) command += " " + argument;
    SCOPED_TRACE(command);
    // A new process and directory per row, so no row depends on an earlier one. The checks below
    // are EXPECTs, so a failing row does not keep the later ones from running.
    const auto result = run(HOOK_CHAIN_PRODUCT, row.arguments, row.environment);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
}

TEST(CommandLineRun, HelpGoesToStandardOutput) {
  // `xml` is not a known format, yet help still wins with status 0: option values are judged after
  // help. An unknown option is different, as the table's `--help --frobnicate` row ends with 101.
  const auto result = run(HOOK_CHAIN_PRODUCT, {"--help", "--format=xml"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Searching backwards from position 0 can match just at the start, so this checks the beginning
  // of the text.
  EXPECT_EQ(result.out.rfind("Usage: ", 0), 0U);
  EXPECT_NE(result.out.find("\n    -h, --help          Display this message\n"), std::string::npos);
}

TEST(CommandLineRun, LogFileBesideTheReport) {
  // The log needs a directory of its own, because `run` expects the one it makes to be empty
  // afterwards.
  auto temp = hc::platform::TempDir::create("hook_chain-log-").value();
  const fs::path log = temp.path() / "log.txt";
  // The old text must be gone after the run, which shows that the log is replaced and not appended
  // to.
  ASSERT_TRUE(hc::platform::write_file(log, "stale\n").ok());
  const auto result = run(HOOK_CHAIN_PRODUCT, {"--logfile", log.string(), "session", "--test-threads", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "warning: `--logfile` is deprecated");
  EXPECT_EQ(hc::platform::read_file(log).value(), "ok session_cache_populated_on_lookup\n");

  // Uses the same log file again, so the result line of the run before must be gone too. A listing
  // logs `test` and the name, where a run logs the outcome and the name.
  const auto listed = run(HOOK_CHAIN_PRODUCT, {"--logfile", log.string(), "--list", "hook_idle"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(hc::platform::read_file(log).value(),
            "test hook_idle_leaves_messages_for_poll\ntest hook_idle_sets_idle_ready\n");

  // A log file that cannot be made stops a run or a listing before it writes anything.
  for (const std::string mode : {"session", "--list"}) {
    // The directory `no` does not exist, so the log cannot be created in it.
    const auto unwritable =
        run(HOOK_CHAIN_PRODUCT, {"--logfile", (temp.path() / "no" / "log").string(), mode});
    EXPECT_EQ(unwritable.status, 101) << mode;
    EXPECT_EQ(unwritable.out, "") << mode;
    // Just the start is compared, because the reason after it comes from the system. The words
    // "when listing tests" are expected for a run as well as for a listing.
    EXPECT_EQ(
        unwritable.err.rfind("warning: `--logfile` is deprecated\nerror: io error when listing tests: ", 0),
        0U)
        << mode << ": " << unwritable.err;
  }
}

// Takes the names from the `... ok` lines, in printed order. This is the start order just with one
// thread, where each case is reported before the next one starts. A case that did not pass is left
// out, so comparing the result with the full list also shows that all passed.
std::vector<std::string> started_order(const std::string& out) {
  std::vector<std::string> names;
  static const std::regex line(R"(test (\w+) \.\.\. ok)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

TEST(CommandLineRun, ShuffleSeedRepeatsItsOrder) {
  const Environment dev = {{"HOOK_CHAIN_DEV_BUILD", "1"}};
  // One thread makes the printed order the shuffled order; with more, the two runs could differ by
  // timing alone.
  const std::vector<std::string> arguments = {"-Z", "unstable-options", "--shuffle-seed",
                                              "7",  "--test-threads",   "1"};
  const auto first = run(HOOK_CHAIN_PRODUCT, arguments, dev);
  const auto second = run(HOOK_CHAIN_PRODUCT, arguments, dev);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out.rfind("\nrunning 7 tests (shuffle seed: 7)\n", 0), 0U) << first.out;
  EXPECT_EQ(started_order(first.out), started_order(second.out));
  // Sorting undoes the shuffle, so this shows that no case was lost or doubled. It relies on
  // `kAllCases` being in sorted order.
  auto sorted = started_order(first.out);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, kAllCases);

  // Without a given seed the program draws one, so the header can be checked for digits but not
  // for a value.
  const auto drawn = run(HOOK_CHAIN_PRODUCT, {"-Z", "unstable-options", "--shuffle", "-q"}, dev);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_TRUE(std::regex_search(drawn.out, std::regex(R"(^\nrunning 7 tests \(shuffle seed: \d+\)\n)")))
      << drawn.out;
}

// The cases themselves pass. With a critical limit of 0, any run time reaches it, and `run_case`
// then turns the passed outcome into a timed-out one, which counts as failed and gives status 101.
TEST(CommandLineRun, EnsureTimeWithZeroThresholds) {
  const auto result =
      run(HOOK_CHAIN_PRODUCT, {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "hook_idle"},
          {{"HOOK_CHAIN_DEV_BUILD", "1"}, {"HOOK_CHAIN_TIME_INTEGRATION", "0,0"}});
  EXPECT_EQ(result.status, 101);
  // Replaces a time such as ` <0.012s>`, with exactly three decimals, by a fixed mark.
  const std::string timed = std::regex_replace(result.out, std::regex(R"( <\d+\.\d\d\ds>)"), " <S>");
  // The heading comes twice, first for the output of the failed cases and then for their names.
  // These cases printed nothing, so the first one stands empty.
  EXPECT_EQ(timed,
            "\nrunning 2 tests\n"
            "test hook_idle_leaves_messages_for_poll ... FAILED (time limit exceeded) <S>\n"
            "test hook_idle_sets_idle_ready ... FAILED (time limit exceeded) <S>\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n"
            "    hook_idle_leaves_messages_for_poll\n    hook_idle_sets_idle_ready\n" +
                summary("FAILED", 0, 2, 0, 5));
}

// Limits too large for signed 64-bit nanoseconds must still compare as large. 10000000000000 ms is
// 10^19 ns, above the maximum of about 9.22 * 10^18; wrapped, it would be negative and any run
// would reach it. The second pair does not fit a signed 64-bit count even in milliseconds.
TEST(CommandLineRun, EnsureTimeWithThresholdsNoRunReaches) {
  for (const char* thresholds :
       {"10000000000000,10000000000000", "9223372036854775808,18446744073709551615"}) {
    SCOPED_TRACE(thresholds);
    const auto result =
        run(HOOK_CHAIN_PRODUCT, {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "session"},
            {{"HOOK_CHAIN_DEV_BUILD", "1"}, {"HOOK_CHAIN_TIME_INTEGRATION", thresholds}});
    EXPECT_EQ(result.status, 0);
    const std::string timed = std::regex_replace(result.out, std::regex(R"( <\d+\.\d\d\ds>)"), " <S>");
    EXPECT_EQ(timed, "\nrunning 1 test\ntest session_cache_populated_on_lookup ... ok <S>\n" +
                         summary("ok", 1, 0, 0, 6));
    EXPECT_EQ(result.err, "");
  }
}

// Ignored cases count as pending: with three threads, three starts before the first result.
TEST(CommandLineRun, JsonBenchStartsAsManyAsThreadsBeforeAResult) {
  // `--bench` without `--test` runs nothing, so the runner thread itself queues the three ignored
  // records. No worker takes part, which keeps the order of the results fixed in spite of three
  // threads.
  const auto result =
      run(HOOK_CHAIN_PRODUCT,
          {"-Z", "unstable-options", "--format", "json", "--bench", "--test-threads", "3", "hook_check"},
          {{"HOOK_CHAIN_DEV_BUILD", "1"}});
  EXPECT_EQ(result.status, 0);
  // The order of the keys matters as the text is compared exactly: here `event` comes before
  // `name`, in the ignored line after it.
  const auto started = [](const std::string& name) {
    return "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + name + "\" }\n";
  };
  const auto ignored = [](const std::string& name) {
    return "{ \"type\": \"test\", \"name\": \"" + name + "\", \"event\": \"ignored\" }\n";
  };
  EXPECT_EQ(result.out,
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 3 }\n" +
                started("hook_check_clears_idle_ready") + started("hook_check_drains_pending_message") +
                started("hook_check_no_messages_returns_empty") + ignored("hook_check_clears_idle_ready") +
                ignored("hook_check_drains_pending_message") +
                ignored("hook_check_no_messages_returns_empty") +
                "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 0, \"failed\": 0, \"ignored\": 3, "
                "\"measured\": 0, \"filtered_out\": 4, \"exec_time\": T }\n");
  EXPECT_EQ(result.err, "");
}

TEST(CommandLineRun, ACaseHomeThatCannotBeMadeNamesTheDirectory) {
  const auto temp = hc::platform::TempDir::create("hook_chain-cli-").value();
  const fs::path missing = temp.path() / "missing";
  // Calls the helper directly, since `run` would supply an existing directory. The output is
  // therefore not masked, and the checks below look for parts of it.
  const auto result =
      hc::test::run_program(HOOK_CHAIN_PRODUCT, {"--test-threads", "1", "session"}, {}, missing);
  EXPECT_EQ(result.status, 101);
  // In C++20 `u8string` returns `char8_t` text, which does not convert to `std::string`, so the
  // bytes are copied. This compares the path as UTF-8 on every platform.
  const auto missing_u8 = missing.u8string();
  const std::string step = "creating the case home in " + std::string(missing_u8.begin(), missing_u8.end());
  // Windows may write the directory with a separator at its end.
  EXPECT_NE(result.out.find("\n" + step), std::string::npos) << result.out;
  // The text after these words depends on the system and is left unchecked.
  EXPECT_NE(result.out.find(" returned an error: "), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(temp.path())) << "nothing is made when the directory is missing";
}

TEST(CommandLineRun, WithoutCaptureTheFailureBlockGoesToStandardError) {
  // The filter selects one case, and the environment variable chooses the fault that makes it
  // fail.
  const auto result = run(HOOK_CHAIN_FAULTY, {"--no-capture", "--test-threads", "1", "hook_check_clears"},
                          {{"HOOK_CHAIN_FAULT", "check-keep-idle-ready"}});
  EXPECT_EQ(result.status, 101);
  // With nothing captured, the report has no output to show under its first `failures:` heading.
  EXPECT_EQ(result.out,
            "\nrunning 1 test\ntest hook_check_clears_idle_ready ... FAILED\n"
            "\nfailures:\n\nfailures:\n    hook_check_clears_idle_ready\n" +
                summary("FAILED", 0, 1, 0, 6));
  // The block names the case's thread and not `main`: even with one thread the loop gives a case
  // its own worker, and falls back to the runner thread just when the system has none to spare.
  EXPECT_EQ(
      result.err,
      "\nthread 'hook_check_clears_idle_ready' (ID) stopped with a failure at tests/hook_chain.cpp:L:C:\n"
      ".idle-ready should be cleared by hook-check (agent is busy)\n" +
          kNote);
}

TEST(CommandLineRun, FailFastReportsUpToTheFirstFailure) {
  // `--skip full` filters out one case of the seven. Of the six left, three pass and one fails;
  // the other two are not started and appear in no count of the summary.
  const auto result = run(HOOK_CHAIN_FAULTY,
                          {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--skip", "full"},
                          {{"HOOK_CHAIN_DEV_BUILD", "1"}, {"HOOK_CHAIN_FAULT", "idle-no-marker"}});
  EXPECT_EQ(result.status, 101);
  // Three hook-check cases pass; the first hook-idle case is the first failure and the last.
  EXPECT_EQ(result.out.rfind("\nrunning 6 tests\ntest hook_check_clears_idle_ready ... ok\n"
                             "test hook_check_drains_pending_message ... ok\n"
                             "test hook_check_no_messages_returns_empty ... ok\n"
                             "test hook_idle_leaves_messages_for_poll ... FAILED\n\nfailures:\n",
                             0),
            0U)
      << result.out;
  // The failure block between the two compared parts is left open. The failing case is in the
  // counts because the loop reports and tallies a result before fail-fast ends the run.
  EXPECT_TRUE(result.out.ends_with("\nfailures:\n    hook_idle_leaves_messages_for_poll\n" +
                                   summary("FAILED", 3, 1, 0, 1)))
      << result.out;
}

}  // namespace
