// Text tests of the checks.
#pragma once

#include <string_view>

namespace hc::cases {

// Exact, case-sensitive substring test.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text without leading and trailing characters that have the Unicode White_Space property.
// `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace hc::cases
