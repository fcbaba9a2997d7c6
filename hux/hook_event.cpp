// Parsing the hook event and choosing the session id.
#include "hux/hook_event.hpp"

#include <nlohmann/json.hpp>

#include "hux/environment.hpp"

namespace hc::hux {
namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A non-empty string member of `object`, or nullopt with a problem noted when the member is
// there but is something else.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key,
                                         std::vector<std::string>& problems) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (!found->is_string()) {
    problems.push_back(std::string("the event's ") + key + " is not a string");
    return std::nullopt;
  }
  auto value = found->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

HookEvent parse_hook_event(std::string_view input) {
  HookEvent event;
  if (is_blank(input)) return event;
  const auto json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    event.problems.emplace_back("standard input is not JSON (expected the host's event object)");
    return event;
  }
  if (!json.is_object()) {
    event.problems.emplace_back("standard input is not a JSON object (expected the host's event object)");
    return event;
  }
  event.session_id = string_member(json, "session_id", event.problems);
  event.hook_event_name = string_member(json, "hook_event_name", event.problems);
  return event;
}

std::optional<std::string> hook_session_id(const HookEvent& event) {
  if (event.session_id) return event.session_id;
  return setting("HUX_SESSION_ID");
}

}  // namespace hc::hux
