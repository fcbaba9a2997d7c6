// Runs a tool command as a hook host would: a child with the case home as its home, bytes on
// its input, both outputs collected, its exit code taken. Failures end the calling case.
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/tool_output.hpp"

namespace hc::driver {

struct ToolRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment_overrides;
  std::string input;  // written in full, then the input is closed
  // Reports for a failure to start, to collect the output and to wait. Without a message of
  // its own a failure to collect the output is a step failure.
  std::string spawn_message;
  std::optional<std::string> drain_message;
  std::string wait_message;
};

// Starts `run.program`, feeds it, collects both outputs and waits for it.
ToolOutput run_tool(const ToolRun& run,
                    std::source_location where = std::source_location::current());

// The environment every tool run of a case gets: HOME and USERPROFILE set to `home`, QEM_HOME
// to `home` joined with ".qem".
std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home);

// The run of `hook-check` or `hook-idle` of the tool at `program`: its command word, its event
// object, the home's environment with HUX_SESSION_ID, and the messages that name the command.
ToolRun hook_check_run(const std::filesystem::path& program, const std::filesystem::path& home,
                       std::string_view session_id);
ToolRun hook_idle_run(const std::filesystem::path& program, const std::filesystem::path& home,
                      std::string_view session_id);
// The run of `deliver {agent} {sender}` of the tool at `program`: `message` on its input, the
// home's environment, and "deliver failed" for a failure to start, collect the output or wait.
ToolRun deliver_run(const std::filesystem::path& program, const std::filesystem::path& home,
                    std::string_view agent, std::string_view sender, std::string message);

// `hook-check` for `session_id`, with the case home `home`.
ToolOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                          std::source_location where = std::source_location::current());
// `hook-idle` for `session_id` with the host's "Stop" event, with the case home `home`.
ToolOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                         std::source_location where = std::source_location::current());

// `deliver` of `message` from `sender` to `agent`, with the case home `home`.
ToolOutput run_deliver(const std::filesystem::path& home, std::string_view agent, std::string_view sender,
                       std::string message, std::source_location where = std::source_location::current());

// Event objects, compact JSON with no line end.
std::string hook_check_event(std::string_view session_id);
std::string hook_idle_event(std::string_view session_id);

}  // namespace hc::driver
