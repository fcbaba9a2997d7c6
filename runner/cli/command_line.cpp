// The command line: a scan of the arguments against the option table, then validation in a
// fixed order, each step reading only the settings it needs.
#include "runner/cli/command_line.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"
#include "runner/cli/help_text.hpp"
#include "runner/cli/number_text.hpp"
#include "runner/cli/option_table.hpp"
#include "runner/report/report_forms.hpp"

namespace hc::runner {
namespace {

// Turns the argument list into one outcome in two passes. The scan knows only the option table and
// sorts the words into a list of values per option and a list of free words. Validation then runs
// a fixed list of steps over that scan, which stays unchanged, and the steps share one RunOptions
// that they fill in. The `-Z` step has to come before the steps that look at `allow_unstable`,
// because it sets it. The first step to return an outcome ends the work. The two deciding
// functions at the end take finished options and settle what also depends on the machine or the
// terminal.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// The bound for --test-threads, whose number is later cast to std::size_t. On a 32-bit build it is
// 4294967295, far below `u64_max`, so the two bounds are not interchangeable.
constexpr std::uint64_t size_max = std::numeric_limits<std::size_t>::max();

// ---- scan

struct Scan {
  // Indexed by the numeric value of OptionId, so every id must stay below `option_count`. A flag
  // is recorded as an empty string: the length of the list, not the text in it, tells whether an
  // option was given.
  std::array<std::vector<std::string>, option_count> values;  // one entry per occurrence
  std::vector<std::string> free;

  bool given(OptionId id) const { return !values[static_cast<std::size_t>(id)].empty(); }
  // The value of a single-use option, or nullptr when it was not given.
  const std::string* value(OptionId id) const {
    const auto& given_values = values[static_cast<std::size_t>(id)];
    // The pointer leads into this Scan and is good only while the Scan lives unchanged. A second
    // occurrence of a single-use option has already been refused by scan_arguments, so the last
    // entry is the only one.
    return given_values.empty() ? nullptr : &given_values.back();
  }
};

// Length in bytes of the first character: a whole UTF-8 sequence when it is one, so that an
// unknown letter is reported whole; a single byte otherwise.
std::size_t first_char_length(std::string_view text) {
  // `text` must not be empty. find_name tests for that first, and the cluster loop calls only
  // while bytes remain.
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  // Bytes that can start no well-formed sequence (0x80 to 0xC1, and above 0xF4) match none of the
  // ranges and keep length 1.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  // The lead byte only promises a length. The bytes C3 A9 give 2, while C3 at the end of the text,
  // or before a plain letter, gives 1.
  if (length > text.size() || !platform::is_valid_utf8(text.substr(0, length))) return 1;
  return length;
}

const OptionSpec* find_letter(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  for (const OptionSpec& option_spec : option_table) {
    // '\0' marks an option without a letter. Without the first test, a zero byte in an argument
    // would match such an option.
    if (option_spec.letter != '\0' && option_spec.letter == letter.front()) return &option_spec;
  }
  return nullptr;
}

const OptionSpec* find_name(std::string_view name) {
  if (name.empty()) return nullptr;
  // A name of one character is looked up only as a letter, so a one-character `name` in the table
  // would not be found here. A single character of several bytes also takes this path and is
  // refused by the size test in find_letter.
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

// Walks the arguments once and returns at the first word it cannot accept. An option that takes
// its value from the next argument advances `i` itself, so that argument is not scanned again.
std::variant<Scan, CommandLineError> scan_arguments(std::span<const std::string> arguments) {
  Scan scan;
  const auto record = [&scan](const OptionSpec& option_spec, std::string value) {
    scan.values[static_cast<std::size_t>(option_spec.id)].push_back(std::move(value));
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_next = i + 1 < arguments.size();
    // An empty argument and a lone "-" are free words, not options.
    if (options_ended || argument.size() < 2 || argument.front() != '-') {
      scan.free.push_back(argument);
    } else if (argument == "--") {
      // The first "--" is dropped. A later one meets `options_ended` above and becomes a free
      // word.
      options_ended = true;
    } else if (argument[1] == '-') {
      const std::string_view body = std::string_view(argument).substr(2);
      const std::size_t equals = body.find('=');
      // Only the first '=' splits: `--skip=a=b` has the name "skip" and the value "a=b". Without
      // '=', `equals` is npos and substr takes the whole body.
      const std::string_view name = body.substr(0, equals);
      const OptionSpec* option_spec = find_name(name);
      if (option_spec == nullptr) return unrecognized(name);
      if (!option_spec->takes_value()) {
        // The '=' alone is enough to refuse a flag, even with nothing after it, as in `--list=`.
        if (equals != std::string_view::npos) {
          return CommandLineError{"Option '" + std::string(name) + "' does not take an argument"};
        }
        record(*option_spec, {});
      } else if (equals != std::string_view::npos) {
        record(*option_spec, std::string(body.substr(equals + 1)));
      } else if (has_next) {
        // The next argument is taken whatever it looks like: in `--skip --list` the value is
        // "--list", and a "--" taken this way does not end the options.
        record(*option_spec, arguments[++i]);
      } else {
        return value_missing(name);
      }
    } else {
      const std::string_view cluster = std::string_view(argument).substr(1);
      for (std::size_t at = 0; at < cluster.size();) {
        const std::string_view letter = cluster.substr(at, first_char_length(cluster.substr(at)));
        // Moved on before the lookup, so that below `at` is where the rest of the cluster starts.
        // first_char_length returns at least 1, so the loop always advances.
        at += letter.size();
        const OptionSpec* option_spec = find_letter(letter);
        if (option_spec == nullptr) return unrecognized(letter);
        if (!option_spec->takes_value()) {
          record(*option_spec, {});
        } else if (at < cluster.size()) {
          // The rest of the cluster is the value, with no '=' treatment: `-Zunstable-options`
          // gives "unstable-options", but `-Z=x` gives "=x".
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
  // Counted only after the whole scan, so an unknown option anywhere on the line is reported
  // before a repeated one. A letter and its long name share an id and count together. Of several
  // repeated options, the first in table order is named.
  for (const OptionSpec& option_spec : option_table) {
    if (option_spec.arity != Arity::repeated_value &&
        scan.values[static_cast<std::size_t>(option_spec.id)].size() > 1) {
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

// What the steps of validation read, and the options they fill in.
struct Validation {
  // Both references and the view belong to the caller of validate and must outlive the steps.
  // `options` is the part that steps change, and what one step writes the later ones can read.
  const Scan& scan;
  std::string_view program;
  const EnvLookup& env;
  RunOptions options;
};

// One step: what ends the command line here (help, an error, a runner failure), or nullopt to go
// on to the next.
using Step = std::optional<CommandLineOutcome>;

Step help_step(Validation& v) {
  // Being first, this outweighs wrong values elsewhere: `--help --test-threads=x` shows the help.
  // Faults found by the scan, such as an unknown option, still win, since validation is then never
  // reached.
  if (v.scan.given(OptionId::help)) return ShowHelp{help_text(v.program)};
  return std::nullopt;
}

Step unstable_step(Validation& v) {
  if (const std::string* value = v.scan.value(OptionId::unstable)) {
    // Asked before the value is looked at, so outside a development build a misspelt value gets
    // this message and not the one below.
    if (!dev_build_setting(v.env)) {
      return CommandLineError{"the option `-Z` is only accepted on a development build (with " +
                              std::string(setting_name(Setting::dev_build)) + " set)"};
    }
    if (*value != "unstable-options") return CommandLineError{"Unrecognized option to `Z`"};
    v.options.allow_unstable = true;
  }
  return std::nullopt;
}

Step unstable_flags_step(Validation& v) {
  using enum OptionId;
  if (!v.options.allow_unstable) {
    // The order of this list, not of the command line, picks the option that is named: with
    // `fail_fast` and `force_run_in_process` both given, the second is reported.
    for (const OptionId id :
         {force_run_in_process, exclude_expected_failures, fail_fast, report_time, ensure_time}) {
      if (v.scan.given(id)) return needs_unstable(id);
    }
  }
  v.options.force_run_in_process = v.scan.given(force_run_in_process);
  v.options.exclude_expected_failures = v.scan.given(exclude_expected_failures);
  v.options.fail_fast = v.scan.given(fail_fast);
  return std::nullopt;
}

Step time_step(Validation& v) {
  using enum OptionId;
  // The thresholds are read only when one of the two flags asks for them, so a malformed threshold
  // setting cannot stop a run without them.
  if (!v.scan.given(report_time) && !v.scan.given(ensure_time)) return std::nullopt;
  TimeOptions time;
  time.report_time = v.scan.given(report_time);
  time.ensure_time = v.scan.given(ensure_time);
  const std::pair<Setting, TimeThreshold*> thresholds[] = {{Setting::time_unit, &time.unit},
                                                           {Setting::time_integration, &time.integration},
                                                           {Setting::time_doctest, &time.doctest}};
  for (const auto& [id, threshold] : thresholds) {
    auto read = time_threshold_setting(v.env, id, *threshold);
    if (!read) return read.failure();
    *threshold = read.value();
  }
  // Stored only once all three thresholds were read, so `time_options` is never left half filled.
  v.options.time_options = time;
  return std::nullopt;
}

Step shuffle_step(Validation& v) {
  if (v.scan.given(OptionId::shuffle)) {
    if (!v.options.allow_unstable) return needs_unstable(OptionId::shuffle);
    v.options.shuffle = true;
  } else if (v.options.allow_unstable) {
    // The setting is consulted only without the flag and with unstable options allowed. Otherwise
    // it is passed over silently, whereas the flag without `-Z` is an error.
    v.options.shuffle = shuffle_setting(v.env);
  }
  return std::nullopt;
}

Step shuffle_seed_step(Validation& v) {
  if (const std::string* value = v.scan.value(OptionId::shuffle_seed)) {
    if (!v.options.allow_unstable) return needs_unstable(OptionId::shuffle_seed);
    const Number seed = parse_number(*value, u64_max);
    if (!seed.ok()) {
      return CommandLineError{
          "argument for --shuffle-seed must be a number (error: " + std::string(seed.error) + ")"};
    }
    v.options.shuffle_seed = seed.value;
  } else if (v.options.allow_unstable) {
    auto seed = shuffle_seed_setting(v.env);
    // A bad setting ends the command line with the failure that its reader made, not with a
    // CommandLineError as a bad argument does.
    if (!seed) return seed.failure();
    v.options.shuffle_seed = seed.value();
  }
  return std::nullopt;
}

Step ignored_step(Validation& v) {
  using enum OptionId;
  if (v.scan.given(include_ignored) && v.scan.given(ignored)) {
    return CommandLineError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (v.scan.given(include_ignored)) v.options.run_ignored = RunIgnored::Yes;
  if (v.scan.given(ignored)) v.options.run_ignored = RunIgnored::Only;
  return std::nullopt;
}

Step test_threads_step(Validation& v) {
  if (const std::string* value = v.scan.value(OptionId::test_threads)) {
    const Number threads = parse_number(*value, size_max);
    if (!threads.ok()) {
      return CommandLineError{
          "argument for --test-threads must be a number > 0 (error: " + std::string(threads.error) + ")"};
    }
    // Zero parses as a number, so it needs a test of its own, and only after ok() is the value
    // worth reading.
    if (threads.value == 0) return CommandLineError{"argument for --test-threads must not be 0"};
    // The cast loses nothing, because parse_number was given `size_max` as its limit. The matching
    // environment setting is left to decide_thread_count, so it is not read here.
    v.options.test_threads = static_cast<std::size_t>(threads.value);
  }
  return std::nullopt;
}

Step color_step(Validation& v) {
  if (const std::string* value = v.scan.value(OptionId::color)) {
    if (*value == "auto")
      v.options.color = ColorChoice::auto_;
    else if (*value == "always")
      v.options.color = ColorChoice::always;
    else if (*value == "never")
      v.options.color = ColorChoice::never;
    else
      return CommandLineError{"argument for --color must be auto, always, or never (was " + *value + ")"};
  }
  return std::nullopt;
}

Step format_step(Validation& v) {
  if (const std::string* value = v.scan.value(OptionId::format)) {
    const ReportForm* form = find_report_form(*value);
    if (form == nullptr) {
      return CommandLineError{"argument for --format must be " + report_form_names(", ", " or ") + " (was " +
                              *value + ")"};
    }
    if (form->needs_unstable && !v.options.allow_unstable) {
      return CommandLineError{"the format `" + *value +
                              "` is only accepted with `-Z unstable-options` on a development build"};
    }
    v.options.format = form->format;
  } else if (v.scan.given(OptionId::quiet)) {
    // --quiet counts only without --format; an explicit format wins over it.
    v.options.format = Format::terse;
  }
  return std::nullopt;
}

// The options that cannot be wrong, and the capture setting.
Step plain_step(Validation& v) {
  using enum OptionId;
  v.options.list = v.scan.given(list);
  v.options.filters = v.scan.free;
  v.options.exact = v.scan.given(exact);
  v.options.skip = v.scan.values[static_cast<std::size_t>(skip)];
  v.options.bench = v.scan.given(bench);
  // --bench alone turns the tests off; --bench with --test runs both. Without --bench the tests
  // run whether or not --test is given.
  v.options.run_tests = !v.options.bench || v.scan.given(test);
  v.options.show_output = v.scan.given(show_output);
  // Either spelling of the flag settles it, and the setting is then not read, because || stops at
  // the first true operand.
  v.options.no_capture = v.scan.given(no_capture) || v.scan.given(nocapture) || no_capture_setting(v.env);
  return std::nullopt;
}

// The steps in the order they run, which is a contract: it decides which of two faults is
// reported, and which settings are read at all (help reads none; a bad seed is not read when
// the time thresholds already failed).
constexpr Step (*validation_steps[])(Validation&) = {
    help_step,    unstable_step,     unstable_flags_step, time_step,   shuffle_step, shuffle_seed_step,
    ignored_step, test_threads_step, color_step,          format_step, plain_step,
};

CommandLineOutcome validate(const Scan& scan, std::string_view program, const EnvLookup& env) {
  Validation v{scan, program, env, RunOptions{}};
  for (const auto step : validation_steps) {
    if (Step end = step(v)) return *std::move(end);
  }
  ParsedCommandLine parsed{std::move(v.options), std::nullopt};
  // Handled after the steps, so the warning accompanies only a command line that was accepted.
  // `v.options` has been moved from by now, but the scan is untouched.
  if (const std::string* value = scan.value(OptionId::logfile)) {
    parsed.options.logfile = *value;
    parsed.warning = "warning: `--logfile` is deprecated";
  }
  return parsed;
}

}  // namespace

CommandLineOutcome parse_command_line(std::span<const std::string> arguments, const EnvLookup& env) {
  const std::string_view program =
      arguments.empty() ? std::string_view("...") : std::string_view(arguments.front());
  // subspan(1) needs at least one element, so an empty list is passed on as it is and yields no
  // options and no filters.
  auto scanned = scan_arguments(arguments.empty() ? arguments : arguments.subspan(1));
  if (auto* error = std::get_if<CommandLineError>(&scanned)) return std::move(*error);
  return validate(std::get<Scan>(scanned), program, env);
}

OrFailure<std::size_t> decide_thread_count(const RunOptions& options, const EnvLookup& env,
                                           unsigned logical_processors) {
  // Returning here leaves the environment unread, so a bad thread setting does no harm when
  // --test-threads is given.
  if (options.test_threads) return *options.test_threads;
  auto setting = test_threads_setting(env);
  if (!setting) return setting.failure();
  if (const std::optional<std::size_t> threads = setting.value()) return *threads;
  return logical_processors == 0 ? std::size_t{1} : std::size_t{logical_processors};
}

bool decide_color(const RunOptions& options, bool stdout_is_terminal) {
  switch (options.color) {
    case ColorChoice::always: return true;
    case ColorChoice::never: return false;
    case ColorChoice::auto_: break;
  }
  // With `auto_`, a terminal is not enough: uncaptured output turns colour off too. `always` and
  // `never` look at neither.
  return capture_output(options) && stdout_is_terminal;
}

}  // namespace hc::runner
