// The runner's options as data: the scan looks names up here, the duplicate check walks it in
// order, and the help prints it. Adding an option means adding a row (and its effect in the
// command line's validation).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace hc::runner {

// One id per row, in the table's order.
enum class OptionId : std::size_t {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_expected_failures,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  nocapture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  unstable,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
};

inline constexpr std::size_t option_count = static_cast<std::size_t>(OptionId::shuffle_seed) + 1;

enum class Arity { flag, value, repeated_value };

struct OptionSpec {
  OptionId id;
  char letter;            // '\0' when there is no short form
  std::string_view name;  // empty when there is no long form
  Arity arity;
  std::string_view hint;  // what the help shows for the value
  bool listed;            // shown in the help
  // As the help prints it before wrapping: each line break starts a new paragraph.
  std::string_view description;

  bool takes_value() const { return arity != Arity::flag; }
  // The name that messages use: the long name when there is one.
  std::string display_name() const { return name.empty() ? std::string(1, letter) : std::string(name); }
};

namespace option_rows {

constexpr OptionSpec flag(OptionId id, char letter, std::string_view name, std::string_view description) {
  return {id, letter, name, Arity::flag, {}, true, description};
}
constexpr OptionSpec value(OptionId id, char letter, std::string_view name, std::string_view hint,
                           std::string_view description) {
  return {id, letter, name, Arity::value, hint, true, description};
}

}  // namespace option_rows

// In the order of the help, which is also the order of the duplicate check.
inline constexpr std::array<OptionSpec, option_count> option_table = [] {
  using namespace option_rows;
  using enum OptionId;
  std::array<OptionSpec, option_count> rows{{
      flag(include_ignored, '\0', "include-ignored", "Run ignored and not ignored tests"),
      flag(ignored, '\0', "ignored", "Run only ignored tests"),
      // For command-line compatibility only: cases always run in this process.
      flag(force_run_in_process, '\0', "force-run-in-process",
           "Force tests to run inside the runner's own process"),
      flag(exclude_expected_failures, '\0', "exclude-expected-failures",
           "Exclude tests that are marked as expecting a failure"),
      flag(test, '\0', "test", "Run tests and not benchmarks"),
      flag(bench, '\0', "bench", "Run benchmarks instead of tests"),
      flag(list, '\0', "list", "List all tests and benchmarks"),
      flag(fail_fast, '\0', "fail-fast", "Don't start new tests after the first failure"),
      flag(help, 'h', "help", "Display this message"),
      value(logfile, '\0', "logfile", "PATH", "Write logs to the specified file (deprecated)"),
      flag(no_capture, '\0', "no-capture",
           "don't capture stdout/stderr of each task, allow printing directly"),
      // An older spelling, still accepted but no longer advertised.
      {nocapture, '\0', "nocapture", Arity::flag, {}, false, {}},
      value(test_threads, '\0', "test-threads", "n_threads",
            "Number of threads used for running tests in parallel"),
      {skip, '\0', "skip", Arity::repeated_value, "FILTER", true,
       "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
      flag(quiet, 'q', "quiet",
           "Display one character per test instead of one line. Alias to --format=terse"),
      flag(exact, '\0', "exact", "Exactly match filters rather than by substring"),
      value(color, '\0', "color", "auto|always|never",
            "Configure coloring of output:\n"
            "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
            "always = always colorize output;\n"
            "never  = never colorize output;"),
      // The help takes its hint and one line per form from the report form table.
      value(format, '\0', "format", {}, "Configure formatting of output:"),
      flag(show_output, '\0', "show-output", "Show captured stdout of successful tests"),
      value(unstable, 'Z', "", "unstable-options",
            "Enable experimental options; accepted only on development builds (with "
            "HOOK_CHAIN_DEV_BUILD set):\n"
            "unstable-options = accept the options and formats marked experimental"),
      flag(report_time, '\0', "report-time",
           "Show the run time of each test.\n"
           "Its warn and critical times come from HOOK_CHAIN_TIME_UNIT, "
           "HOOK_CHAIN_TIME_INTEGRATION and HOOK_CHAIN_TIME_DOCTEST, each two whole numbers "
           "of milliseconds separated by a comma, warn time first (for example 500,1000).\n"
           "Not available for --format=terse."),
      flag(ensure_time, '\0', "ensure-time",
           "Count a test that reaches its critical time as failed.\n"
           "The critical times come from the same settings as for --report-time "
           "(HOOK_CHAIN_TIME_UNIT, HOOK_CHAIN_TIME_INTEGRATION, HOOK_CHAIN_TIME_DOCTEST: "
           "warn,critical in milliseconds)."),
      flag(shuffle, '\0', "shuffle", "Run tests in random order"),
      value(shuffle_seed, '\0', "shuffle-seed", "SEED",
            "Run tests in random order; seed the random number generator with SEED"),
  }};
  return rows;
}();

constexpr const OptionSpec& option(OptionId id) { return option_table[static_cast<std::size_t>(id)]; }

// The rows and the ids must agree, since ids index the table.
static_assert([] {
  for (std::size_t i = 0; i < option_count; ++i) {
    if (static_cast<std::size_t>(option_table[i].id) != i) return false;
  }
  return true;
}());

}  // namespace hc::runner
