// The command line: a scan of the arguments against the option table, then validation in a
// fixed order, each step reading only the settings it needs.
#include "runner/cli/command_line.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"
#include "runner/cli/help_text.hpp"
#include "runner/cli/number_text.hpp"
#include "runner/cli/option_table.hpp"
#include "runner/report/report_forms.hpp"

namespace hc::runner {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t size_max = std::numeric_limits<std::size_t>::max();

// ---- scan

struct Scan {
  std::array<std::vector<std::string>, option_count> values;  // one entry per occurrence
  std::vector<std::string> free;

  bool given(OptionId id) const { return !values[static_cast<std::size_t>(id)].empty(); }
  // The value of a single-use option, or nullptr when it was not given.
  const std::string* value(OptionId id) const {
    const auto& given_values = values[static_cast<std::size_t>(id)];
    return given_values.empty() ? nullptr : &given_values.back();
  }
};

// Length in bytes of the first character: a whole UTF-8 sequence when it is one, so that an
// unknown letter is reported whole; a single byte otherwise.
std::size_t first_char_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (length > text.size() || !platform::is_valid_utf8(text.substr(0, length))) return 1;
  return length;
}

const OptionSpec* find_letter(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  for (const OptionSpec& option_spec : option_table) {
    if (option_spec.letter != '\0' && option_spec.letter == letter.front()) return &option_spec;
  }
  return nullptr;
}

const OptionSpec* find_name(std::string_view name) {
  if (name.empty()) return nullptr;
  if (first_char_length(name) == name.size()) return find_letter(name);  // `--h` is `-h`
  for (const OptionSpec& option_spec : option_table) {
    if (option_spec.name == name) return &option_spec;
  }
  return nullptr;
}

CommandLineError unrecognized(std::string_view name) {
  return {"Unrecognized option: '" + std::string(name) + "'"};
}
CommandLineError value_missing(std::string_view name) {
  return {"Argument to option '" + std::string(name) + "' missing"};
}

std::variant<Scan, CommandLineError> scan_arguments(std::span<const std::string> arguments) {
  Scan scan;
  const auto record = [&scan](const OptionSpec& option_spec, std::string value) {
    scan.values[static_cast<std::size_t>(option_spec.id)].push_back(std::move(value));
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_next = i + 1 < arguments.size();
    if (options_ended || argument.size() < 2 || argument.front() != '-') {
      scan.free.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const OptionSpec* option_spec = find_name(name);
      if (option_spec == nullptr) return unrecognized(name);
      if (!option_spec->takes_value()) {
        if (equals != std::string_view::npos) {
          return CommandLineError{"Option '" + std::string(name) + "' does not take an argument"};
        }
        record(*option_spec, {});
      } else if (equals != std::string_view::npos) {
        record(*option_spec, std::string(body.substr(equals + 1)));
      } else if (has_next) {
        record(*option_spec, arguments[++i]);
      } else {
        return value_missing(name);
      }
    } else {
      const std::string_view cluster = std::string_view(argument).substr(1);
      for (std::size_t at = 0; at < cluster.size();) {
        const std::string_view letter = cluster.substr(at, first_char_length(cluster.substr(at)));
        at += letter.size();
        const OptionSpec* option_spec = find_letter(letter);
        if (option_spec == nullptr) return unrecognized(letter);
        if (!option_spec->takes_value()) {
          record(*option_spec, {});
        } else if (at < cluster.size()) {
          record(*option_spec, std::string(cluster.substr(at)));
          at = cluster.size();
        } else if (has_next) {
          record(*option_spec, arguments[++i]);
        } else {
          return value_missing(letter);
        }
      }
    }
  }
  for (const OptionSpec& option_spec : option_table) {
    if (option_spec.arity != Arity::repeated_value && scan.values[static_cast<std::size_t>(option_spec.id)].size() > 1) {
      return CommandLineError{"Option '" + option_spec.display_name() + "' given more than once"};
    }
  }
  return scan;
}

// ---- validation

CommandLineError needs_unstable(OptionId id) {
  return {"the option `--" + std::string(option(id).name) +
          "` is only accepted with `-Z unstable-options` on a development build"};
}

CommandLineOutcome validate(const Scan& scan, std::string_view program, const EnvLookup& env) {
  using enum OptionId;
  if (scan.given(help)) return ShowHelp{help_text(program)};

  RunOptions options;
  if (const std::string* value = scan.value(unstable)) {
    if (!dev_build_setting(env)) {
      return CommandLineError{"the option `-Z` is only accepted on a development build (with " +
                              std::string(setting_name(Setting::dev_build)) + " set)"};
    }
    if (*value != "unstable-options") return CommandLineError{"Unrecognized option to `Z`"};
    options.allow_unstable = true;
  }

  if (!options.allow_unstable) {
    for (const OptionId id :
         {force_run_in_process, exclude_expected_failures, fail_fast, report_time, ensure_time}) {
      if (scan.given(id)) return needs_unstable(id);
    }
  }
  options.force_run_in_process = scan.given(force_run_in_process);
  options.exclude_expected_failures = scan.given(exclude_expected_failures);
  options.fail_fast = scan.given(fail_fast);

  if (scan.given(report_time) || scan.given(ensure_time)) {
    TimeOptions time;
    time.report_time = scan.given(report_time);
    time.ensure_time = scan.given(ensure_time);
    const std::pair<Setting, TimeThreshold*> thresholds[] = {{Setting::time_unit, &time.unit},
                                                             {Setting::time_integration, &time.integration},
                                                             {Setting::time_doctest, &time.doctest}};
    for (const auto& [id, threshold] : thresholds) {
      if (auto failure = time_threshold_setting(env, id, *threshold)) return *std::move(failure);
    }
    options.time_options = time;
  }

  if (scan.given(shuffle)) {
    if (!options.allow_unstable) return needs_unstable(shuffle);
    options.shuffle = true;
  } else if (options.allow_unstable) {
    options.shuffle = shuffle_setting(env);
  }

  if (const std::string* value = scan.value(shuffle_seed)) {
    if (!options.allow_unstable) return needs_unstable(shuffle_seed);
    const Number seed = parse_number(*value, u64_max);
    if (!seed.ok()) {
      return CommandLineError{
          "argument for --shuffle-seed must be a number (error: " + std::string(seed.error) + ")"};
    }
    options.shuffle_seed = seed.value;
  } else if (options.allow_unstable) {
    auto seed = shuffle_seed_setting(env);
    if (auto* failure = std::get_if<RunnerFailure>(&seed)) return std::move(*failure);
    options.shuffle_seed = std::get<std::optional<std::uint64_t>>(seed);
  }

  if (scan.given(include_ignored) && scan.given(ignored)) {
    return CommandLineError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (scan.given(include_ignored)) options.run_ignored = RunIgnored::Yes;
  if (scan.given(ignored)) options.run_ignored = RunIgnored::Only;

  if (const std::string* value = scan.value(test_threads)) {
    const Number threads = parse_number(*value, size_max);
    if (!threads.ok()) {
      return CommandLineError{
          "argument for --test-threads must be a number > 0 (error: " + std::string(threads.error) + ")"};
    }
    if (threads.value == 0) return CommandLineError{"argument for --test-threads must not be 0"};
    options.test_threads = static_cast<std::size_t>(threads.value);
  }

  if (const std::string* value = scan.value(color)) {
    if (*value == "auto")
      options.color = ColorChoice::auto_;
    else if (*value == "always")
      options.color = ColorChoice::always;
    else if (*value == "never")
      options.color = ColorChoice::never;
    else
      return CommandLineError{"argument for --color must be auto, always, or never (was " + *value + ")"};
  }

  if (const std::string* value = scan.value(format)) {
    const ReportForm* form = find_report_form(*value);
    if (form == nullptr) {
      return CommandLineError{"argument for --format must be " + report_form_names(", ", " or ") + " (was " +
                              *value + ")"};
    }
    if (form->needs_unstable && !options.allow_unstable) {
      return CommandLineError{"the format `" + *value +
                              "` is only accepted with `-Z unstable-options` on a development build"};
    }
    options.format = form->format;
  } else if (scan.given(quiet)) {
    options.format = Format::terse;
  }

  options.list = scan.given(list);
  options.filters = scan.free;
  options.exact = scan.given(exact);
  options.skip = scan.values[static_cast<std::size_t>(skip)];
  options.bench = scan.given(bench);
  options.run_tests = !options.bench || scan.given(test);
  options.show_output = scan.given(show_output);
  options.no_capture =
      scan.given(no_capture) || scan.given(nocapture) || no_capture_setting(env);

  ParsedCommandLine parsed{std::move(options), std::nullopt};
  if (const std::string* value = scan.value(logfile)) {
    parsed.options.logfile = *value;
    parsed.warning = "warning: `--logfile` is deprecated";
  }
  return parsed;
}

}  // namespace

CommandLineOutcome parse_command_line(std::span<const std::string> arguments, const EnvLookup& env) {
  const std::string_view program =
      arguments.empty() ? std::string_view("...") : std::string_view(arguments.front());
  auto scanned = scan_arguments(arguments.empty() ? arguments : arguments.subspan(1));
  if (auto* error = std::get_if<CommandLineError>(&scanned)) return std::move(*error);
  return validate(std::get<Scan>(scanned), program, env);
}

std::variant<std::size_t, RunnerFailure> decide_thread_count(const RunOptions& options, const EnvLookup& env,
                                                             unsigned logical_processors) {
  if (options.test_threads) return *options.test_threads;
  auto setting = test_threads_setting(env);
  if (auto* failure = std::get_if<RunnerFailure>(&setting)) return std::move(*failure);
  if (const std::optional<std::size_t> threads = std::get<std::optional<std::size_t>>(setting)) return *threads;
  return logical_processors == 0 ? std::size_t{1} : std::size_t{logical_processors};
}

bool decide_color(const RunOptions& options, bool stdout_is_terminal) {
  switch (options.color) {
    case ColorChoice::always:
      return true;
    case ColorChoice::never:
      return false;
    case ColorChoice::auto_:
      break;
  }
  return capture_output(options) && stdout_is_terminal;
}

}  // namespace hc::runner
