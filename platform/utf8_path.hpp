// Paths and UTF-8 text: the program keeps text in UTF-8, and std::filesystem::path keeps the
// platform's own form (UTF-16 on Windows), so every crossing goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace hc::platform {

// Whether the path's name can be written as UTF-8 (utf8_of below), as a tool and the report need
// it: on POSIX its bytes are valid UTF-8; on Windows its UTF-16 has no unpaired surrogate.
// The platform's own form picks the check.
inline bool path_is_text(const std::filesystem::path& path) {
  struct Check {
    bool operator()(std::string_view bytes) const { return is_valid_utf8(bytes); }
    bool operator()(std::wstring_view units) const { return is_valid_utf16(units); }
  };
  return Check{}(path.native());
}

// The path whose name is the UTF-8 text `utf8`. The text is taken as it is, not checked.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The path's name as UTF-8. On Windows a name with an unpaired surrogate cannot be written so,
// and the standard library throws; our own paths never hold one, and the paths we are given are
// checked with path_is_text before a run.
inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A relative path written with '/' ("tests/hook_chain.cpp"), as this platform writes it: every
// '/' becomes the platform's separator. For places shown to the user, not for opening files.
inline std::string with_native_separators(std::string_view path) {
  std::string text(path);
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  for (char& c : text) {
    if (c == '/') c = separator;
  }
  return text;
}

}  // namespace hc::platform
