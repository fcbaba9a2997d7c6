// The report texts of the three kinds of check and of a step failure, in full.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "case_api/case_failure.hpp"
#include "tests/test_support.hpp"

namespace {

using hc::case_api::CaseFailure;

using hc::test::failure_of;
using hc::test::report_of;

// Each row holds a check that must fail, and the loop compares its whole report with the expected
// text, so a change of one space or line break in a message shows up here.
TEST(Checks, ReportTexts) {
  struct Row {
    const char* name;
    // Kept as a callable because building the table must not trip the check; the loop hands it to
    // `report_of`, which runs it.
    std::function<void()> check;
    std::string report;
  };
  // clang-format off
  const Row rows[] = {
      {"message", [] { hc::case_api::check(false, "session cache should not pre-exist"); },
       "session cache should not pre-exist"},
      {"bare", [] { hc::case_api::check_bare(false, R"(!perch.join(".idle-ready").exists())"); },
       R"(assertion failed: !perch.join(".idle-ready").exists())"},
      {"equality with message", [] { hc::case_api::check_eq(1, 0, "hook-idle should always exit 0"); },
       "assertion `left == right` failed: hook-idle should always exit 0\n  left: 1\n right: 0"},
      {"equality without message", [] { hc::case_api::check_eq(-1073741819, 0); },
       "assertion `left == right` failed\n  left: -1073741819\n right: 0"},
      {"equality, multi-line message",
       [] { hc::case_api::check_eq(3, 0, "deliver should exit 0, stderr: no such agent\nreally"); },
       "assertion `left == right` failed: deliver should exit 0, stderr: no such agent\nreally\n  left: 3\n right: 0"},
      {"step", [] { hc::case_api::fail_step("writing ready", "disk full (os error 28, kind StorageFull)"); },
       "writing ready returned an error: disk full (os error 28, kind StorageFull)"},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(report_of(row.check), row.report) << row.name;
  }
}

// The other side of the table: a check that holds must return normally, with or without a message.
TEST(Checks, PassingChecksDoNotStop) {
  EXPECT_NO_THROW(hc::case_api::check(true, "x"));
  EXPECT_NO_THROW(hc::case_api::check_bare(true, "x"));
  EXPECT_NO_THROW(hc::case_api::check_eq(7, 7, "x"));
  EXPECT_NO_THROW(hc::case_api::check_eq(-1, -1));
}

// The check knows its line and column; the file is the failing case's registered source.
TEST(Checks, PlaceIsTheCheckingLineInTheCaseSource) {
  // clang-format off
  const unsigned line = __LINE__; const auto failure = failure_of([] { hc::case_api::check(false, "m"); });
  // clang-format on
  ASSERT_TRUE(failure);
  // `__LINE__` and the check stand on one source line and must stay there, which is why the
  // formatter is off around them.
  EXPECT_EQ(failure->place().line, line);
  // The exact column is left open; it only has to be recorded.
  EXPECT_GT(failure->place().column, 0U);
  // The column comes from the failure itself, so this pins the path:line:column layout.
  EXPECT_EQ(failure->place().describe("cases/any.cpp"),
            "cases/any.cpp:" + std::to_string(line) + ":" + std::to_string(failure->place().column));
}

}  // namespace
