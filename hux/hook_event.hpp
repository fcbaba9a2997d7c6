// The host's event object on a hook's standard input, and the session it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hc::hux {

struct HookEvent {
  std::optional<std::string> session_id;       // the event's session_id, when it has one
  std::optional<std::string> hook_event_name;  // the host's name for the event, when given
  // Why the input could not be used, for a report; empty when it was fine or empty.
  std::vector<std::string> problems;
};

// Reads the event from `input`. Empty or white-space input is no event and no problem.
HookEvent parse_hook_event(std::string_view input);

// The session a hook runs for: the event's session_id, else HUX_SESSION_ID. nullopt when
// neither gives a non-empty id. Throws Failure when HUX_SESSION_ID is needed and not UTF-8.
std::optional<std::string> hook_session_id(const HookEvent& event);

}  // namespace hc::hux
