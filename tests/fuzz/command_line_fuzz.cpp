// Feeds arbitrary argument lists and settings to the command line and checks what any outcome
// must satisfy. The input is split at NUL bytes; a piece that starts with byte 1 is a setting
// (its next byte picks which one, the rest is the value), every other piece is an argument,
// the program's name first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/cli/command_line.hpp"
#include "runner/cli/selection.hpp"

namespace {

using namespace hc::case_api;
using namespace hc::runner;

// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
// that define NDEBUG.
void require(bool condition) {
  if (!condition) std::abort();
}

CaseSpec case_named(std::string_view name, bool ignore, ExpectsFailure::Mode expects) {
  CaseSpec case_spec;
  case_spec.name = name;
  case_spec.ignore = ignore;
  case_spec.expects_failure.mode = expects;
  return case_spec;
}

// The names overlap, since "alpha_beta" contains both "alpha" and "beta", so one filter can match
// several cases. Two are ignored and two expect a failure, which gives the options something to
// separate.
const CaseSpec registry[] = {
    case_named("alpha", false, ExpectsFailure::Mode::no),
    case_named("alpha_beta", true, ExpectsFailure::Mode::no),
    case_named("beta", false, ExpectsFailure::Mode::yes),
    case_named("gamma", true, ExpectsFailure::Mode::yes_with_text),
};

// argument_count leaves out the program's name. The checks hold for whatever was parsed, so they
// state relations between options and not particular values.
void check_options(const ParsedCommandLine& parsed, std::size_t argument_count, const EnvLookup& env) {
  const RunOptions& options = parsed.options;
  require(!options.test_threads || *options.test_threads > 0);
  require(options.filters.size() + options.skip.size() <= argument_count);
  require(parsed.warning.has_value() == options.logfile.has_value());
  if (!options.allow_unstable) {
    require(!options.force_run_in_process && !options.exclude_expected_failures && !options.fail_fast);
    require(!options.time_options && !options.shuffle && !options.shuffle_seed);
    require(options.format == Format::pretty || options.format == Format::terse);
  }
  if (options.time_options) {
    for (const TimeThreshold& threshold :
         {options.time_options->unit, options.time_options->integration, options.time_options->doctest}) {
      require(threshold.warn <= threshold.critical);
    }
  }

  // An error is an accepted outcome here; only a thread count of zero is not.
  const auto threads = decide_thread_count(options, env, 4);
  if (threads.ok()) require(threads.value() > 0);

  const Selection selection = select_cases(registry, options);
  // Selected and filtered cases must add up to the whole registry, so none is lost or counted
  // twice.
  require(selection.cases.size() + selection.filtered_out == std::size(registry));
  for (std::size_t i = 0; i < selection.cases.size(); ++i) {
    // The comparison is strict, so a repeated case fails as well as a wrong order.
    require(i == 0 || selection.cases[i - 1].case_spec < selection.cases[i].case_spec);
    require(!selection.cases[i].ignore || options.run_ignored == RunIgnored::No);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  std::map<std::string, std::string, std::less<>> settings;
  // The bound includes the end of the input, so a final NUL still yields a last empty piece: "a"
  // and NUL give the arguments "a" and "".
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (piece.size() >= 2 && piece.front() == '\x01') {
      // Read as unsigned, so bytes from 0x80 up cannot give a negative index, and the remainder
      // maps every byte to an existing setting. A later piece for the same setting replaces the
      // earlier value.
      const auto index = static_cast<unsigned char>(piece[1]) % kSettings.size();
      settings[std::string(kSettings[index].name)] = std::string(piece.substr(2));
    } else if (!input.empty()) {
      arguments.emplace_back(piece);
    }
    start = end + 1;
  }
  const EnvLookup env = [&settings](std::string_view name) -> std::optional<std::string> {
    const auto found = settings.find(name);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  };

  const CommandLineOutcome outcome = parse_command_line(arguments, env);
  // The second parse must agree with the first. Equal indexes also make the std::get calls on it
  // below valid.
  const CommandLineOutcome again = parse_command_line(arguments, env);
  require(outcome.index() == again.index());

  if (const auto* help = std::get_if<ShowHelp>(&outcome)) {
    require(help->text.starts_with("Usage: ") && help->text.ends_with("\n"));
  } else if (const auto* error = std::get_if<CommandLineError>(&outcome)) {
    require(!error->message.empty() && error->message == std::get<CommandLineError>(again).message);
  } else if (const auto* failure = std::get_if<RunnerFailure>(&outcome)) {
    require(!failure->message.empty());
  } else {
    // std::get throws if the outcome is none of the four known kinds, which ends the run as a
    // crash.
    const auto& parsed = std::get<ParsedCommandLine>(outcome);
    require(parsed.options == std::get<ParsedCommandLine>(again).options);
    // Without the test for an empty list, 0 - 1 would wrap around to the largest size and the
    // bound on filters would check nothing.
    check_options(parsed, arguments.empty() ? 0 : arguments.size() - 1, env);
  }
  return 0;
}
