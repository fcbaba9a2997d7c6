// What hook-check prints for the host: its hook JSON, whose additionalContext carries the
// messages wrapped in a <hux_messages> element.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hux/spool.hpp"

namespace hc::hux {

// One line of compact JSON and a line feed:
// {"hookSpecificOutput":{"hookEventName":E,"additionalContext":"<hux_messages>\n<message
// from=\"S\">BODY</message>\n...</hux_messages>"}}. Sender and body are XML-escaped, then the
// whole context JSON-escaped; text that is not UTF-8 shows U+FFFD. `messages` is not empty.
std::string render_hook_output(std::string_view hook_event_name, const std::vector<SpoolMessage>& messages);

// Escapes &, <, >, " and ' for XML text and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace hc::hux
