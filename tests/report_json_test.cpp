// The json report: every line byte for byte, and every line read back by a JSON parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "report_script.hpp"

namespace hc::report_test {
namespace {

using runner::Format;
using runner::WriterSettings;

// Splits at line breaks and leaves them out, so "a\n\nb\n" gives "a", "" and "b", and an empty
// text gives no lines. The text must end in a line break: an unfinished last line fails the
// running test and is dropped from the result.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line has no line break";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every byte that needs care in JSON, and bytes that are not UTF-8.
std::string awkward_output() {
  std::string text = "say \"hi\" \\ C:\\path\n\ttab\r";
  // All 32 control bytes are appended one at a time. A zero byte inside a plain literal would end
  // the text there, because += with a literal stops at the first zero.
  for (int byte = 0; byte < 0x20; ++byte) text.push_back(static_cast<char>(byte));
  // DEL, a byte that is not valid UTF-8, a valid two-byte character, and the first two bytes of a
  // three-byte character whose last byte is missing. The bars mark where each one ends once it has
  // been decoded.
  text += "\x7f|\xff|\xc3\xa9|\xe2\x82";
  return text;
}

const CaseSpec kOddName = named("quote\"back\\slash\nline");
const CaseSpec kIgnoredWithMessage = ignored_case("ignored_with_message", "waits for \"hux\" 2.0\\beta\n");

TEST(JsonReport, ListingGolden) {
  RecordingSink sink;
  const auto writer = runner::make_report_writer(Format::json, WriterSettings{}, sink);
  writer->discovery_start();
  writer->case_discovered(kDrains, "test");
  writer->case_discovered(kIgnoredWithMessage, "test");
  writer->case_discovered(kOddName, "test");
  // The tally is filled in by hand and has to match the three calls above, one of them for an
  // ignored case, because the closing line prints these counts.
  writer->discovery_finish(runner::ListTally{3, 0, 1});
  // The first case comes from the registry, so its span is real: columns 4 to 37 are the 33
  // characters of its name. Moving that case in its source file changes this text. The made-up
  // cases have no span and print zeros, and a case without an ignore message prints an empty
  // string rather than null.
  EXPECT_EQ(sink.text(),
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", "
            "\"name\": \"hook_check_drains_pending_message\", \"ignore\": false, "
            "\"ignore_message\": \"\", \"source_path\": \"tests/hook_chain.cpp\", "
            "\"start_line\": 159, \"start_col\": 4, \"end_line\": 159, \"end_col\": 37 }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"ignored_with_message\", "
            "\"ignore\": true, \"ignore_message\": \"waits for \\\"hux\\\" 2.0\\\\beta\\n\", "
            "\"source_path\": \"tests/hook_chain.cpp\", "
            "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
            "{ \"type\": \"test\", \"event\": \"discovered\", "
            "\"name\": \"quote\\\"back\\\\slash\\nline\", \"ignore\": false, "
            "\"ignore_message\": \"\", \"source_path\": \"tests/hook_chain.cpp\", "
            "\"start_line\": 0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 3, \"benchmarks\": 0, "
            "\"total\": 3, \"ignored\": 1 }\n");
  // The golden text could itself hold a mistake in its escapes, so each line also has to be
  // accepted by an independent parser.
  for (const std::string& line : lines_of(sink.text())) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_EQ(nlohmann::json::parse(lines_of(sink.text())[2])["ignore_message"],
            "waits for \"hux\" 2.0\\beta\n");
}

TEST(JsonReport, RunGolden) {
  struct Row {
    const char* name;
    bool show_output;
    std::string expected;
  };
  // Six results, one case filtered out and seed 7. The kinds add up to the closing line: two
  // passed, three failed (plain, with a note, timed out) and one ignored. Just two cases get a
  // start event, and the last two results have no run time.
  const Script script{
      6,
      1,
      7,
      {started(kDrains), started(kClearsIdle), timed(kClearsIdle),
       finished(kDrains, outcome(Kind::passed), "printed\n", milliseconds(1500)),
       finished(kClearsIdle, outcome(Kind::failed), "boom \"x\"\n", nanoseconds(1'234'567'891)),
       finished(kSetsIdle, outcome(Kind::failed_with_note, "did not \"stop\"\nas expected"), "",
                nanoseconds(1000)),
       finished(kNoMessages, outcome(Kind::timed_out), "late", milliseconds(2000)),
       finished(kIgnoredWithMessage, outcome(Kind::ignored)), finished(kSessionCache, outcome(Kind::passed))},
      milliseconds(4250)};
  // Lines for the events before the first result, the same in both rows. The timeout notice is a
  // line of its own and does not end its case, which still gets a result later.
  const std::string head =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 6, \"shuffle_seed\": 7 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", "
      "\"name\": \"hook_check_drains_pending_message\" }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"hook_check_clears_idle_ready\" }\n"
      "{ \"type\": \"test\", \"event\": \"timeout\", "
      "\"name\": \"hook_check_clears_idle_ready\" }\n";
  // Lines after the first result, the same in both rows, since failed cases show their output
  // whatever show_output says. Empty output leaves out "stdout", a missing run time leaves out
  // "exec_time", and a timed-out case is "failed" with a reason. Seconds are written without
  // trailing zeros: 1000 ns is 0.000001 and 2000 ms is 2. The text for the ignored case comes from
  // its spec, as its outcome carries no note.
  const std::string tail =
      "{ \"type\": \"test\", \"name\": \"hook_check_clears_idle_ready\", \"event\": \"failed\", "
      "\"exec_time\": 1.234567891, \"stdout\": \"boom \\\"x\\\"\\n\" }\n"
      "{ \"type\": \"test\", \"name\": \"hook_idle_sets_idle_ready\", \"event\": \"failed\", "
      "\"exec_time\": 0.000001, \"message\": \"did not \\\"stop\\\"\\nas expected\" }\n"
      "{ \"type\": \"test\", \"name\": \"hook_check_no_messages_returns_empty\", "
      "\"event\": \"failed\", \"exec_time\": 2, \"stdout\": \"late\", "
      "\"reason\": \"time limit exceeded\" }\n"
      "{ \"type\": \"test\", \"name\": \"ignored_with_message\", \"event\": \"ignored\", "
      "\"message\": \"waits for \\\"hux\\\" 2.0\\\\beta\\n\" }\n"
      "{ \"type\": \"test\", \"name\": \"session_cache_populated_on_lookup\", \"event\": \"ok\" }\n"
      "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 2, \"failed\": 3, \"ignored\": 1, "
      "\"measured\": 0, \"filtered_out\": 1, \"exec_time\": 4.25 }\n";
  // The rows differ in one place: the passed case gains "stdout" when show_output is set.
  const Row rows[] = {
      {"passed output hidden", false,
       head +
           "{ \"type\": \"test\", \"name\": \"hook_check_drains_pending_message\", "
           "\"event\": \"ok\", \"exec_time\": 1.5 }\n" +
           tail},
      {"passed output shown", true,
       head +
           "{ \"type\": \"test\", \"name\": \"hook_check_drains_pending_message\", "
           "\"event\": \"ok\", \"exec_time\": 1.5, \"stdout\": \"printed\\n\" }\n" +
           tail},
  };
  for (const Row& row : rows) {
    WriterSettings settings;
    settings.multi_threaded = true;
    settings.show_output = row.show_output;
    const Report report = drive(Format::json, settings, script);
    EXPECT_EQ(report.text, row.expected) << row.name;
    // The result of run_finish, which must be false here because three cases failed.
    EXPECT_FALSE(report.success);
  }
}

TEST(JsonReport, AllPassedEndsOkWithoutSeed) {
  // The case has output but show_output is off, and there is neither a seed nor a run time for it.
  // Its line and the suite's first line must drop those keys instead of writing null or zero,
  // while the suite's own run time of 0 is still written.
  const Script script{
      1, 6, std::nullopt, {finished(kDrains, outcome(Kind::passed), "quiet\n")}, nanoseconds(0)};
  const Report report = drive(Format::json, WriterSettings{}, script);
  EXPECT_EQ(report.text,
            "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
            "{ \"type\": \"test\", \"name\": \"hook_check_drains_pending_message\", "
            "\"event\": \"ok\" }\n"
            "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, "
            "\"ignored\": 0, \"measured\": 0, \"filtered_out\": 6, \"exec_time\": 0 }\n");
  EXPECT_TRUE(report.success);
}

TEST(JsonReport, EveryLineParsesBackToWhatWasWritten) {
  const std::string output = awkward_output();
  // The same awkward bytes go in as captured output and as the note of the first case, so both
  // fields take the same escaping. The second case has no start event.
  const Script script{2,
                      0,
                      std::nullopt,
                      {started(kOddName), finished(kOddName, outcome(Kind::failed_with_note, output), output),
                       finished(kClearsIdle, outcome(Kind::failed), output)},
                      nanoseconds(0)};
  const Report report = drive(Format::json, WriterSettings{}, script);
  // What a reader should get back: the output with its invalid bytes replaced. The view carries
  // the length, so the zero byte in the middle does not cut the text short.
  const std::string as_text = platform::decode_utf8_lossy(std::string_view(output));
  const std::vector<std::string> lines = lines_of(report.text);
  // Suite start, one case start, two results and suite end make five. The test stops here on any
  // other count, because the lines are indexed below.
  ASSERT_EQ(lines.size(), 5u);
  std::vector<nlohmann::json> objects;
  for (const std::string& line : lines) {
    // parse throws on malformed text, and then nothing is appended, so stopping here keeps the
    // indexes of objects in step with those of lines.
    ASSERT_NO_THROW(objects.push_back(nlohmann::json::parse(line))) << line;
  }
  EXPECT_EQ(objects[1]["name"], "quote\"back\\slash\nline");
  EXPECT_EQ(objects[2]["name"], "quote\"back\\slash\nline");
  EXPECT_EQ(objects[2]["stdout"], as_text);
  EXPECT_EQ(objects[2]["message"], as_text);
  EXPECT_EQ(objects[3]["stdout"], as_text);
  // Control bytes and DEL leave as escapes; nothing raw below 0x20 reaches a line.
  for (const std::string& line : lines) {
    // char may be signed, and the bytes of a multi-byte character would then be negative and fail
    // the comparison without the cast.
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << line;
    EXPECT_EQ(line.find('\x7f'), std::string::npos);
  }
  EXPECT_NE(lines[3].find("\\u0000\\u0001"), std::string::npos);
  EXPECT_NE(lines[3].find("\\b\\t\\n\\u000b\\f\\r\\u000e"), std::string::npos);
  // The end of the output. DEL is escaped, the invalid byte becomes one U+FFFD, the valid
  // character stays as raw UTF-8, and the two bytes of the cut-off character become a single
  // U+FFFD. The closing quote shows that nothing follows.
  EXPECT_NE(lines[3].find("\\u001f\\u007f|\xEF\xBF\xBD|\xC3\xA9|\xEF\xBF\xBD\""), std::string::npos);
}

}  // namespace
}  // namespace hc::report_test
