// One-line reports on standard error, and the UTF-8 view of paths they and SQLite need.
#include "hux/diagnostics.hpp"

#include <exception>

#include "platform/console.hpp"

namespace hc::hux {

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
    return utf8_of(path);
  } catch (const Failure&) {
    return "<unprintable path>";
  }
}

std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace hc::hux
