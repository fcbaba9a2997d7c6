// An agent's perch: its directory in the huxery, the files hux keeps there, and the markers
// whose mere existence tells other processes what state the agent is in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hc::hux {

inline constexpr std::string_view has_messages_marker = ".has-messages";  // messages wait
inline constexpr std::string_view idle_ready_marker = ".idle-ready";      // the agent is idle

struct Perch {
  std::string agent_id;
  std::filesystem::path dir;

  std::filesystem::path info_json() const { return dir / "info.json"; }
  std::filesystem::path inbox() const { return dir / "inbox"; }
  std::filesystem::path spool_db() const { return dir / "spool.db"; }
  std::filesystem::path marker(std::string_view name) const;
};

// Why `agent_id` cannot name a perch, or nullopt when it can. A perch name is a single
// directory name that cannot lead out of the huxery and that every system can hold: not empty,
// not "." or "..", no control character, none of < > : " / \ | ? *, no trailing dot or space,
// not a Windows device name (CON, NUL, COM1, LPT1, ... with or without an extension). Windows
// compares names ignoring case, so there ids that differ only in case are one perch.
std::optional<std::string> agent_id_problem(std::string_view agent_id);
bool is_plain_agent_id(std::string_view agent_id);

// The perch of `agent_id` in `huxery`; the id must be plain. Does not look at the disk.
Perch perch_of(const std::filesystem::path& huxery, std::string_view agent_id);

// Creates the marker as an empty file unless something already stands at its place. Throws
// Failure when it cannot.
void set_marker(const Perch& perch, std::string_view name);
// Removes the marker if it is there. Throws Failure when it is there and stays.
void clear_marker(const Perch& perch, std::string_view name);

}  // namespace hc::hux
