// The runner's command line and the environment settings it calls for, turned into one
// RunOptions record, and the choices made from it when a run starts (thread count, colour).
// Everything here is a pure function of its inputs: the environment comes in through a lookup
// (runner/cli/settings.hpp), so tests control it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/cli/run_options.hpp"
#include "runner/cli/settings.hpp"

namespace hc::runner {

// -h or --help: write `text` to standard output, status 0.
struct ShowHelp {
  std::string text;
};

// A rejected command line: write "error: {message}\n" to standard error, status 101.
struct CommandLineError {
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
OrFailure<std::size_t> decide_thread_count(const RunOptions& options, const EnvLookup& env,
                                           unsigned logical_processors);

// Whether the pretty and terse reports colour their words.
bool decide_color(const RunOptions& options, bool stdout_is_terminal);

// Whether each case's printing is captured. The capture setting is already folded into
// `no_capture` by parse_command_line.
inline bool capture_output(const RunOptions& options) { return !options.no_capture; }

}  // namespace hc::runner
