// The runner's command line and environment settings, turned into one RunOptions record, and
// the choices made from it when a run starts (thread count, colour). Everything here is a pure
// function of its inputs: the environment comes in through a lookup, so tests control it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/run_options.hpp"
#include "runner/tool_run_limits.hpp"

namespace hc::runner {

// Reads one environment setting; nullopt when it is not set. The real one is
// hc::platform::environment_variable. A value that is not valid UTF-8 counts as absent
// whatever the lookup says.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The names of the environment settings the runner reads.
namespace setting {
inline constexpr std::string_view test_threads = "HOOK_CHAIN_TEST_THREADS";
inline constexpr std::string_view no_capture = "HOOK_CHAIN_NOCAPTURE";
inline constexpr std::string_view dev_build = "HOOK_CHAIN_DEV_BUILD";
inline constexpr std::string_view shuffle = "HOOK_CHAIN_SHUFFLE";
inline constexpr std::string_view shuffle_seed = "HOOK_CHAIN_SHUFFLE_SEED";
inline constexpr std::string_view time_unit = "HOOK_CHAIN_TIME_UNIT";
inline constexpr std::string_view time_integration = "HOOK_CHAIN_TIME_INTEGRATION";
inline constexpr std::string_view time_doctest = "HOOK_CHAIN_TIME_DOCTEST";
inline constexpr std::string_view leak_timeout = "HOOK_CHAIN_LEAK_TIMEOUT";
inline constexpr std::string_view tool_timeout = "HOOK_CHAIN_TOOL_TIMEOUT";
}  // namespace setting

// -h or --help: write `text` to standard output, status 0.
struct ShowHelp {
  std::string text;
};

// A rejected command line: write "error: {message}\n" to standard error, status 101.
struct CommandLineError {
  std::string message;
};

// A bad environment setting: write a failure block for the thread `main` with this message
// (the place is the runner's own) to standard error, status 101.
struct RunnerFailure {
  std::string message;
};

// A command line to act on. `warning`, when present, goes to standard error as it is (it has
// no line break) before anything else is written.
struct ParsedCommandLine {
  RunOptions options;
  std::optional<std::string> warning;
};

using CommandLineOutcome = std::variant<ShowHelp, CommandLineError, RunnerFailure, ParsedCommandLine>;

// Scans and validates the process's arguments (the program's name first; the list may be
// empty) and reads the settings that they call for.
CommandLineOutcome parse_command_line(std::span<const std::string> arguments, const EnvLookup& env);

// The number of worker threads for a run: --test-threads, else HOOK_CHAIN_TEST_THREADS, else
// `logical_processors` (1 when that is 0). Not for help or listing.
// The limits of tool runs from their two settings (milliseconds): the grace for output held
// open after the tool exits (default 1000, 0 allowed) and the optional time limit (positive).
std::variant<ToolRunLimits, RunnerFailure> decide_tool_run_limits(const EnvLookup& env);

std::variant<unsigned, RunnerFailure> decide_thread_count(const RunOptions& options, const EnvLookup& env,
                                                          unsigned logical_processors);

// Whether the pretty and terse reports colour their words.
bool decide_color(const RunOptions& options, bool stdout_is_terminal);

// Whether each case's printing is captured. The capture setting is already folded into
// `no_capture` by parse_command_line.
inline bool capture_output(const RunOptions& options) { return !options.no_capture; }

}  // namespace hc::runner
