// From a session id to the agent that owns it. The agent's info.json is the truth; the
// session cache in the huxery only spares a scan of every perch.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "hux/perch.hpp"

namespace hc::hux {

inline constexpr std::string_view session_cache_name = ".session-cache";

// The perch whose info.json records `session_id`. Tries the cache first and believes it only
// when info.json agrees; otherwise scans the huxery (perches in name order, the first match
// wins). nullopt when no perch records the session.
std::optional<Perch> find_perch_for_session(const std::filesystem::path& huxery, std::string_view session_id);

// Records session -> agent in the session cache, replacing the file atomically. The cache is
// a JSON object from session id to agent id; entries of the same agent's earlier sessions and
// of perches that are gone are dropped. Writes nothing when the entry is already there.
// Throws Failure when the cache cannot be written.
void record_session(const std::filesystem::path& huxery, std::string_view session_id, const Perch& perch);

}  // namespace hc::hux
