// hook_chain run whole against the fault-injecting tool: for each fault, exactly the cases that
// exist to catch it fail, each with its exact report, and the others pass. The report is read
// in its JSON form, so that each case's captured output comes back whole.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/temp_dir.hpp"
#include "tests/program_run.hpp"

namespace {

namespace fs = std::filesystem;
using hc::test::kAllCases;
using hc::test::masked;
using hc::test::ProgramRun;
using hc::test::run_program;

// Filled by run_cases from the event that ends a case. For an outcome other than "failed" the
// report stays empty, so text in it always comes from report_of.
struct CaseResult {
  std::string event;   // "ok" or "failed"
  std::string report;  // the failure report, without the block's thread line and note
};

// The failure report inside a failing case's captured output.
std::string report_of(const std::string& name, const std::string& output) {
  // Static, so the pattern is compiled once and not for each failing case. Group 1 is the thread's
  // name and group 2 all the text after the place line; `[\s\S]*` is used because `.` stops at a
  // line break in this regex grammar. The leading `\n` is required: a failure block opens with an
  // empty line. Either slash is accepted in the path, so the same pattern serves Windows and
  // POSIX.
  static const std::regex block(
      R"(^\nthread '([^']+)' \(\d+\) stopped with a failure at tests[/\\]hook_chain\.cpp:\d+:\d+:\n([\s\S]*)$)");
  std::smatch match;
  // The whole output has to be one block, so stray text before it is a mismatch too. The failure
  // recorded here does not end the test; the raw output is returned so that the caller's
  // comparison also shows what arrived.
  if (!std::regex_match(output, match, block)) {
    ADD_FAILURE() << name << ": not a failure block:\n" << output;
    return output;
  }
  // The thread bears the name of the case it runs, so a block that ended up in another case's
  // output is noticed here.
  EXPECT_EQ(match[1].str(), name);
  // Cutting one character after the match keeps the line break before the note, so a block with
  // the note and one without end alike: "msg\nnote: ...\n" becomes "msg\n", the form the other
  // already has. Searching from the end finds the last "\nnote: ", so earlier text of that kind
  // stays in the report.
  std::string report = match[2].str();
  // The one-time note about stack traces follows the first block of the process.
  if (const auto note = report.rfind("\nnote: "); note != std::string::npos) report.erase(note + 1);
  // This check lets the function go on, so the next line has to test for an empty string again
  // before it calls back(), which is undefined on one.
  EXPECT_FALSE(report.empty());
  // Exactly one line break goes, the one that ends the block. A report may end in its own: under
  // check-noise the text ends in "unexpected noise\n\n" here, and the expected report keeps one of
  // the two.
  if (!report.empty() && report.back() == '\n') report.pop_back();
  return report;
}

// Runs the whole registry in the JSON form, one thread at a time.
// `settings` are set too.
std::map<std::string, CaseResult> run_cases(
    const fs::path& program, const std::string& fault, int& status,
    const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  // A new directory for each run, so that the emptiness check at the end can only find what this
  // run left.
  hc::platform::TempDir temp = hc::platform::TempDir::create("hook_chain-e2e-").value();
  std::vector<std::pair<std::string, std::string>> environment = {{"HOOK_CHAIN_DEV_BUILD", "1"},
                                                                  {"HOOK_CHAIN_BACKTRACE", "0"}};
  environment.insert(environment.end(), settings.begin(), settings.end());
  // With no fault the variable is left out altogether, not set to an empty value.
  if (!fault.empty()) environment.emplace_back("HOOK_CHAIN_FAULT", fault);
  const ProgramRun run =
      run_program(program, {"-Z", "unstable-options", "--format", "json", "--test-threads", "1"}, environment,
                  temp.path());
  // Stored before the output is parsed. The exit status goes back through the reference because
  // the return value carries the cases.
  status = run.status;
  // Holds for runs with failing cases as well: their reports belong in the captured output inside
  // the JSON events, and nothing may go to standard error.
  EXPECT_EQ(run.err, "");

  std::map<std::string, CaseResult> results;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Each line has to be a complete JSON document. parse throws on anything else, and GoogleTest
    // turns the exception into a failure of the running test.
    const auto event = nlohmann::json::parse(line);
    // Drops the suite's events and the "started" ones, so a case enters the map only through its
    // outcome. The object is const, so operator[] cannot add a key: every line must have "type",
    // and every test line "event" and "name".
    if (event["type"] != "test" || event["event"] == "started") continue;
    const std::string name = event["name"];
    const std::string outcome = event["event"];
    // A failed event without "stdout" yields an empty string, which report_of then rejects as not
    // being a failure block. If a name came twice, the later event would replace the earlier one.
    results[name] = {outcome, outcome == "failed" ? report_of(name, event.value("stdout", "")) : ""};
  }
  // No case leaves its home behind, passed or failed.
  std::error_code ec;
  // With an error code this call returns false when the directory cannot be read, so that fails
  // the check as well instead of throwing.
  EXPECT_TRUE(fs::is_empty(temp.path(), ec)) << "case homes left in " << temp.path();
  return results;
}

// One fault and all that it may break. An empty map is a claim of its own: with check-blank or
// idle-add-uncounted the tool behaves differently, yet the whole run has to pass with status 0.
struct FaultRow {
  std::string fault;
  std::map<std::string, std::string> failures;  // case -> exact report; every other case passes
};

// Goes through kAllCases and not through the results, so a case that the program never reported is
// caught too. For the row idle-repeat it wants status 101, the one listed report from
// full_hook_chain_deliver_check_idle, and "ok" from the other six cases.
void expect_outcome(const fs::path& program, const FaultRow& row) {
  int status = 0;
  const auto results = run_cases(program, row.fault, status);
  // The program exits with 101 as soon as one case failed, however many there were, and with 0
  // when all passed.
  EXPECT_EQ(status, row.failures.empty() ? 0 : 101) << row.fault;
  for (const std::string& name : kAllCases) {
    const auto found = results.find(name);
    // Fatal, because `found` is dereferenced below. ASSERT_ macros return from the enclosing
    // function, which is why this one returns void, while run_cases, which returns a map, uses
    // only EXPECT_.
    ASSERT_NE(found, results.end()) << row.fault << ": " << name << " was not reported";
    const auto expected = row.failures.find(name);
    if (expected == row.failures.end()) {
      EXPECT_EQ(found->second.event, "ok") << row.fault << ": " << name << "\n" << found->second.report;
    } else {
      EXPECT_EQ(found->second.event, "failed") << row.fault << ": " << name;
      EXPECT_EQ(found->second.report, expected->second) << row.fault << ": " << name;
    }
  }
}

// Has to equal, to the letter, what the tool prints under check-noise, because the report that
// quotes it is compared whole.
const std::string kNoisyCheck = "unexpected noise";

// The baseline for the fault rows: no fault is set and no failure listed, so status 0 and seven
// "ok" are wanted. If this fails, a failing row says little about its fault.
TEST(EndToEnd, EveryCasePassesAgainstTheSoundTool) { expect_outcome(HOOK_CHAIN_FAULTY, {"", {}}); }

// One GoogleTest test per fault, so that CTest can run the rows side by side.
std::vector<FaultRow> fault_rows() {
  // The report of an equality check that has no message of its own: left is the status the tool
  // returned, right the one wanted. A check with a message puts it after "failed: ", so one fault
  // can give different reports in different cases. The spaces before "left" and "right" are part
  // of the compared text.
  const std::string exit_1_bare = "assertion `left == right` failed\n  left: 1\n right: 0";
  // clang-format off
  return {
      {"check-exit-1",
       {{"hook_check_no_messages_returns_empty", "assertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0"},
        {"hook_check_drains_pending_message", "assertion `left == right` failed: hook-check should always exit 0\n  left: 1\n right: 0"},
        {"hook_check_clears_idle_ready", exit_1_bare},
        {"session_cache_populated_on_lookup", exit_1_bare},
        {"full_hook_chain_deliver_check_idle", exit_1_bare}}},
      {"check-noise",
       {{"hook_check_no_messages_returns_empty",
         "hook-check with no messages should produce empty stdout, got: \n  " + kNoisyCheck + "\n"}}},
      {"check-blank", {}},
      {"check-silent",
       {{"hook_check_drains_pending_message", "hook-check should output hookSpecificOutput JSON, got: "},
        {"full_hook_chain_deliver_check_idle", "hook-check should output the delivered message, got: "}}},
      {"check-no-body",
       {{"hook_check_drains_pending_message",
         "hook-check should include message body in output, got: {\"hookSpecificOutput\":\"<hux_messages></hux_messages>\"}"},
        {"full_hook_chain_deliver_check_idle",
         "hook-check should output the delivered message, got: {\"hookSpecificOutput\":\"<hux_messages></hux_messages>\"}"}}},
      {"check-upper-wrapper",
       {{"hook_check_drains_pending_message",
         "hook-check should wrap messages in hux_messages XML, got: {\"hookSpecificOutput\":\"<HUX_MESSAGES>Hello from integration test</HUX_MESSAGES>\"}"}}},
      {"check-keep-has-messages",
       {{"hook_check_drains_pending_message", ".has-messages sentinel should be cleared after hook-check drain"},
        {"full_hook_chain_deliver_check_idle", "assertion failed: !perch.join(\".has-messages\").exists()"}}},
      {"check-keep-idle-ready",
       {{"hook_check_clears_idle_ready", ".idle-ready should be cleared by hook-check (agent is busy)"}}},
      {"check-make-idle-ready",
       {{"hook_check_clears_idle_ready", ".idle-ready should be cleared by hook-check (agent is busy)"},
        {"full_hook_chain_deliver_check_idle", "assertion failed: !perch.join(\".idle-ready\").exists()"}}},
      {"check-delete-rows",
       {{"hook_check_drains_pending_message",
         "assertion `left == right` failed: spool message should be marked delivered after hook-check\n  left: 0\n right: 1"}}},
      {"check-leave-pending",
       {{"hook_check_drains_pending_message",
         "assertion `left == right` failed: spool message should be marked delivered after hook-check\n  left: 0\n right: 1"}}},
      {"check-mark-2",
       {{"hook_check_drains_pending_message",
         "assertion `left == right` failed: spool message should be marked delivered after hook-check\n  left: 0\n right: 1"}}},
      {"check-add-pending",
       {{"hook_check_drains_pending_message",
         "assertion `left == right` failed: no pending messages should remain after hook-check\n  left: 1\n right: 0"}}},
      {"check-no-cache",
       {{"session_cache_populated_on_lookup", "session cache should be populated after hook-check lookup"}}},
      {"check-cache-session-only",
       {{"session_cache_populated_on_lookup", "session cache should map session_id to hux_id, got: test-session-cache-006"}}},
      {"check-cache-agent-only",
       {{"session_cache_populated_on_lookup", "session cache should contain the session_id, got: cache-agent"}}},
      {"idle-exit-1",
       {{"hook_idle_sets_idle_ready", "assertion `left == right` failed: hook-idle should always exit 0\n  left: 1\n right: 0"},
        {"hook_idle_leaves_messages_for_poll", exit_1_bare},
        {"full_hook_chain_deliver_check_idle", exit_1_bare}}},
      {"idle-no-marker",
       {{"hook_idle_sets_idle_ready", ".idle-ready should be set by hook-idle"},
        {"hook_idle_leaves_messages_for_poll", ".idle-ready should be set after hook-idle completes"},
        {"full_hook_chain_deliver_check_idle", ".idle-ready should be set after hook-idle"}}},
      {"idle-newline",
       {{"hook_idle_leaves_messages_for_poll",
         "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n"}}},
      {"idle-repeat",
       {{"full_hook_chain_deliver_check_idle", "hook-idle should NOT re-output already drained messages"}}},
      {"idle-drop-inbox",
       {{"hook_idle_leaves_messages_for_poll",
         "assertion `left == right` failed: inbox message should remain for poll to deliver\n  left: 0\n right: 1"}}},
      {"idle-add-inbox",
       {{"hook_idle_leaves_messages_for_poll",
         "assertion `left == right` failed: inbox message should remain for poll to deliver\n  left: 2\n right: 1"}}},
      {"idle-add-msg-dir",
       {{"hook_idle_leaves_messages_for_poll",
         "assertion `left == right` failed: inbox message should remain for poll to deliver\n  left: 2\n right: 1"}}},
      {"idle-add-uncounted", {}},
      {"deliver-fail",
       {{"full_hook_chain_deliver_check_idle",
         "assertion `left == right` failed: deliver should exit 0, stderr: hux deliver: refused\n\n  left: 3\n right: 0"}}},
      {"deliver-no-marker", {{"full_hook_chain_deliver_check_idle", ".has-messages should be set after deliver"}}},
      {"deliver-drop",
       {{"full_hook_chain_deliver_check_idle", "hook-check should output the delivered message, got: "}}},
  };
  // clang-format on
}

// Holds no state; it only ties the parameter type to the test below, and each row starts its own
// run in its own directory.
class EachFault : public testing::TestWithParam<FaultRow> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FaultRow's namespace.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << "fault " << row.fault; }

TEST_P(EachFault, FailsTheCasesThatCatchIt) {
  // Adds the fault's name to failures raised deeper down, in run_cases and report_of, whose own
  // messages do not give it.
  SCOPED_TRACE(GetParam().fault);
  expect_outcome(HOOK_CHAIN_FAULTY, GetParam());
}

// The fault's name as a test name: its dashes become underscores.
std::string fault_test_name(const testing::TestParamInfo<FaultRow>& info) {
  // GoogleTest allows only letters, digits and underscores here, and each name only once:
  // "check-exit-1" becomes "check_exit_1". Two faults that differ only in a dash against an
  // underscore would therefore clash.
  std::string name = info.param.fault;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A row added to fault_rows() becomes a test of its own with no change here.
INSTANTIATE_TEST_SUITE_P(EndToEnd, EachFault, testing::ValuesIn(fault_rows()), fault_test_name);

TEST(EndToEnd, AMissingToolFailsEveryCaseAtItsFirstRun) {
  int status = 0;
  const auto results = run_cases(HOOK_CHAIN_MISSING_TOOL, "", status);
  EXPECT_EQ(status, 101);
  // Fatal and ahead of the loop: the loop goes through the results, so with an empty map it would
  // check nothing and pass.
  ASSERT_EQ(results.size(), kAllCases.size());
  for (const auto& [name, result] : results) {
    EXPECT_EQ(result.event, "failed") << name;
    // The wording shows which tool run a case makes first. Of the seven cases the full chain
    // begins with deliver, the two hook_idle cases with hook-idle, and the other four,
    // session_cache_populated_on_lookup among them, with hook-check.
    const std::string expected = name == "full_hook_chain_deliver_check_idle" ? "deliver failed: "
                                 : name.starts_with("hook_idle")              ? "failed to spawn hook-idle: "
                                                                 : "failed to spawn hook-check: ";
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // costs no search through the rest.
    EXPECT_EQ(result.report.rfind(expected, 0), 0U) << name << ": " << result.report;
    // The system's own words for the error differ between platforms, so only the marker that
    // follows them is looked for.
    EXPECT_NE(result.report.find("(os error "), std::string::npos) << name << ": " << result.report;
  }
}

// hook-idle never ends: HOOK_CHAIN_TOOL_TIMEOUT reaches each of its runs and fails those cases
// alone, and the run ends (without the setting reaching the runs it would hang for ever). The
// limit is far above an honest run's time under wine or a sanitizer.
TEST(EndToEnd, TheToolTimeLimitReachesEveryToolRun) {
  int status = 0;
  // Three cases run hook-idle, and with one test thread they wait out the limit one after another,
  // so this test takes about 3 x 5 = 15 seconds.
  const auto results =
      run_cases(HOOK_CHAIN_FAULTY, "idle-hang", status, {{"HOOK_CHAIN_TOOL_TIMEOUT", "5000"}});
  EXPECT_EQ(status, 101);
  ASSERT_EQ(results.size(), kAllCases.size());
  for (const auto& [name, result] : results) {
    // The full chain is among them although its name does not start with hook_idle: its deliver
    // and hook-check steps succeed, and it then stops at its hook-idle run.
    if (name.starts_with("hook_idle") || name == "full_hook_chain_deliver_check_idle") {
      EXPECT_EQ(result.event, "failed") << name;
      EXPECT_EQ(result.report.rfind("hook-idle did not finish within 5000 ms", 0), 0U)
          << name << ": " << result.report;
    } else {
      EXPECT_EQ(result.event, "ok") << name << "\n" << result.report;
    }
  }
}

// Every drain stopped for an hour just before it writes the tool's input (as a hook_chain
// stopped then is), under a limit far below the stop: the stand-in tool passes every case, with
// the cases in parallel, since its time starts at that write.
TEST(EndToEnd, AStopBeforeTheInputIsWrittenIsNoneOfTheToolsTime) {
  const hc::platform::TempDir temp = hc::platform::TempDir::create("hook_chain-e2e-").value();
  const ProgramRun run = run_program(HOOK_CHAIN_STOPPED_DRAINS, {"--test-threads", "7"},
                                     {{"HOOK_CHAIN_TOOL_TIMEOUT", "5000"}}, temp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("test result: ok. 7 passed; 0 failed"), std::string::npos) << run.out;
  EXPECT_TRUE(hc::test::nothing_left(temp.path()));
  std::smatch stopped;
  ASSERT_TRUE(std::regex_search(run.err, stopped, std::regex("drains stopped: (\\d+)\n$"))) << run.err;
  EXPECT_GE(std::stoi(stopped[1].str()), static_cast<int>(kAllCases.size())) << "every case writes an input";
}

// Unlike run_cases it returns the output unparsed and checks neither the status nor standard
// error; the callers do both. The `extra` arguments follow the format.
ProgramRun run_in_form(const fs::path& program, const std::string& format, std::vector<std::string> extra,
                       const std::string& fault = "") {
  hc::platform::TempDir temp = hc::platform::TempDir::create("hook_chain-e2e-").value();
  std::vector<std::string> arguments = {"-Z", "unstable-options", "--format", format};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::vector<std::pair<std::string, std::string>> environment = {{"HOOK_CHAIN_DEV_BUILD", "1"}};
  if (!fault.empty()) environment.emplace_back("HOOK_CHAIN_FAULT", fault);
  ProgramRun run = run_program(program, arguments, environment, temp.path());
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(temp.path(), ec)) << "case homes left in " << temp.path();
  return run;
}

// On Windows preferred_separator is a wchar_t, hence the cast; it is a slash or a backslash, so
// nothing is lost. "L:C" gives "tests/hook_chain.cpp:L:C" on POSIX and "tests\hook_chain.cpp:L:C"
// on Windows.
std::string source_place(const std::string& line_and_column) {
  const char separator = static_cast<char>(fs::path::preferred_separator);
  return std::string("tests") + separator + "hook_chain.cpp:" + line_and_column;
}

// One failing case, one thread: the whole report in each form, with times and ids masked.
TEST(EndToEnd, WholeReportInEachForm) {
  // Chosen because it fails a single case, the second in the order of the run, so each form shows
  // a failure with passes on both sides of it.
  const std::string fault = "check-keep-idle-ready";
  const std::string block_line =
      "thread 'hook_check_clears_idle_ready' (ID) stopped with a failure at " + source_place("L:C") + ":";
  // Replaces the line and column, so that moving a check within hook_chain.cpp does not change the
  // expected text.
  const auto mask_place = [](std::string text) {
    return std::regex_replace(text, std::regex(R"(hook_chain\.cpp:\d+:\d+)"), "hook_chain.cpp:L:C");
  };
  const std::string report = ".idle-ready should be cleared by hook-check (agent is busy)";
  // report_of cuts this note away, so its exact wording is checked only in this test.
  const std::string note =
      "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace";
  // Inside a JSON string the place's backslashes (Windows) are escaped.
  const std::string json_block_line = std::regex_replace(block_line, std::regex(R"(\\)"), R"(\\)");
  // The ending shared by the pretty and terse forms. Of the two line breaks after "stdout ----"
  // the first ends that heading and the second is the one that opens the failure block.
  const std::string failures = "\nfailures:\n\n---- hook_check_clears_idle_ready stdout ----\n\n" +
                               block_line + "\n" + report + "\n" + note +
                               "\n\n\nfailures:\n    hook_check_clears_idle_ready\n\ntest result: FAILED. 6 "
                               "passed; 1 failed; 0 ignored; "
                               "0 measured; 0 filtered out; finished in T\n\n";

  // The value for --format and the complete output wanted for it after masking.
  struct Form {
    std::string format;
    std::string expected;
  };
  // clang-format off
  const Form forms[] = {
      {"pretty",
       "\nrunning 7 tests\n"
       "test full_hook_chain_deliver_check_idle ... ok\n"
       "test hook_check_clears_idle_ready ... FAILED\n"
       "test hook_check_drains_pending_message ... ok\n"
       "test hook_check_no_messages_returns_empty ... ok\n"
       "test hook_idle_leaves_messages_for_poll ... ok\n"
       "test hook_idle_sets_idle_ready ... ok\n"
       "test session_cache_populated_on_lookup ... ok\n" +
           failures},
      // The dots end no line: the summary's own line break ends them.
      {"terse", "\nrunning 7 tests\n. 1/7\nhook_check_clears_idle_ready --- FAILED\n....." + failures},
      {"json",
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 7 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"full_hook_chain_deliver_check_idle\" }\n"
       "{ \"type\": \"test\", \"name\": \"full_hook_chain_deliver_check_idle\", \"event\": \"ok\" }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_check_clears_idle_ready\" }\n"
       "{ \"type\": \"test\", \"name\": \"hook_check_clears_idle_ready\", \"event\": \"failed\", \"stdout\": \"\\n" +
           json_block_line + "\\n" + report + "\\n" + note +
           "\\n\" }\n"
           "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_check_drains_pending_message\" }\n"
           "{ \"type\": \"test\", \"name\": \"hook_check_drains_pending_message\", \"event\": \"ok\" }\n"
           "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_check_no_messages_returns_empty\" }\n"
           "{ \"type\": \"test\", \"name\": \"hook_check_no_messages_returns_empty\", \"event\": \"ok\" }\n"
           "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_idle_leaves_messages_for_poll\" }\n"
           "{ \"type\": \"test\", \"name\": \"hook_idle_leaves_messages_for_poll\", \"event\": \"ok\" }\n"
           "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_idle_sets_idle_ready\" }\n"
           "{ \"type\": \"test\", \"name\": \"hook_idle_sets_idle_ready\", \"event\": \"ok\" }\n"
           "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"session_cache_populated_on_lookup\" }\n"
           "{ \"type\": \"test\", \"name\": \"session_cache_populated_on_lookup\", \"event\": \"ok\" }\n"
           "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 6, \"failed\": 1, \"ignored\": 0, \"measured\": 0, "
           "\"filtered_out\": 0, \"exec_time\": T }\n"},
      {"junit",
       R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="1" tests="7" skipped="0" >)"
       R"(<testcase classname="integration" name="full_hook_chain_deliver_check_idle" time="T"/>)"
       R"(<testcase classname="integration" name="hook_check_clears_idle_ready" time="T"><failure type="assert"/><system-out>)"
       "<![CDATA[]]>&#xA;<![CDATA[" + block_line + "]]>&#xA;<![CDATA[" + report + "]]>&#xA;<![CDATA[" + note +
           "]]>&#xA;<![CDATA[]]></system-out></testcase>"
           R"(<testcase classname="integration" name="hook_check_drains_pending_message" time="T"/>)"
           R"(<testcase classname="integration" name="hook_check_no_messages_returns_empty" time="T"/>)"
           R"(<testcase classname="integration" name="hook_idle_leaves_messages_for_poll" time="T"/>)"
           R"(<testcase classname="integration" name="hook_idle_sets_idle_ready" time="T"/>)"
           R"(<testcase classname="integration" name="session_cache_populated_on_lookup" time="T"/>)"
           "<system-out/><system-err/></testsuite></testsuites>\n"},
  };
  // clang-format on
  for (const Form& form : forms) {
    // One thread keeps the cases in a fixed order, which a comparison of the whole output needs.
    // In the terse form it gives one dot, the failure's line, and then five dots.
    const ProgramRun run = run_in_form(HOOK_CHAIN_FAULTY, form.format, {"--test-threads", "1"}, fault);
    EXPECT_EQ(run.status, 101) << form.format;
    EXPECT_EQ(run.err, "") << form.format;
    EXPECT_EQ(mask_place(masked(run.out)), form.expected) << form.format;
  }
}

// The product as built, against the stand-in tool, with the default thread count.
TEST(EndToEnd, EveryFormWithTheDefaultThreadCount) {
  const std::string summary =
      "test result: ok. 7 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in T\n\n";
  // The loop variable is a std::string and not a const char*, so that the comparisons below
  // compare text and not pointers.
  for (const std::string format : {"pretty", "terse", "json", "junit"}) {
    // No thread count is passed, so cases may finish in any order. The pretty and junit outputs
    // are therefore searched for each case's line, while the terse form can still be compared
    // whole, since seven passes print seven equal dots.
    const ProgramRun run = run_in_form(HOOK_CHAIN_PRODUCT, format, {});
    EXPECT_EQ(run.status, 0) << format;
    EXPECT_EQ(run.err, "") << format;
    const std::string out = masked(run.out);
    if (format == "pretty") {
      EXPECT_EQ(out.rfind("\nrunning 7 tests\n", 0), 0U) << out;
      for (const std::string& name : kAllCases) {
        EXPECT_NE(out.find("test " + name + " ... ok\n"), std::string::npos) << name;
      }
      EXPECT_TRUE(out.ends_with("\n" + summary)) << out;
    } else if (format == "terse") {
      EXPECT_EQ(out, "\nrunning 7 tests\n.......\n" + summary);
    } else if (format == "json") {
      // Reads the raw output and not the masked one: masking turns the number in "exec_time" into
      // a bare T, which is not valid JSON.
      std::istringstream lines(run.out);
      std::vector<nlohmann::json> events;
      for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
      // One event opens the suite, each case has a "started" and an outcome, and one event closes
      // the suite: 1 + 2 x 7 + 1 = 16. Fatal, because back() below needs a non-empty list.
      ASSERT_EQ(events.size(), 1 + 2 * kAllCases.size() + 1);
      EXPECT_EQ(events.back()["event"], "ok");
      EXPECT_EQ(events.back()["passed"], 7);
    } else {
      EXPECT_EQ(
          out.rfind(
              R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="7" skipped="0" >)",
              0),
          0U)
          << out;
      for (const std::string& name : kAllCases) {
        // The element closes itself only for a case that passed; a failed one holds a <failure>
        // element and its output, so this text would not be found.
        EXPECT_NE(out.find(R"(<testcase classname="integration" name=")" + name + R"(" time="T"/>)"),
                  std::string::npos)
            << name;
      }
      EXPECT_TRUE(out.ends_with("<system-out/><system-err/></testsuite></testsuites>\n")) << out;
    }
  }
}

}  // namespace
