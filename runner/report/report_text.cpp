// Text pieces shared by the report forms.
#include "runner/report/report_text.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include "platform/utf8.hpp"

namespace hc::runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

double to_seconds(std::chrono::nanoseconds time) { return static_cast<double>(time.count()) / 1e9; }

// A double in fixed notation needs at most about 330 characters (the longest is the smallest
// subnormal); seconds of a run are far shorter, but the buffer must hold any double.
template <class... Precision>
std::string fixed_text(double value, Precision... precision) {
  char buffer[400];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision...);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

std::string_view color_code(Color color) {
  switch (color) {
    case Color::green: return "\x1b[32m";
    case Color::red: return "\x1b[31m";
    case Color::yellow: return "\x1b[33m";
  }
  return "";
}

// Valid UTF-8 holding only characters that XML 1.0 allows: C0 controls other than tab, line
// feed and carriage return, and the non-characters U+FFFE and U+FFFF, become U+FFFD.
std::string xml_characters(std::string_view text) {
  std::string valid = platform::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out.append(kReplacement);
    } else if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out.append(kReplacement);
      i += 2;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

}  // namespace

std::string_view test_word(std::size_t count) { return count == 1 ? "test" : "tests"; }

std::string_view benchmark_word(std::size_t count) { return count == 1 ? "benchmark" : "benchmarks"; }

std::string seconds_fixed(std::chrono::nanoseconds time, int decimals) {
  return fixed_text(to_seconds(time), decimals);
}

std::string seconds_shortest(std::chrono::nanoseconds time) { return fixed_text(to_seconds(time)); }

void append_colored(std::string& out, std::string_view text, Color color, bool on) {
  if (!on) {
    out.append(text);
    return;
  }
  out.append(color_code(color));
  out.append(text);
  out.append("\x1b[0m");
}

void append_json_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 8: out.append("\\b"); break;
      case 9: out.append("\\t"); break;
      case 10: out.append("\\n"); break;
      case 12: out.append("\\f"); break;
      case 13: out.append("\\r"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
}

void append_xml_attribute(std::string& out, std::string_view text) {
  for (const char c : xml_characters(text)) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      // Parsers turn raw tabs and line breaks in attributes into spaces.
      case '\t': out.append("&#9;"); break;
      case '\n': out.append("&#10;"); break;
      case '\r': out.append("&#13;"); break;
      default: out.push_back(c);
    }
  }
}

void append_cdata(std::string& out, std::string_view text) {
  // Sections are cut only at our own split points, so nothing in the text itself is ever taken
  // for markup. An empty section is left out, except the first and the last.
  struct Section {
    std::string content;
    std::string_view break_before;  // a line break written as a reference before the section
  };
  const std::string chars = xml_characters(text);
  const std::string_view rest(chars);
  std::vector<Section> sections(1);
  for (std::size_t i = 0; i < rest.size();) {
    if (rest.substr(i, 3) == "]]>") {
      sections.back().content.append("]]");
      sections.push_back(Section{">", {}});
      i += 3;
    } else if (rest.substr(i, 2) == "<?") {
      sections.back().content.push_back('<');
      sections.push_back(Section{"?", {}});
      i += 2;
    } else if (rest[i] == '\n') {
      sections.push_back(Section{"", "&#xA;"});
      i += 1;
    } else if (rest[i] == '\r') {
      // A raw carriage return reaches an XML reader as a line feed; a reference keeps it.
      sections.push_back(Section{"", "&#xD;"});
      i += 1;
    } else {
      sections.back().content.push_back(rest[i]);
      i += 1;
    }
  }
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const Section& section = sections[k];
    out.append(section.break_before);
    if (k == 0 || k + 1 == sections.size() || !section.content.empty()) {
      out.append("<![CDATA[").append(section.content).append("]]>");
    }
  }
}

}  // namespace hc::runner
