// Trimming by the Unicode White_Space property.
#include <gtest/gtest.h>

#include "cases/text.hpp"

namespace {

TEST(TrimWhiteSpace, Table) {
  struct Row {
    const char* input;
    const char* trimmed;
  };
  const Row rows[] = {
      {"", ""},
      {"\n", ""},
      {"\r\n", ""},
      {" \t\v\f\r\n", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // no-break space, ideographic space
      {"\xE2\x80\xA8\xC2\x85x\xE2\x80\xAF", "x"},  // line separator, next line, narrow nbsp
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},            // a replacement character stays
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const Row& row : rows) EXPECT_EQ(hc::cases::trim_white_space(row.input), row.trimmed) << row.input;
}

TEST(Contains, IsExactAndCaseSensitive) {
  EXPECT_TRUE(hc::cases::contains("<hux_messages>", "hux_messages"));
  EXPECT_FALSE(hc::cases::contains("<HUX_MESSAGES>", "hux_messages"));
  EXPECT_TRUE(hc::cases::contains("Chain test message\n", "Chain test message"));
}

}  // namespace
