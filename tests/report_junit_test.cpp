// The junit report: the whole document, its declaration included, in one write at the end.
#include <gtest/gtest.h>

#include <string>

#include "report_script.hpp"

namespace hc::report_test {
namespace {

using runner::Format;
using runner::WriterSettings;

// Feeds scripted runner events through the junit writer and compares the resulting XML byte for
// byte, so a change in attribute order, spacing or escaping fails here. One script mixes every
// outcome used here and is driven twice, with the output of passing cases hidden and shown; the
// expected text is built from shared pieces, so only the first case differs between the two. A
// second script has no events and pins the bare frame.
const CaseSpec kIgnoredPlain = ignored_case("ignored_plain", std::nullopt);

TEST(JunitReport, Golden) {
  // Two passed, three failed or timed out and one ignored make the 6 tests. Start and slow notices
  // leave no trace in the document; cases appear in the order they finish.
  const Script script{
      6,
      1,
      std::nullopt,
      {started(kDrains), started(kClearsIdle), timed(kClearsIdle),
       finished(kDrains, outcome(Kind::passed), "printed\n", milliseconds(1500)),
       finished(kClearsIdle, outcome(Kind::failed), "line one\nline two]]>end\n", milliseconds(1)),
       finished(kSetsIdle, outcome(Kind::failed_with_note, "expected \"x\" <y> & z")),
       finished(kNoMessages, outcome(Kind::timed_out), "slow", milliseconds(2000)),
       finished(kIgnoredPlain, outcome(Kind::ignored)), finished(kSessionCache, outcome(Kind::passed))},
      milliseconds(3000)};
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The ignored case counts in tests and skipped but gets no testcase element.
  const std::string suite_head =
      "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" "
      "failures=\"3\" tests=\"6\" skipped=\"1\" >";
  // A line break closes the CDATA section, is written as &#xA; and opens a new one, so a final
  // break leaves an empty section. The text's own ]]> is split over two sections, as it would end
  // the first early. A failed case shows its output whatever show_output says, but the timed-out
  // case's "slow" is left out.
  const std::string after_first =
      "<testcase classname=\"integration\" name=\"hook_check_clears_idle_ready\" time=\"0.001\">"
      "<failure type=\"assert\"/>"
      "<system-out><![CDATA[line one]]>&#xA;<![CDATA[line two]]]]><![CDATA[>end]]>&#xA;"
      "<![CDATA[]]></system-out></testcase>"
      "<testcase classname=\"integration\" name=\"hook_idle_sets_idle_ready\" time=\"0\">"
      "<failure message=\"expected &quot;x&quot; &lt;y&gt; &amp; z\" type=\"assert\"/>"
      "</testcase>"
      "<testcase classname=\"integration\" name=\"hook_check_no_messages_returns_empty\" "
      "time=\"2\"><failure type=\"timeout\"/></testcase>"
      "<testcase classname=\"integration\" name=\"session_cache_populated_on_lookup\" time=\"0\"/>"
      "<system-out/><system-err/></testsuite></testsuites>\n";
  struct Row {
    const char* name;
    bool show_output;
    std::string document;
  };
  // 1500 ms is written as 1.5, without trailing zeros.
  const Row rows[] = {
      {"passed output hidden", false,
       suite_head +
           "<testcase classname=\"integration\" name=\"hook_check_drains_pending_message\" "
           "time=\"1.5\"/>" +
           after_first},
      {"passed output shown", true,
       suite_head +
           "<testcase classname=\"integration\" name=\"hook_check_drains_pending_message\" "
           "time=\"1.5\"><system-out><![CDATA[printed]]>&#xA;<![CDATA[]]></system-out></testcase>" +
           after_first},
  };
  for (const Row& row : rows) {
    WriterSettings settings;
    settings.multi_threaded = true;
    settings.show_output = row.show_output;
    const Report report = drive(Format::junit, settings, script);
    // Nothing before the end: a run that never gets there leaves no half document.
    ASSERT_EQ(report.writes.size(), 1u) << row.name;
    EXPECT_EQ(report.writes[0], declaration + row.document) << row.name;
    EXPECT_FALSE(report.success) << row.name;
  }
}

TEST(JunitReport, EmptyRunIsAnEmptySuite) {
  const Report report =
      drive(Format::junit, WriterSettings{}, Script{0, 7, std::nullopt, {}, nanoseconds(0)});
  EXPECT_EQ(report.text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
            "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"0\" skipped=\"0\" >"
            "<system-out/><system-err/></testsuite></testsuites>\n");
  // A run without cases counts as a success.
  EXPECT_TRUE(report.success);
}

}  // namespace
}  // namespace hc::report_test
