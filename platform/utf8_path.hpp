// Paths and UTF-8 text: the program keeps text in UTF-8, and std::filesystem::path keeps the
// platform's own form (UTF-16 on Windows), so every crossing goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hc::platform {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace hc::platform
