// What a child wrote on one stream, kept in the buffer it was read into: the raw bytes a drain
// collects, and the decoded text the driver hands to cases (valid UTF-8 adopts the buffer as it
// is). Read-only, with the small part of std::string's surface that checks and messages use.
#pragma once

#include <cstddef>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/growing_buffer.hpp"

namespace hc::platform {

class OutputText {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  OutputText() = default;
  // `valid_utf8_prefix`: how many leading bytes are known to be well-formed UTF-8, checked as
  // they arrived (see valid_utf8_prefix() in utf8.hpp); decoding does not scan them again.
  explicit OutputText(GrowingBuffer bytes, std::size_t valid_utf8_prefix = 0) noexcept
      : bytes_(std::move(bytes)), valid_utf8_prefix_(valid_utf8_prefix) {}
  // A copy of `text`; throws std::bad_alloc when there is no memory for it.
  explicit OutputText(std::string_view text) {
    if (!bytes_.append(text)) throw std::bad_alloc();
  }

  std::string_view view() const noexcept { return bytes_.view(); }
  operator std::string_view() const noexcept { return view(); }
  // A copy as a std::string.
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.size() == 0; }
  std::size_t valid_utf8_prefix() const noexcept { return valid_utf8_prefix_; }

  std::size_t find(std::string_view needle, std::size_t from = 0) const noexcept {
    return view().find(needle, from);
  }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t rfind(std::string_view needle, std::size_t from = npos) const noexcept {
    return view().rfind(needle, from);
  }
  std::size_t find_first_not_of(char c, std::size_t from = 0) const noexcept {
    return view().find_first_not_of(c, from);
  }
  std::string_view substr(std::size_t from, std::size_t count = npos) const {
    return view().substr(from, count);
  }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }

  friend bool operator==(const OutputText& a, const OutputText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const OutputText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const OutputText& text) { return out << text.view(); }
  // For messages: "got: " + output.stdout_text.
  friend std::string operator+(std::string_view a, const OutputText& b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b.view());
    return joined;
  }
  friend std::string operator+(const OutputText& a, std::string_view b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a.view()).append(b);
    return joined;
  }

 private:
  GrowingBuffer bytes_;
  std::size_t valid_utf8_prefix_ = 0;
};

}  // namespace hc::platform
