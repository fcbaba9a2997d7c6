// One-line reports on standard error, and the UTF-8 view of paths they and SQLite need.
#include "hux/diagnostics.hpp"

#include <exception>

#include "platform/console.hpp"

namespace hc::hux {
namespace {

// Where a quote of `text` ends: all of it within quote_limit bytes, else the last character
// boundary at or before the limit.
std::size_t quote_end(std::string_view text) {
  if (text.size() <= quote_limit) return text.size();
  std::size_t end = quote_limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string size_note(std::string_view text) {
  return "... (" + std::to_string(text.size()) + " bytes)";
}

std::string clipped(std::string_view text) {
  const std::size_t end = quote_end(text);
  std::string result(text.substr(0, end));
  if (end < text.size()) result += size_note(text);
  return result;
}

}  // namespace

std::string in_quotes(std::string_view text) {
  const std::size_t end = quote_end(text);
  std::string result = "\"" + std::string(text.substr(0, end)) + "\"";
  if (end < text.size()) result += size_note(text);
  return result;
}

void report(std::string_view command, std::string_view message) {
  std::string line = "hux ";
  line += command;
  line += ": ";
  for (const char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // Nothing sensible is left to do when standard error itself is gone.
  (void)platform::write_all(platform::Stream::err, line);
}

std::string utf8_of(const std::filesystem::path& path) {
  std::u8string text;
  try {
    text = path.u8string();
  } catch (const std::exception&) {
    throw Failure("a path has no UTF-8 form");
  }
  return std::string(text.begin(), text.end());
}

std::string display(const std::filesystem::path& path) {
  try {
    return clipped(utf8_of(path));
  } catch (const Failure&) {
    return "<unprintable path>";
  }
}

std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace hc::hux
