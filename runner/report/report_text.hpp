// Text pieces that several report forms share: number words, seconds, colours, and the JSON and
// XML escaping rules of the report.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "case_api/case_spec.hpp"

namespace hc::runner {

// "test" for one, "tests" otherwise; likewise for benchmarks.
std::string_view test_word(std::size_t count);
std::string_view benchmark_word(std::size_t count);

// Seconds with exactly `decimals` decimals, rounded to nearest ("0.50", "1.234").
std::string seconds_fixed(std::chrono::nanoseconds time, int decimals);
// Seconds as the shortest decimal that reads back as the same double: positional, no exponent,
// no decimal point when whole ("0", "1.5", "0.000001").
std::string seconds_shortest(std::chrono::nanoseconds time);

enum class Color { green, red, yellow };
// Appends `text`, wrapped in the colour's terminal sequence and a reset when `on`.
void append_colored(std::string& out, std::string_view text, Color color, bool on);

// Appends `text` as the inside of a JSON string, byte by byte: quote, backslash and control
// bytes escaped, every other byte unchanged.
void append_json_escaped(std::string& out, std::string_view text);

// Appends valid UTF-8 `text` as an XML attribute value without its quotes. Characters that XML
// does not allow become U+FFFD; tab and line breaks become character references so that
// parsers keep them.
void append_xml_attribute(std::string& out, std::string_view text);
// Appends valid UTF-8 `text` as CDATA sections: "]]>" and "<?" split sections, each line feed
// and carriage return stands between sections as "&#xA;" or "&#xD;", and characters that XML
// does not allow become U+FFFD.
void append_cdata(std::string& out, std::string_view text);

}  // namespace hc::runner
