// The hook JSON that carries messages into the host.
#include "hux/hook_output.hpp"

#include <nlohmann/json.hpp>

namespace hc::hux {

std::string xml_escape(std::string_view text) {
  std::string escaped;
  // The reserve covers text that needs no escaping; each escaped character makes the result grow
  // beyond it.
  escaped.reserve(text.size());
  // One pass over the input, so an ampersand added here is not escaped again. Going byte by byte
  // suits UTF-8, whose multi-byte sequences hold no ASCII bytes.
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string render_hook_output(std::string_view hook_event_name, const std::vector<SpoolMessage>& messages) {
  std::string context = "<hux_messages>\n";
  for (const auto& message : messages) {
    context += "<message from=\"" + xml_escape(message.from_id) + "\">";
    context += xml_escape(message.body);
    context += "</message>\n";
  }
  context += "</hux_messages>";

  nlohmann::ordered_json specific;
  specific["hookEventName"] = std::string(hook_event_name);
  specific["additionalContext"] = std::move(context);
  nlohmann::ordered_json output;
  output["hookSpecificOutput"] = std::move(specific);
  // Indent -1 keeps the JSON on one line, and line feeds in the context come out escaped. The
  // default error handler would throw on text that is not UTF-8.
  return output.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace hc::hux
