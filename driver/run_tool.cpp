// Tool runs as the hook host makes them: start, write the input and drain both outputs together,
// wait. Every failure ends the calling case at the caller's place.
#include "driver/run_tool.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "case_api/case_failure.hpp"
#include "case_api/current_step.hpp"
#include "case_api/kept_case.hpp"
#include "case_api/tool_exe.hpp"
#include "driver/run_transcript.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "platform/utf8_path.hpp"

namespace hc::driver {
namespace {

std::atomic<void (*)(std::string_view)> start_observer{nullptr};

// Compact, keys in insertion order; a byte that is not UTF-8 becomes U+FFFD instead of
// throwing.
std::string compact(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ToolRun hook_run(std::string_view command, std::string event, const std::filesystem::path& program,
                 const std::filesystem::path& home, std::string_view session_id) {
  ToolRun run;
  run.program = program;
  run.arguments = {std::string(command)};
  run.environment_overrides = home_environment(home);
  run.environment_overrides.emplace_back("HUX_SESSION_ID", std::string(session_id));
  run.input = std::move(event);
  run.home = home;
  run.spawn_message = "failed to spawn " + std::string(command);
  run.wait_message = "failed to wait on " + std::string(command);
  return run;
}

// Ends the case with `report`, handing what the tool gave to whoever reads the failure.
[[noreturn]] void fail_ended_run(std::string report, ToolOutput so_far, std::source_location where) {
  try {
    case_api::fail(std::move(report), where);
  } catch (case_api::CaseFailure& failure) {
    throw ToolRunFailure(std::move(failure), std::move(so_far));
  }
}

std::string command_of(const ToolRun& run) {
  if (!run.arguments.empty()) return run.arguments.front();
  return platform::utf8_of(run.program.filename());
}

}  // namespace

void set_tool_start_observer(void (*observer)(std::string_view command)) { start_observer.store(observer); }

namespace {

// The run ended this tool run, or refused to start it, as it ended (fail-fast, an
// interruption): how the case ends is then no fault of the tool's, and it is not kept.
void note_ended_by_run() {
  if (case_api::KeptCase* kept = case_api::current_kept_case()) kept->note_ended_by_run();
}

// Checked before any failure of the run is blamed on the tool.
void stop_if_ended_by_run(const platform::Child& child, const ToolRun& run, std::source_location where) {
  if (!child.ended_with_the_run()) return;
  note_ended_by_run();
  case_api::fail(command_of(run) + " was ended because the run is ending", where);
}

platform::DrainLimits drain_limits_for(const case_api::ToolRunLimits& limits) {
  platform::DrainLimits drain_limits;
  drain_limits.leak_grace = limits.leak_grace;
  drain_limits.time_limit = limits.time_limit;
  return drain_limits;
}

platform::Child start_tool(const ToolRun& run, std::source_location where) {
  if (auto* observer = start_observer.load()) observer(command_of(run));
  auto started =
      platform::Child::start(platform::ChildSpec{run.program, run.arguments, run.environment_overrides});
  if (!started) {
    if (platform::is_run_ending(started.error())) note_ended_by_run();
    case_api::fail(run.spawn_message + ": " + started.error().describe(), where);
  }
  return std::move(started).value();
}

struct Collected {
  platform::ChildOutput output;
  std::int32_t exit_code = 0;
};

// Writes the input as the tool takes it and reads both outputs inside the limits, then waits.
Collected collect(platform::Child& child, const ToolRun& run, const platform::DrainLimits& limits,
                  std::source_location where) {
  std::optional<case_api::StepScope> step(std::in_place, "collecting the tool's output");
  auto drained = child.drain(limits, run.input);
  step.reset();
  if (drained && drained.value().input_error) {
    stop_if_ended_by_run(child, run, where);
    case_api::fail_step("writing to the tool's standard input", drained.value().input_error->describe(),
                        where);
  }
  if (!drained) {
    stop_if_ended_by_run(child, run, where);
    if (run.drain_message) {
      case_api::fail(*run.drain_message + ": " + drained.error().describe(), where);
    }
    case_api::fail_step("reading the tool's output", drained.error().describe(), where);
  }
  auto exit_code = child.wait();
  stop_if_ended_by_run(child, run, where);
  if (!exit_code) case_api::fail(run.wait_message + ": " + exit_code.error().describe(), where);
  return Collected{std::move(drained).value(), exit_code.value()};
}

ToolOutput decode(platform::ChildOutput& output, std::int32_t exit_code, std::source_location where) {
  const case_api::StepScope step("decoding the tool's output");
  auto out = platform::decode_utf8_lossy(std::move(output.out));
  if (!out) case_api::fail_step("decoding the tool's standard output", out.error().describe(), where);
  auto err = platform::decode_utf8_lossy(std::move(output.err));
  if (!err) case_api::fail_step("decoding the tool's standard error", err.error().describe(), where);
  return ToolOutput{exit_code, std::move(out.value()), std::move(err.value())};
}

// A tool run the drain ended early fails, with what the tool gave until then.
void fail_if_ended_early(platform::ChildOutput::End end, ToolOutput& result, const ToolRun& run,
                         const case_api::ToolRunLimits& limits, std::source_location where) {
  if (end == platform::ChildOutput::End::output_held_open) {
    fail_ended_run(command_of(run) + " exited, but a process it started still holds its output open",
                   std::move(result), where);
  }
  if (end == platform::ChildOutput::End::timed_out) {
    fail_ended_run(
        command_of(run) + " did not finish within " + std::to_string(limits.time_limit->count()) + " ms",
        std::move(result), where);
  }
}

}  // namespace

ToolOutput run_tool(const ToolRun& run, std::source_location where) {
  // The tool's time starts only once the drain offers it its input: neither the copy of the
  // home nor its start is part of it.
  std::optional<RunTranscript> transcript;
  if (case_api::KeptCase* kept = case_api::current_kept_case())
    transcript.emplace(*kept, run, command_of(run));
  const case_api::ToolRunLimits limits = run.limits.value_or(case_api::tool_run_limits());
  const platform::DrainLimits drain_limits = drain_limits_for(limits);

  // On any failure below the child's tree is ended as `child` unwinds.
  platform::Child child = start_tool(run, where);
  Collected collected = collect(child, run, drain_limits, where);
  if (transcript) transcript->finish(collected.output.out, collected.output.err, collected.exit_code);
  ToolOutput result = decode(collected.output, collected.exit_code, where);
  fail_if_ended_early(collected.output.end, result, run, limits, where);
  return result;
}

std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home) {
  const std::string home_text = platform::utf8_of(home);
  return {{"HOME", home_text}, {"USERPROFILE", home_text}, {"QEM_HOME", platform::utf8_of(home / ".qem")}};
}

std::string hook_check_event(std::string_view session_id) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  return compact(event);
}

std::string hook_idle_event(std::string_view session_id) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  event["hook_event_name"] = "Stop";
  return compact(event);
}

ToolRun hook_check_run(const std::filesystem::path& program, const std::filesystem::path& home,
                       std::string_view session_id) {
  return hook_run("hook-check", hook_check_event(session_id), program, home, session_id);
}

ToolRun hook_idle_run(const std::filesystem::path& program, const std::filesystem::path& home,
                      std::string_view session_id) {
  return hook_run("hook-idle", hook_idle_event(session_id), program, home, session_id);
}

ToolRun deliver_run(const std::filesystem::path& program, const std::filesystem::path& home,
                    std::string_view agent, std::string_view sender, std::string message) {
  ToolRun run;
  run.program = program;
  run.arguments = {"deliver", std::string(agent), std::string(sender)};
  run.environment_overrides = home_environment(home);
  run.input = std::move(message);
  run.home = home;
  run.spawn_message = "deliver failed";
  run.drain_message = "deliver failed";
  run.wait_message = "deliver failed";
  return run;
}

ToolOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                          std::source_location where) {
  return run_tool(hook_check_run(tool_path(), home, session_id), where);
}

ToolOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id,
                         std::source_location where) {
  return run_tool(hook_idle_run(tool_path(), home, session_id), where);
}

ToolOutput run_deliver(const std::filesystem::path& home, std::string_view agent, std::string_view sender,
                       std::string message, std::source_location where) {
  return run_tool(deliver_run(tool_path(), home, agent, sender, std::move(message)), where);
}

}  // namespace hc::driver
