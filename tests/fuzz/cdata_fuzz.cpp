// The report's CDATA rule, read back by a real XML parser (libxml2): for any valid UTF-8 the
// element built with it is well-formed, and its text is the input with every character that XML
// does not allow replaced by U+FFFD. Line feeds and carriage returns stand between sections as
// references, so XML's end-of-line handling cannot turn a CR LF into anything else.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "runner/report/report_text.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Valid UTF-8 as an XML reader gives it back: characters outside XML 1.0's Char production
// (C0 controls but tab, line feed and carriage return; U+FFFE and U+FFFF) as U+FFFD.
std::string as_read_back(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out.append("\xEF\xBF\xBD");
    } else if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
      out.append("\xEF\xBF\xBD");
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!hc::platform::is_valid_utf8(input)) return 0;  // the rule's input is valid UTF-8

  std::string document = "<system-out>";
  hc::runner::append_cdata(document, input);
  document.append("</system-out>");

  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_HUGE);
  require(doc != nullptr);
  const xmlNodePtr root = xmlDocGetRootElement(doc);
  require(root != nullptr);
  xmlChar* content = xmlNodeGetContent(root);
  require(content != nullptr);
  const std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  xmlFreeDoc(doc);

  require(text == as_read_back(input));
  return 0;
}
