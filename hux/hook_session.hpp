// The first steps of every hook: read the host's event, pick the session id, find the agent's
// perch and remember the pair in the session cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hux/perch.hpp"

namespace hc::hux {

struct HookSession {
  std::string session_id;
  std::optional<std::string> hook_event_name;
  std::filesystem::path huxery;
  Perch perch;
};

// Reads standard input whole and resolves the session's perch; records it in the session
// cache. Problems that do not stop the hook are reported with the `command` prefix. Throws
// Failure when the hook cannot go on: no session id, no data home, no perch for the session.
HookSession open_hook_session(std::string_view command);

// Runs a hook's body after reporting each of `arguments` as ignored (hooks take none): whatever
// the body throws is reported with the `command` prefix, and the hook exits 0 all the same, so
// that it never breaks the host.
int run_hook(std::string_view command, void (*body)(), const std::vector<std::string>& arguments);

}  // namespace hc::hux
