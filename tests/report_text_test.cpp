// The report's text pieces: number words, seconds, and the JSON and XML escaping rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runner/report/report_text.hpp"

namespace hc::runner {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// U+FFFD, the replacement character, in UTF-8. The XML tests below expect one for each character
// or stray byte that XML 1.0 cannot carry.
const std::string kFffd = "\xEF\xBF\xBD";

// Only a count of exactly 1 takes the singular; zero reads as a plural.
TEST(ReportText, NumberWords) {
  EXPECT_EQ(test_word(0), "tests");
  EXPECT_EQ(test_word(1), "test");
  EXPECT_EQ(test_word(7), "tests");
  EXPECT_EQ(benchmark_word(0), "benchmarks");
  EXPECT_EQ(benchmark_word(1), "benchmark");
}

TEST(ReportText, Seconds) {
  struct Row {
    nanoseconds time;
    int decimals;  // 0: the shortest form
    const char* text;
  };
  // The fixed form rounds to nearest: 4,999,999 ns is just under half a hundredth and gives 0.00,
  // 6 ms gives 0.01, and 999,999,999 ns carries into the whole seconds as 1.000. The shortest form
  // drops trailing zeros, and the point too when nothing follows it, yet keeps all nine places
  // when 1 ns needs them.
  const Row rows[] = {
      {nanoseconds(0), 2, "0.00"},
      {nanoseconds(4'999'999), 2, "0.00"},
      {milliseconds(6), 2, "0.01"},
      {milliseconds(61'250), 2, "61.25"},
      {seconds(3600), 2, "3600.00"},
      {milliseconds(1234), 3, "1.234"},
      {nanoseconds(999'999'999), 3, "1.000"},
      {nanoseconds(1'000'499'999), 3, "1.000"},
      {nanoseconds(0), 0, "0"},
      {milliseconds(1500), 0, "1.5"},
      {seconds(2), 0, "2"},
      {milliseconds(300), 0, "0.3"},
      {nanoseconds(1000), 0, "0.000001"},
      {nanoseconds(1), 0, "0.000000001"},
      {nanoseconds(1'234'567'891), 0, "1.234567891"},
      {seconds(86'400), 0, "86400"},
  };
  for (const Row& row : rows) {
    const std::string text =
        row.decimals == 0 ? seconds_shortest(row.time) : seconds_fixed(row.time, row.decimals);
    EXPECT_EQ(text, row.text) << row.time.count() << " ns, " << row.decimals << " decimals";
  }
}

TEST(ReportText, JsonEscaping) {
  struct Row {
    std::string text;
    std::string escaped;
  };
  // The s suffix on the control-character row keeps its leading NUL; a plain literal would end
  // there and leave the text empty. 0x7f is escaped although JSON does not require it.
  const Row rows[] = {
      {"plain / text", "plain / text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\0\x01\x0b\x1f"s, "\\u0000\\u0001\\u000b\\u001f"},
      {"\x7f", "\\u007f"},
      {"\xC3\xA9 \xff", "\xC3\xA9 \xff"},  // bytes from 0x80 up pass unchanged
  };
  for (const Row& row : rows) {
    // Starting from a non-empty string shows that the function appends and leaves what was there.
    std::string out = "[";
    append_json_escaped(out, row.text);
    EXPECT_EQ(out, "[" + row.escaped) << row.escaped;
  }
}

TEST(ReportText, XmlAttribute) {
  struct Row {
    std::string text;
    std::string escaped;
  };
  // Tab, line feed and carriage return become references because an XML parser turns literal ones
  // in an attribute into spaces. U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters,
  // so each three-byte sequence gives one replacement.
  const Row rows[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"l1\nl2\tt\rr", "l1&#10;l2&#9;t&#13;r"},
      {"\x01\x1b", kFffd + kFffd},
      {"bad \xff", "bad " + kFffd},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd},
      {"\xC3\xA9\x7f", "\xC3\xA9\x7f"},
  };
  for (const Row& row : rows) {
    std::string out;
    append_xml_attribute(out, row.text);
    EXPECT_EQ(out, row.escaped) << row.escaped;
  }
}

TEST(ReportText, Cdata) {
  struct Row {
    std::string text;
    std::string cdata;
  };
  // A "]]>" in the text would close the section early, so it is split after the brackets: the
  // first section ends with "]]" and the next begins with ">". Line breaks stand between sections
  // because a reference inside CDATA is not expanded. Only the ESC byte of a colour code is
  // replaced; its "[0m" stays.
  const Row rows[] = {
      {"plain", "<![CDATA[plain]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"a<?b", "<![CDATA[a<]]><![CDATA[?b]]>"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      // The first and last sections stay even when empty; those between line feeds go.
      {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
      {"\na", "<![CDATA[]]>&#xA;<![CDATA[a]]>"},
      {"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"a\rb", "<![CDATA[a]]>&#xD;<![CDATA[b]]>"},
      {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
      // Text that looks like an empty section's start is kept, never taken for our markup.
      {"x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"},
      {"esc\x1b[0m\x01", "<![CDATA[esc" + kFffd + "[0m" + kFffd + "]]>"},
      {"tab\tcr\r", "<![CDATA[tab\tcr]]>&#xD;<![CDATA[]]>"},
  };
  for (const Row& row : rows) {
    std::string out;
    append_cdata(out, row.text);
    EXPECT_EQ(out, row.cdata) << row.cdata;
  }
}

}  // namespace
}  // namespace hc::runner
