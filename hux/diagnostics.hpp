// How hux reports trouble: one line on standard error, prefixed with the command, so that a
// hook's complaint never spills into what the host reads as the hook's answer.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hc::hux {

// A failure that ends the current command; its text is the whole explanation.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "hux <command>: <message>" and a line feed to standard error. Line breaks inside the
// message become spaces, so every report stays on one line.
void report(std::string_view command, std::string_view message);

// How much of one value from the user a report quotes: enough to recognise it, never a
// gigabyte echoed back.
inline constexpr std::size_t quote_limit = 200;

// `text` in double quotes for a report. Longer text is cut at a character boundary within
// quote_limit bytes and followed by "... (N bytes)".
std::string in_quotes(std::string_view text);

// The text of a failure for a report. A system error's own text (std::error_code::message)
// comes in the ANSI code page on Windows: it is told in the platform layer's UTF-8 words
// instead, with the paths a filesystem error names.
std::string failure_text(const std::exception& error);

// A path as UTF-8 (platform::utf8_of). Throws Failure for a Windows name that has no UTF-8
// form (a lone surrogate).
std::string utf8_of(const std::filesystem::path& path);
// The same for messages, cut like a quoted value; never throws.
std::string display(const std::filesystem::path& path);

}  // namespace hc::hux
