// Whether a path can be given as text: the UTF-16 rule Windows names are checked by (the system
// lets a name hold an unpaired surrogate, which wine cannot make), and this platform's own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace {

TEST(PathText, Utf16IsTextUnlessASurrogateIsUnpaired) {
  struct Row {
    const char* name;
    std::wstring units;
    bool text;
  };
  const Row rows[] = {
      {"empty", L"", true},
      {"ASCII", L"C:\\Temp", true},
      {"a pair", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}, true},
      {"U+FFFF and U+D7FF", std::wstring{wchar_t(0xD7FF), wchar_t(0xFFFF)}, true},
      {"a high one alone at the end", std::wstring{L'a', wchar_t(0xD800)}, false},
      {"a high one before a letter", std::wstring{wchar_t(0xDBFF), L'a'}, false},
      {"a low one alone", std::wstring{L'a', wchar_t(0xDC00), L'b'}, false},
      {"a low one before a high one", std::wstring{wchar_t(0xDFFF), wchar_t(0xD800)}, false},
      {"two high ones, then a low one", std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)},
       false},
  };
  for (const Row& row : rows) EXPECT_EQ(hc::platform::is_valid_utf16(row.units), row.text) << row.name;
}

TEST(PathText, APathIsCheckedInThePlatformsOwnForm) {
  EXPECT_TRUE(hc::platform::path_is_text(hc::platform::path_from_utf8("k\xC3\xA9pt/sub")));
#ifdef _WIN32
  EXPECT_FALSE(hc::platform::path_is_text(std::filesystem::path(std::wstring{L'k', wchar_t(0xD800)})));
#else
  EXPECT_FALSE(hc::platform::path_is_text(std::filesystem::path("kept-\xFF")));
#endif
}

}  // namespace
