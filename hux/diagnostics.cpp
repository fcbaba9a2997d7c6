// One-line reports on standard error, and the UTF-8 view of paths they and SQLite need.
#include "hux/diagnostics.hpp"

#include <exception>
#include <system_error>

#include "platform/console.hpp"
#include "platform/result.hpp"
#include "platform/utf8_path.hpp"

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

std::string size_note(std::string_view text) { return "... (" + std::to_string(text.size()) + " bytes)"; }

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

std::string failure_text(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (system == nullptr) return error.what();
  std::string text = platform::error_from(system->code()).describe();
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    if (!file->path2().empty()) text = display(file->path2()) + ": " + text;
    if (!file->path1().empty()) text = display(file->path1()) + (file->path2().empty() ? ": " : ", ") + text;
  }
  return text;
}

std::string utf8_of(const std::filesystem::path& path) {
  try {
    return platform::utf8_of(path);
  } catch (const std::exception&) {
    throw Failure("a path has no UTF-8 form");
  }
}

std::string display(const std::filesystem::path& path) {
  try {
    return clipped(utf8_of(path));
  } catch (const Failure&) {
    return "<unprintable path>";
  }
}

}  // namespace hc::hux
