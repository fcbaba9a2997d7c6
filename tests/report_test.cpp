// The pretty and terse reports, the listing, the tally and the log file, checked against their
// whole written text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "report_script.hpp"
#include "runner/report/log_file.hpp"

namespace hc::report_test {
namespace {

using runner::Format;
using runner::WriterSettings;

// Terminal colour sequences: green, red, yellow and reset. They are plain pointers, which cannot
// be added to a literal, so an expected text that uses them has to start from a std::string.
constexpr const char* G = "\x1b[32m";
constexpr const char* R = "\x1b[31m";
constexpr const char* Y = "\x1b[33m";
constexpr const char* Z = "\x1b[0m";

const CaseSpec kIgnoredPlain = ignored_case("ignored_plain", std::nullopt);
const CaseSpec kIgnoredWithMessage = ignored_case("ignored_with_message", "needs a display");
// Built by a function called on the spot, because the mode has to be set after named() has made
// the spec and the constant cannot be changed later.
const CaseSpec kExpectsFailure = [] {
  CaseSpec case_spec = named("stops_on_purpose");
  case_spec.expects_failure.mode = case_api::ExpectsFailure::Mode::yes;
  return case_spec;
}();
// Both ignored and expecting a failure, to show which of the two decides how the name is printed.
const CaseSpec kIgnoredExpectsFailure = [] {
  CaseSpec case_spec = ignored_case("ignored_on_purpose", std::nullopt);
  case_spec.expects_failure.mode = case_api::ExpectsFailure::Mode::yes;
  return case_spec;
}();

// The second failure block of a process carries no note.
const std::string kSetsIdleBlock =
    "\n"
    "thread 'hook_idle_sets_idle_ready' (4243) stopped with a failure at "
    "tests/hook_chain.cpp:251:5:\n"
    "assertion `left == right` failed: hook-idle exit code\n"
    "  left: 1\n"
    " right: 0\n";

// All seven cases on several threads, the fourth result a failure: the pretty and the terse
// goldens report the same run.
const Script kSevenWithTheFourthFailing{
    7,
    0,
    std::nullopt,
    {finished(kNoMessages, outcome(Kind::passed)), finished(kDrains, outcome(Kind::passed)),
     finished(kFullChain, outcome(Kind::passed)),
     finished(kClearsIdle, outcome(Kind::failed), kClearsIdleBlock),
     finished(kSetsIdle, outcome(Kind::passed)), finished(kLeavesMessages, outcome(Kind::passed)),
     finished(kSessionCache, outcome(Kind::passed))},
    milliseconds(2346)};

// With several threads the pretty writer holds a case's name back until its result, so lines of
// cases that run together cannot mix.
WriterSettings several_threads() {
  WriterSettings settings;
  settings.multi_threaded = true;
  return settings;
}

// Setting time_options is what makes the pretty report print a run time after each result. These
// settings stay single-threaded; the terse test switches threads on for itself.
WriterSettings coloured_with_times() {
  WriterSettings settings;
  settings.color = true;
  settings.time_options = runner::TimeOptions{};  // integration: warn 500 ms, critical 1000 ms
  return settings;
}

// One golden: the script is driven with the settings, and both the whole text and the value
// returned by run_finish have to match.
struct Row {
  const char* name;
  WriterSettings settings;
  Script script;
  std::string expected;
  bool success;
};

// The checks do not stop at a mismatch, so one run reports each row that differs, by name.
void check_rows(Format format, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Report report = drive(format, row.settings, row.script);
    EXPECT_EQ(report.text, row.expected) << row.name;
    EXPECT_EQ(report.success, row.success) << row.name;
  }
}

TEST(PrettyReport, Golden) {
  // In the first row 2346 ms is printed as 2.35s. The captured block begins with a line break of
  // its own, which makes the blank line under its heading; the writer adds the one after it.
  std::vector<Row> rows;
  // clang-format off
  rows.push_back(Row{
      "default run with one failure",
      several_threads(),
      kSevenWithTheFourthFailing,
      "\n"
      "running 7 tests\n"
      "test hook_check_no_messages_returns_empty ... ok\n"
      "test hook_check_drains_pending_message ... ok\n"
      "test full_hook_chain_deliver_check_idle ... ok\n"
      "test hook_check_clears_idle_ready ... FAILED\n"
      "test hook_idle_sets_idle_ready ... ok\n"
      "test hook_idle_leaves_messages_for_poll ... ok\n"
      "test session_cache_populated_on_lookup ... ok\n"
      "\n"
      "failures:\n"
      "\n"
      "---- hook_check_clears_idle_ready stdout ----\n"
      "\n"
      "thread 'hook_check_clears_idle_ready' (4242) stopped with a failure at "
      "tests/hook_chain.cpp:233:5:\n"
      "assertion failed: !idle_ready_exists\n"
      "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace\n"
      "\n"
      "\n"
      "failures:\n"
      "    hook_check_clears_idle_ready\n"
      "\n"
      "test result: FAILED. 6 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
      "finished in 2.35s\n"
      "\n",
      false});
  // The start event writes the name and the result finishes the line, so the joined text reads the
  // same as with several threads. The 5 ms are rounded up to 0.01s.
  rows.push_back(Row{
      "one thread, all pass",
      WriterSettings{},
      Script{2, 5, std::nullopt,
             {started(kDrains), finished(kDrains, outcome(Kind::passed)), started(kSetsIdle),
              finished(kSetsIdle, outcome(Kind::passed))},
             milliseconds(5)},
      "\n"
      "running 2 tests\n"
      "test hook_check_drains_pending_message ... ok\n"
      "test hook_idle_sets_idle_ready ... ok\n"
      "\n"
      "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out; "
      "finished in 0.01s\n"
      "\n",
      true});
  // The thresholds apply to the exact time, not the printed one. 499,999,999 ns prints as 0.500s
  // without colour while 500 ms prints the same in yellow, and 999,999,999 ns prints as 1.000s but
  // is still yellow, with red starting at 1000 ms. The timed-out case counts among the two
  // failures but is listed in a section of its own. A note follows the captured output, and
  // ignored cases show no time.
  rows.push_back(Row{
      "run times around the thresholds, ignored cases, notes, in colour",
      coloured_with_times(),
      Script{7, 0, std::nullopt,
             {started(kFullChain),
              finished(kFullChain, outcome(Kind::passed), "", nanoseconds(499'999'999)),
              started(kClearsIdle),
              finished(kClearsIdle, outcome(Kind::passed), "", milliseconds(500)),
              started(kDrains),
              finished(kDrains, outcome(Kind::passed), "", nanoseconds(999'999'999)),
              started(kNoMessages),
              finished(kNoMessages, outcome(Kind::timed_out), "", milliseconds(1000)),
              started(kIgnoredPlain), finished(kIgnoredPlain, outcome(Kind::ignored)),
              started(kIgnoredWithMessage), finished(kIgnoredWithMessage, outcome(Kind::ignored)),
              started(kSetsIdle),
              finished(kSetsIdle,
                       outcome(Kind::failed_with_note, "did not stop with a failure as expected"),
                       "partial output\n", milliseconds(100))},
             milliseconds(3100)},
      std::string("\nrunning 7 tests\n") +
          "test full_hook_chain_deliver_check_idle ... " + G + "ok" + Z + " <0.500s>\n" +
          "test hook_check_clears_idle_ready ... " + G + "ok" + Z + Y + " <0.500s>" + Z + "\n" +
          "test hook_check_drains_pending_message ... " + G + "ok" + Z + Y + " <1.000s>" + Z +
          "\n" +
          "test hook_check_no_messages_returns_empty ... " + R + "FAILED (time limit exceeded)" +
          Z + R + " <1.000s>" + Z + "\n" +
          "test ignored_plain ... " + Y + "ignored" + Z + "\n" +
          "test ignored_with_message ... " + Y + "ignored, needs a display" + Z + "\n" +
          "test hook_idle_sets_idle_ready ... " + R + "FAILED" + Z + " <0.100s>\n" +
          "\n"
          "failures:\n"
          "\n"
          "---- hook_idle_sets_idle_ready stdout ----\n"
          "partial output\n"
          "note: did not stop with a failure as expected\n"
          "\n"
          "failures:\n"
          "    hook_idle_sets_idle_ready\n"
          "\n"
          "failures (time limit exceeded):\n"
          "\n"
          "failures (time limit exceeded):\n"
          "    hook_check_no_messages_returns_empty\n"
          "\n"
          "test result: " + R + "FAILED" + Z +
          ". 3 passed; 2 failed; 2 ignored; 0 measured; 0 filtered out; finished in 3.10s\n"
          "\n",
      false});
  // A copy of the usual settings, so that the rows after this one still run without showing
  // output.
  WriterSettings show_output = several_threads();
  show_output.show_output = true;
  // Both passed cases are listed by name, but only the one that printed something gets a block.
  // The invalid byte is shown as U+FFFD, and the successes come before the failures.
  rows.push_back(Row{
      "show output: successes with output, bytes shown as text",
      show_output,
      Script{3, 4, std::nullopt,
             {finished(kDrains, outcome(Kind::passed), "printed \xff here\n"),
              finished(kNoMessages, outcome(Kind::passed)),
              finished(kClearsIdle, outcome(Kind::failed), kClearsIdleBlock)},
             milliseconds(500)},
      "\n"
      "running 3 tests\n"
      "test hook_check_drains_pending_message ... ok\n"
      "test hook_check_no_messages_returns_empty ... ok\n"
      "test hook_check_clears_idle_ready ... FAILED\n"
      "\n"
      "successes:\n"
      "\n"
      "---- hook_check_drains_pending_message stdout ----\n"
      "printed \xEF\xBF\xBD here\n"
      "\n"
      "\n"
      "successes:\n"
      "    hook_check_drains_pending_message\n"
      "    hook_check_no_messages_returns_empty\n"
      "\n"
      "failures:\n"
      "\n"
      "---- hook_check_clears_idle_ready stdout ----\n" +
          kClearsIdleBlock +
          "\n"
          "\n"
          "failures:\n"
          "    hook_check_clears_idle_ready\n"
          "\n"
          "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 4 filtered out; "
          "finished in 0.50s\n"
          "\n",
      false});
  // With no cases there is a single blank line between the heading and the result, no failures
  // section, and the run counts as a success. The filtered count is still printed.
  rows.push_back(Row{"nothing selected",
                     several_threads(),
                     Script{0, 7, std::nullopt, {}, nanoseconds(0)},
                     "\n"
                     "running 0 tests\n"
                     "\n"
                     "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; "
                     "finished in 0.00s\n"
                     "\n",
                     true});
  // The heading uses the singular for one test and adds the seed because one is set. The notice of
  // the long run takes a whole line and does not decide the outcome: the case passes afterwards.
  // Times above a minute stay in seconds, so 61250 ms is 61.25s.
  rows.push_back(Row{
      "shuffle seed, a long-running case, a single test",
      several_threads(),
      Script{1, 6, 7,
             {started(kSetsIdle), timed(kSetsIdle), finished(kSetsIdle, outcome(Kind::passed))},
             milliseconds(61250)},
      "\n"
      "running 1 test (shuffle seed: 7)\n"
      "test hook_idle_sets_idle_ready has been running for over 60 seconds\n"
      "test hook_idle_sets_idle_ready ... ok\n"
      "\n"
      "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; "
      "finished in 61.25s\n"
      "\n",
      true});
  // The two blocks are deliberately attached to the other case, so the text under each heading
  // names a different test. The writer prints output as it is given and does not look inside it.
  // The sets_idle case arrives first and its block comes first, but it is second in the sorted
  // list of names.
  rows.push_back(Row{
      "two failures: blocks in arrival order, names sorted",
      several_threads(),
      Script{2, 5, std::nullopt,
             {finished(kSetsIdle, outcome(Kind::failed), kClearsIdleBlock),
              finished(kClearsIdle, outcome(Kind::failed), kSetsIdleBlock)},
             milliseconds(10)},
      "\n"
      "running 2 tests\n"
      "test hook_idle_sets_idle_ready ... FAILED\n"
      "test hook_check_clears_idle_ready ... FAILED\n"
      "\n"
      "failures:\n"
      "\n"
      "---- hook_idle_sets_idle_ready stdout ----\n" +
          kClearsIdleBlock +
          "\n"
          "---- hook_check_clears_idle_ready stdout ----\n" +
          kSetsIdleBlock +
          "\n"
          "\n"
          "failures:\n"
          "    hook_check_clears_idle_ready\n"
          "    hook_idle_sets_idle_ready\n"
          "\n"
          "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 5 filtered out; "
          "finished in 0.01s\n"
          "\n",
      false});
  // With nothing captured there are no blocks, yet the heading is still written twice: once for
  // the empty section of blocks and once above the names.
  rows.push_back(Row{
      "no capture: failures without output show only their names",
      several_threads(),
      Script{2, 5, std::nullopt,
             {finished(kSetsIdle, outcome(Kind::failed)),
              finished(kClearsIdle, outcome(Kind::failed))},
             milliseconds(10)},
      "\n"
      "running 2 tests\n"
      "test hook_idle_sets_idle_ready ... FAILED\n"
      "test hook_check_clears_idle_ready ... FAILED\n"
      "\n"
      "failures:\n"
      "\n"
      "failures:\n"
      "    hook_check_clears_idle_ready\n"
      "    hook_idle_sets_idle_ready\n"
      "\n"
      "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 5 filtered out; "
      "finished in 0.01s\n"
      "\n",
      false});
  // The mark becomes part of the printed name when the case starts. The script already gives the
  // outcome as passed, so the writer does not work out whether the expected failure took place.
  rows.push_back(Row{"a case that expects a failure is marked",
                     WriterSettings{},
                     Script{1, 0, std::nullopt,
                            {started(kExpectsFailure),
                             finished(kExpectsFailure, outcome(Kind::passed))},
                            nanoseconds(0)},
                     "\n"
                     "running 1 test\n"
                     "test stops_on_purpose - expects failure ... ok\n"
                     "\n"
                     "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
                     "finished in 0.00s\n"
                     "\n",
                     true});
  // Being ignored takes precedence over the mark, although the mode is set. An ignored case does
  // not turn the run into a failure.
  rows.push_back(Row{"an ignored case that expects a failure is not marked",
                     WriterSettings{},
                     Script{1, 0, std::nullopt,
                            {started(kIgnoredExpectsFailure),
                             finished(kIgnoredExpectsFailure, outcome(Kind::ignored))},
                            nanoseconds(0)},
                     "\n"
                     "running 1 test\n"
                     "test ignored_on_purpose ... ignored\n"
                     "\n"
                     "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; "
                     "finished in 0.00s\n"
                     "\n",
                     true});
  // clang-format on
  check_rows(Format::pretty, rows);
}

TEST(PrettyReport, OneThreadShowsTheNameWhileTheCaseRuns) {
  // The same script is driven twice, so a difference in the writes can come only from the thread
  // setting.
  const Script script{
      1, 0, std::nullopt, {started(kDrains), finished(kDrains, outcome(Kind::passed))}, nanoseconds(0)};
  const std::vector<std::string> one_thread = drive(Format::pretty, WriterSettings{}, script).writes;
  // The heading, the name at the start, the outcome at the result, and the summary. The split lets
  // a reader see which case is running before it ends.
  ASSERT_EQ(one_thread.size(), 4u);
  EXPECT_EQ(one_thread[1], "test hook_check_drains_pending_message ... ");
  EXPECT_EQ(one_thread[2], "ok\n");

  // Several threads: nothing at the start, the whole line in one write at the result.
  const std::vector<std::string> several = drive(Format::pretty, several_threads(), script).writes;
  // The heading, one finished line and the summary: the start event adds no write here.
  ASSERT_EQ(several.size(), 3u);
  EXPECT_EQ(several[1], "test hook_check_drains_pending_message ... ok\n");
}

TEST(TerseReport, Golden) {
  // In the first row three marks are open when the failure arrives, so the row is closed with "
  // 3/7" before the failure gets its line. Three more marks follow, and the line break that opens
  // the summary merely ends their row. That is why no blank line stands above "failures:", unlike
  // in the pretty report.
  std::vector<Row> rows;
  // clang-format off
  rows.push_back(Row{
      "the fourth result is a failure",
      several_threads(),
      kSevenWithTheFourthFailing,
      "\n"
      "running 7 tests\n"
      "... 3/7\n"
      "hook_check_clears_idle_ready --- FAILED\n"
      "...\n"
      "failures:\n"
      "\n"
      "---- hook_check_clears_idle_ready stdout ----\n" +
          kClearsIdleBlock +
          "\n"
          "\n"
          "failures:\n"
          "    hook_check_clears_idle_ready\n"
          "\n"
          "test result: FAILED. 6 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
          "finished in 2.35s\n"
          "\n",
      false});
  // Run times are requested through these settings, but the terse report prints none, which the
  // row below checks.
  WriterSettings coloured = coloured_with_times();
  coloured.multi_threaded = true;
  // The ignored case and the passed one each leave a mark, so the count is 2/4 when the first
  // failure closes the row. The long-run notice does not close the row and follows the marks on
  // the same line. The second failure finds no open row and gets no count. The timed-out case is
  // among the two failures of the result line but is not listed by name. A note alone, without
  // captured output, is enough for a block.
  rows.push_back(Row{
      "ignored, time limit and noted failures in colour; no time-limit section",
      coloured,
      Script{4, 3, 42,
             {finished(kIgnoredPlain, outcome(Kind::ignored)),
              finished(kDrains, outcome(Kind::passed), "", milliseconds(2000)),
              timed(kNoMessages),
              finished(kNoMessages, outcome(Kind::timed_out), "", milliseconds(2000)),
              finished(kSetsIdle,
                       outcome(Kind::failed_with_note, "stopped after reporting success"))},
             milliseconds(4000)},
      std::string("\nrunning 4 tests (shuffle seed: 42)\n") + Y + "i" + Z + G + "." + Z +
          "test hook_check_no_messages_returns_empty has been running for over 60 seconds\n"
          " 2/4\n"
          "hook_check_no_messages_returns_empty --- " + R + "FAILED" + Z + "\n" +
          "hook_idle_sets_idle_ready --- " + R + "FAILED" + Z + "\n" +
          "\n"
          "failures:\n"
          "\n"
          "---- hook_idle_sets_idle_ready stdout ----\n"
          "note: stopped after reporting success\n"
          "\n"
          "failures:\n"
          "    hook_idle_sets_idle_ready\n"
          "\n"
          "test result: " + R + "FAILED" + Z +
          ". 1 passed; 2 failed; 1 ignored; 0 measured; 3 filtered out; finished in 4.00s\n"
          "\n",
      false});
  // clang-format on
  check_rows(Format::terse, rows);
}

TEST(TerseReport, EachResultIsOneWrite) {
  // The total is 3 though just two results arrive, so the count must come from the results seen so
  // far over the total given at the start.
  const Script script{3,
                      0,
                      std::nullopt,
                      {started(kDrains), finished(kDrains, outcome(Kind::passed)), started(kClearsIdle),
                       finished(kClearsIdle, outcome(Kind::failed))},
                      nanoseconds(0)};
  const std::vector<std::string> writes = drive(Format::terse, WriterSettings{}, script).writes;
  // The heading, one write for each result and the summary. Start events write nothing, even with
  // a single thread.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], ".");
  // The count that closes the row and the failure line travel in the same write, so output from
  // elsewhere cannot land between them.
  EXPECT_EQ(writes[2], " 1/3\nhook_check_clears_idle_ready --- FAILED\n");
}

TEST(TerseReport, RowsEndWithAProgressCount) {
  // 87 marks fill a row; a failure right after a full row needs no second count.
  std::vector<std::string> names;
  // Names run from case_1000 to case_1198, so the number in a name is its index plus 1000.
  for (int i = 0; i < 199; ++i) names.push_back("case_" + std::to_string(1000 + i));
  std::vector<CaseSpec> case_specs;
  for (const std::string& name : names) case_specs.push_back(named(name));
  Script script{199, 0, std::nullopt, {}, nanoseconds(0)};
  // The steps keep pointers into case_specs, which is complete by now. Index 87 is the 88th result
  // and the first one after a full row of 87 marks.
  for (std::size_t i = 0; i < case_specs.size(); ++i) {
    script.steps.push_back(finished(case_specs[i], outcome(i == 87 ? Kind::failed : Kind::passed)));
  }
  // The first row ends at 87/199. The failure is result 88 and takes no mark, so the next 87 marks
  // end at 87 + 1 + 87 = 175. The last 199 - 175 = 24 marks do not fill a row and get no count,
  // and the summary's first line break ends them.
  const std::string expected =
      "\nrunning 199 tests\n" + std::string(87, '.') + " 87/199\n" + "case_1087 --- FAILED\n" +
      std::string(87, '.') + " 175/199\n" + std::string(24, '.') +
      "\n"
      "failures:\n"
      "\n"
      "failures:\n"
      "    case_1087\n"
      "\n"
      "test result: FAILED. 198 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
      "finished in 0.00s\n"
      "\n";
  EXPECT_EQ(drive(Format::terse, WriterSettings{}, script).text, expected);
}

TEST(Listing, Golden) {
  // The cases stand in registry order, as the listing keeps the order it is given. A case added to
  // the registry or moved within it changes this text.
  const std::string seven_lines =
      "full_hook_chain_deliver_check_idle: test\n"
      "hook_check_clears_idle_ready: test\n"
      "hook_check_drains_pending_message: test\n"
      "hook_check_no_messages_returns_empty: test\n"
      "hook_idle_leaves_messages_for_poll: test\n"
      "hook_idle_sets_idle_ready: test\n"
      "session_cache_populated_on_lookup: test\n";
  // The cases are held by pointer, which is the form listing() takes, so a row can name registry
  // entries without copying them.
  struct ListRow {
    const char* name;
    Format format;
    std::vector<const CaseSpec*> case_specs;
    std::string expected;
  };
  // clang-format off
  const ListRow rows[] = {
      {"pretty, all seven", Format::pretty, all_of_registry(),
       seven_lines + "\n7 tests, 0 benchmarks\n"},
      {"pretty, one", Format::pretty, {&kSessionCache},
       "session_cache_populated_on_lookup: test\n\n1 test, 0 benchmarks\n"},
      {"pretty, none (--ignored)", Format::pretty, {}, "0 tests, 0 benchmarks\n"},
      {"terse, all seven", Format::terse, all_of_registry(), seven_lines},
      {"terse, none", Format::terse, {}, ""},
      {"junit lists in the pretty form", Format::junit, all_of_registry(),
       seven_lines + "\n7 tests, 0 benchmarks\n"},
  };
  // clang-format on
  for (const ListRow& row : rows) {
    // The pretty form ends with a blank line and the counts, but drops the blank line when nothing
    // was listed and uses the singular for one test. The terse form has no closing line, so an
    // empty listing writes nothing at all.
    EXPECT_EQ(listing(row.format, row.case_specs), row.expected) << row.name;
  }
}

TEST(LogFile, OneLinePerListedCaseOrResult) {
  RecordingSink sink;
  // The log writes through the sink, so the sink is declared first and is destroyed last.
  runner::LogFile log(sink);
  // A listed case has no outcome yet, so its line starts with "test" where a result line starts
  // with the outcome.
  log.case_listed(kDrains);
  log.case_result(kDrains, outcome(Kind::passed), std::nullopt);
  log.case_result(kClearsIdle, outcome(Kind::failed), milliseconds(1234));
  // The reason stands between the outcome and the name. For a failure it is the note of the
  // outcome; for an ignored case it is the message of the spec, and without one the colon is left
  // out too.
  log.case_result(kSetsIdle, outcome(Kind::failed_with_note, "no failure as expected"), std::nullopt);
  log.case_result(kIgnoredPlain, outcome(Kind::ignored), std::nullopt);
  log.case_result(kIgnoredWithMessage, outcome(Kind::ignored), std::nullopt);
  // Run times have three decimals, so 1,000,499,999 ns is written as 1.000s. When no run time is
  // given, the angle brackets are left out as well.
  log.case_result(kNoMessages, outcome(Kind::timed_out), nanoseconds(1'000'499'999));
  EXPECT_EQ(sink.text(),
            "test hook_check_drains_pending_message\n"
            "ok hook_check_drains_pending_message\n"
            "failed hook_check_clears_idle_ready <1.234s>\n"
            "failed: no failure as expected hook_idle_sets_idle_ready\n"
            "ignored ignored_plain\n"
            "ignored: needs a display ignored_with_message\n"
            "failed (time limit exceeded) hook_check_no_messages_returns_empty <1.000s>\n");
  // Seven calls and seven writes: each line goes out whole, with its line break.
  EXPECT_EQ(sink.writes.size(), 7u);
}

using hc::platform::utf8_of;

TEST(FileSink, EmptiesAnExistingFileAndWritesEachLineThrough) {
  // A directory of its own for this test, so the log file cannot meet one left by another run.
  platform::Result<platform::TempDir> dir = platform::TempDir::create("report_test");
  ASSERT_TRUE(dir.ok()) << dir.error().describe();
  const std::filesystem::path path = dir.value().path() / "run.log";
  // Older content has to be there first, or the check that opening empties the file would prove
  // nothing.
  ASSERT_TRUE(platform::write_file(path, "an older run\n").ok());

  runner::FileSink sink(utf8_of(path));
  // The message after << is evaluated only when the check fails, and then there is an error to
  // read. The test stops here because the writes below need an open file.
  ASSERT_FALSE(sink.error()) << *sink.error();
  platform::Result<std::string> content = platform::read_file(path);
  ASSERT_TRUE(content.ok());
  // The file is already empty before the first write, so opening it is what removes the old
  // content.
  EXPECT_EQ(content.value(), "");

  sink.write("ok a\n");
  content = platform::read_file(path);  // no close needed: every write reaches the file
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content.value(), "ok a\n");
  sink.write("failed b\n");
  // The second write lands after the first: the file is emptied when the sink is made, not at each
  // write.
  EXPECT_EQ(platform::read_file(path).value(), "ok a\nfailed b\n");
  EXPECT_FALSE(sink.error());
}

TEST(FileSink, AFileThatCannotBeCreatedIsTheSinksError) {
  platform::Result<platform::TempDir> dir = platform::TempDir::create("report_test");
  ASSERT_TRUE(dir.ok()) << dir.error().describe();
  // The directory "missing" is not created, so opening a file inside it has to fail. The
  // constructor reports this through error() instead of throwing.
  const std::string path = utf8_of(dir.value().path() / "missing" / "run.log");
  runner::FileSink sink(path);
  ASSERT_TRUE(sink.error());
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // error begins with the given text and path. The rest of the message comes from the system and
  // is checked only for the kind of error.
  EXPECT_EQ(sink.error()->rfind("cannot create log file '" + path + "': ", 0), 0u) << *sink.error();
  EXPECT_NE(sink.error()->find("NotFound"), std::string::npos) << *sink.error();
  // A copy of the text, so the last check compares with the error as it was before the write.
  // Writing to a sink that failed to open must neither crash nor replace the first error, which
  // names the cause.
  const std::string first = *sink.error();
  sink.write("ignored after the failure\n");
  EXPECT_EQ(*sink.error(), first);
}

}  // namespace
}  // namespace hc::report_test
