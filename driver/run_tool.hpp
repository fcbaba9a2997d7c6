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

#include "case_api/case_failure.hpp"
#include "case_api/tool_run_limits.hpp"
#include "driver/tool_output.hpp"

namespace hc::driver {

struct ToolRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment_overrides;
  std::string input;  // written in full, then the input is closed
  // The case home the run works in, when it has one: copied before the run when failed cases
  // are kept, and replaced by a fresh copy in the variables of a replay.
  std::optional<std::filesystem::path> home = std::nullopt;
  // Reports for a failure to start, to collect the output and to wait. Without a message of
  // its own a failure to collect the output is a step failure.
  std::string spawn_message;
  std::optional<std::string> drain_message;
  std::string wait_message;
  // The limits of this run; the runner's (tool_run_limits()) when not given.
  std::optional<case_api::ToolRunLimits> limits = std::nullopt;
};

// A run that had to be ended: its tool left its output held open, or did not finish in time.
// What it wrote before, and its exit code, go with the failure.
class ToolRunFailure : public case_api::CaseFailure {
 public:
  ToolRunFailure(case_api::CaseFailure failure, ToolOutput so_far)
      : case_api::CaseFailure(std::move(failure)), so_far_(std::move(so_far)) {}
  const ToolOutput& so_far() const { return so_far_; }

 private:
  ToolOutput so_far_;
};

// Starts `run.program`, feeds it, collects both outputs and waits for it. Its first argument
// names it in failures ("{command} did not finish within {N} ms"); a tool whose output stays
// open past the grace after it exits, or that outlives the time limit, has its process tree
// ended and the case stops with a ToolRunFailure.
ToolOutput run_tool(const ToolRun& run, std::source_location where = std::source_location::current());

// For test programs: `observer` is called on the case's thread just before each tool run
// starts, with its command word, so that a test can act at that moment (end the run's tool
// runs while a case is between two of them, say). nullptr: none.
void set_tool_start_observer(void (*observer)(std::string_view command));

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
