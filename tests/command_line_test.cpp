// The runner's command line: scan, validation, help, run-start choices and case selection,
// all without running anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cases/registry.hpp"
#include "runner/cli/command_line.hpp"
#include "runner/cli/help_text.hpp"
#include "runner/cli/selection.hpp"
#include "runner/cli/settings.hpp"

namespace hc::runner {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Gives the parser a map in place of the real environment, so results do not depend on the
// machine. The returned function keeps a reference to `env` and not a copy: the map has to live as
// long as the lookup is used. The loops below pass a row's own map, which outlasts the call.
EnvLookup lookup_in(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    // `std::less<>` in `Env` lets `find` take the `string_view` as it is; with the default
    // comparison a `std::string` key would have to be built first.
    const auto found = env.find(name);
    // A name missing from the map counts as not set, while one mapped to the empty text counts as
    // set. Rows depend on the difference: an empty HOOK_CHAIN_NOCAPTURE still turns capture off.
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// Written out in full: every byte of the help is part of the interface.
const std::string golden_help =
    "Usage: ./hook_chain [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Force tests to run inside the runner's own process\n"
    "        --exclude-expected-failures \n"
    "                        Exclude tests that are marked as expecting a failure\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -Z unstable-options Enable experimental options; accepted only on\n"
    "                        development builds (with HOOK_CHAIN_DEV_BUILD set):\n"
    "                        unstable-options = accept the options and formats\n"
    "                        marked experimental\n"
    "        --report-time   Show the run time of each test.\n"
    "                        Its warn and critical times come from\n"
    "                        HOOK_CHAIN_TIME_UNIT, HOOK_CHAIN_TIME_INTEGRATION and\n"
    "                        HOOK_CHAIN_TIME_DOCTEST, each two whole numbers of\n"
    "                        milliseconds separated by a comma, warn time first\n"
    "                        (for example 500,1000).\n"
    "                        Not available for --format=terse.\n"
    "        --ensure-time   Count a test that reaches its critical time as failed.\n"
    "                        The critical times come from the same settings as for\n"
    "                        --report-time (HOOK_CHAIN_TIME_UNIT,\n"
    "                        HOOK_CHAIN_TIME_INTEGRATION, HOOK_CHAIN_TIME_DOCTEST:\n"
    "                        warn,critical in milliseconds).\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    plain        Takes no arguments; passes by returning normally.\n"
    "    benchmark    Measured only with --bench; this program registers none.\n"
    "    should-fail  Passes only if it stops with a failure, optionally one whose\n"
    "                 message contains a given text.\n"
    "    ignored      Skipped unless run with --ignored or --include-ignored.\n";

// The name passed in is the one shown after `Usage: `. Help rows of the table expect this same
// text, so the parser has to be given `./hook_chain` as the program's name there.
TEST(HelpText, IsTheGoldenTextByteForByte) { EXPECT_EQ(help_text("./hook_chain"), golden_help); }

// ---- the command-line table

template <class Change>
RunOptions with(Change change) {
  // Starts from the default options each time, so a row's lambda names only the fields its command
  // line changes, and the comparison also checks that the others were left alone.
  RunOptions options;
  change(options);
  return options;
}

// An accepted command line without a warning. The rows that expect the `--logfile` warning build
// their `ParsedCommandLine` themselves.
CommandLineOutcome options(RunOptions options) { return ParsedCommandLine{std::move(options), std::nullopt}; }
// A refused argument. The message is given without the `error: ` that stands before it on standard
// error when the program prints it.
CommandLineOutcome error(std::string message) { return CommandLineError{std::move(message)}; }
// A bad environment setting, kept as a different kind of outcome from a bad argument: `same` tells
// the two apart even if their texts were equal.
CommandLineOutcome failure(std::string message) { return RunnerFailure{std::move(message)}; }
// Carries the whole golden text, so a help row also checks that the parser passed on the right
// program name.
CommandLineOutcome help() { return ShowHelp{golden_help}; }

// These constants use one another and are initialized from top to bottom within this file, so one
// that needs another has to come after it.
const RunOptions defaults;
// What `-Z unstable-options` changes when given alone: the permission and nothing else.
const RunOptions unstable = with([](RunOptions& o) { o.allow_unstable = true; });
// The value 1 has no meaning of its own. A row below shows that an empty value permits `-Z` as
// well, while one that is not valid text does not.
const Env dev{{"HOOK_CHAIN_DEV_BUILD", "1"}};
// Returns a copy of `dev` with one more setting, so the shared map stays as it is for the other
// rows. A row that needs several settings adds them in a lambda called on the spot.
Env dev_and(std::string name, std::string value) {
  Env env = dev;
  env[std::move(name)] = std::move(value);
  return env;
}
// The threshold pairs keep the defaults of `TimeOptions`; a row that sets them through the
// environment overwrites them afterwards.
TimeOptions time_with(bool report, bool ensure) {
  TimeOptions time;
  time.report_time = report;
  time.ensure_time = ensure;
  return time;
}
// One wording serves the experimental options, which are named with their dashes. The formats
// `json` and `junit` have a message of their own.
std::string unstable_only(std::string_view option) {
  return "the option `" + std::string(option) +
         "` is only accepted with `-Z unstable-options` on a development build";
}
// Expected for a bad value of `-Z` too, as in the row with `bogus`, because the development build
// is checked before the value.
const std::string z_refused =
    "the option `-Z` is only accepted on a development build (with HOOK_CHAIN_DEV_BUILD set)";

// One command line, the settings it can see and the outcome it must give. As `expected` is a
// variant, a row also fixes the kind of outcome: options, help, a refused argument or a bad
// setting.
struct Row {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  // The complete environment for the row; a setting not named here is absent, whatever the machine
  // has.
  Env env;
  CommandLineOutcome expected;
};

// Turns an outcome into text, both for failure messages and for `same`, which compares outcomes
// other than parsed options this way. The option fields are listed by hand: a field added to
// `RunOptions` must be added here too, or a row can fail with two descriptions that look alike.
std::string describe(const CommandLineOutcome& outcome) {
  // `std::visit` needs an overload for each alternative, so a new kind of outcome does not compile
  // until it has a description here. The different prefixes keep kinds with equal text apart in
  // the message.
  struct Describe {
    std::string operator()(const ShowHelp& h) const { return "help:\n" + h.text; }
    std::string operator()(const CommandLineError& e) const { return "error: " + e.message; }
    std::string operator()(const RunnerFailure& f) const { return "runner failure: " + f.message; }
    std::string operator()(const ParsedCommandLine& p) const {
      const RunOptions& o = p.options;
      std::string text = "options:";
      // Appends one pair with a space before it, so `list` switched on reads ` list=1`.
      const auto add = [&text](const char* field, const std::string& value) {
        text += std::string(" ") + field + "=" + value;
      };
      // Each item gets its own quotes so that an empty filter can be seen: the filters `-` and the
      // empty text give `['-''']`, and no filters give `[]`.
      const auto join = [](const std::vector<std::string>& items) {
        std::string joined = "[";
        for (const auto& item : items) joined += "'" + item + "'";
        return joined + "]";
      };
      add("list", std::to_string(o.list));
      add("filters", join(o.filters));
      add("exact", std::to_string(o.exact));
      add("skip", join(o.skip));
      // An enum has no text form here, so its number is shown; the same holds for the colour and
      // the format.
      add("run_ignored", std::to_string(static_cast<int>(o.run_ignored)));
      add("run_tests", std::to_string(o.run_tests));
      add("bench", std::to_string(o.bench));
      add("exclude", std::to_string(o.exclude_expected_failures));
      add("force_in_process", std::to_string(o.force_run_in_process));
      add("fail_fast", std::to_string(o.fail_fast));
      add("no_capture", std::to_string(o.no_capture));
      add("show_output", std::to_string(o.show_output));
      add("color", std::to_string(static_cast<int>(o.color)));
      add("format", std::to_string(static_cast<int>(o.format)));
      // An absent value reads `none`, which keeps it apart from any number, 0 included.
      add("test_threads", o.test_threads ? std::to_string(*o.test_threads) : "none");
      // A file called `none` would read the same as no file, but only in the message: `same`
      // compares the options themselves.
      add("logfile", o.logfile.value_or("none"));
      add("shuffle", std::to_string(o.shuffle));
      add("shuffle_seed", o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "none");
      if (o.time_options) {
        const TimeOptions& t = *o.time_options;
        // Warn time first and critical time second, the order used in the settings.
        const auto pair = [](const TimeThreshold& threshold) {
          return std::to_string(threshold.warn.count()) + "," + std::to_string(threshold.critical.count());
        };
        // The two flags stand before the pairs. The row with `--ensure-time` and three settings
        // gives ` time=0/1 unit 1,2 integration 0,0 doctest 7,7`.
        add("time", std::to_string(t.report_time) + "/" + std::to_string(t.ensure_time) + " unit " +
                        pair(t.unit) + " integration " + pair(t.integration) + " doctest " + pair(t.doctest));
      } else {
        add("time", "none");
      }
      add("allow_unstable", std::to_string(o.allow_unstable));
      add("warning", p.warning.value_or("none"));
      return text;
    }
  };
  return std::visit(Describe{}, outcome);
}

// Compares the kind first and the content second.
bool same(const CommandLineOutcome& a, const CommandLineOutcome& b) {
  // Outcomes of different kinds are unequal whatever they say. The check also makes the `std::get`
  // on `b` below valid, which would throw if `b` held another kind than `a`.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<ParsedCommandLine>(&a)) {
    const auto& y = std::get<ParsedCommandLine>(b);
    // The warning is no part of the options, so it has to be compared beside them: a line that
    // parses correctly but loses its deprecation warning is a failure.
    return x->options == y.options && x->warning == y.warning;
  }
  // The remaining kinds are told apart by their text, which `describe` includes in full.
  return describe(a) == describe(b);
}

// The table of command lines, grouped by topic. Many rows hold two mistakes on purpose and so fix
// which one is reported: `--color yes` with `--format xml` must complain about the colour, and
// `--help` with `--format=xml` must show the help. Moving a check within the parser changes what
// such rows see. Byte sequences such as \xFF and \xC0 are there because they can never be valid
// UTF-8.
std::vector<Row> rows() {
  // clang-format off
  return {
      // Free arguments and the end of options.
      {"no arguments", {}, {}, options(defaults)},
      {"one filter", {"hook_check"}, {}, options(with([](RunOptions& o) { o.filters = {"hook_check"}; }))},
      {"filters anywhere among options, in order", {"a", "--list", "b", "--exact", "c"}, {},
       options(with([](RunOptions& o) { o.filters = {"a", "b", "c"}; o.list = true; o.exact = true; }))},
      {"a lone dash and the empty text are filters", {"-", "", "--list"}, {},
       options(with([](RunOptions& o) { o.filters = {"-", ""}; o.list = true; }))},
      {"-- makes the rest free", {"--", "--list", "-q", "--"}, {},
       options(with([](RunOptions& o) { o.filters = {"--list", "-q", "--"}; }))},
      {"-- after options", {"--exact", "--", "-h"}, {},
       options(with([](RunOptions& o) { o.exact = true; o.filters = {"-h"}; }))},

      // Long options and one-letter long names.
      {"--h is -h", {"--h"}, {}, help()},
      {"--q is -q", {"--q"}, {}, options(with([](RunOptions& o) { o.format = Format::terse; }))},
      {"--Z takes the next argument", {"--Z", "unstable-options"}, dev, options(unstable)},
      {"--Z with an inline value", {"--Z=unstable-options"}, dev, options(unstable)},
      {"inline value", {"--test-threads=3"}, {}, options(with([](RunOptions& o) { o.test_threads = 3U; }))},
      {"value in the next argument", {"--test-threads", "3"}, {},
       options(with([](RunOptions& o) { o.test_threads = 3U; }))},
      {"inline value keeps later equals signs", {"--skip=a=b"}, {},
       options(with([](RunOptions& o) { o.skip = {"a=b"}; }))},
      {"value taken whatever it looks like", {"--skip", "--exact"}, {},
       options(with([](RunOptions& o) { o.skip = {"--exact"}; }))},
      {"value may be --", {"--skip", "--", "x"}, {},
       options(with([](RunOptions& o) { o.skip = {"--"}; o.filters = {"x"}; }))},
      {"skip is repeatable, in order", {"--skip", "b", "--skip=a"}, {},
       options(with([](RunOptions& o) { o.skip = {"b", "a"}; }))},
      {"nocapture is accepted", {"--nocapture"}, {}, options(with([](RunOptions& o) { o.no_capture = true; }))},
      {"both capture spellings are separate options", {"--no-capture", "--nocapture"}, {},
       options(with([](RunOptions& o) { o.no_capture = true; }))},

      // Clusters.
      {"cluster -qh is -q -h", {"-qh"}, {}, help()},
      {"value option takes the rest of its cluster", {"-Zunstable-options"}, dev, options(unstable)},
      {"value option at the end of a cluster takes the next argument", {"-qZ", "unstable-options"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.format = Format::terse; }))},
      {"the next argument is taken even when it looks like an option", {"-Z", "--list"}, dev,
       error("Unrecognized option to `Z`")},
      {"rest of a cluster includes an equals sign", {"-Z=unstable-options"}, dev, error("Unrecognized option to `Z`")},
      {"unknown letter in a cluster", {"-qx"}, {}, error("Unrecognized option: 'x'")},
      {"unknown multi-byte letter is reported whole", {"-q\xC3\xA9"}, {}, error("Unrecognized option: '\xC3\xA9'")},
      {"-- inside a cluster is not the terminator", {"-q-"}, {}, error("Unrecognized option: '-'")},

      // Scan errors.
      {"unknown long option", {"--frobnicate"}, {}, error("Unrecognized option: 'frobnicate'")},
      {"unknown long option without its inline value", {"--frobnicate=3"}, {}, error("Unrecognized option: 'frobnicate'")},
      {"unknown one-letter long name", {"--x"}, {}, error("Unrecognized option: 'x'")},
      {"empty long name", {"--=x"}, {}, error("Unrecognized option: ''")},
      {"three dashes", {"---list"}, {}, error("Unrecognized option: '-list'")},
      {"long names are case-sensitive", {"--LIST"}, {}, error("Unrecognized option: 'LIST'")},
      {"flag with an inline value", {"--list=1"}, {}, error("Option 'list' does not take an argument")},
      {"flag with an empty inline value", {"--list="}, {}, error("Option 'list' does not take an argument")},
      {"one-letter flag with an inline value", {"--h=1"}, {}, error("Option 'h' does not take an argument")},
      {"value option last", {"--test-threads"}, {}, error("Argument to option 'test-threads' missing")},
      {"value letter last", {"-Z"}, {}, error("Argument to option 'Z' missing")},
      {"value letter last in a cluster", {"-qZ"}, {}, error("Argument to option 'Z' missing")},
      {"first offending argument wins", {"--frobnicate", "--list=1"}, {}, error("Unrecognized option: 'frobnicate'")},
      {"duplicate flag", {"--list", "--list"}, {}, error("Option 'list' given more than once")},
      {"duplicate under two spellings uses the long name", {"-h", "--help"}, {}, error("Option 'help' given more than once")},
      {"duplicate in one cluster", {"-qq"}, {}, error("Option 'quiet' given more than once")},
      {"duplicate -Z", {"-Za", "-Zb"}, {}, error("Option 'Z' given more than once")},
      {"duplicate value option", {"--color=always", "--color", "never"}, {}, error("Option 'color' given more than once")},
      {"duplicate nocapture", {"--nocapture", "--nocapture"}, {}, error("Option 'nocapture' given more than once")},
      {"duplicates reported in table order", {"--list", "--list", "--test", "--test"}, {},
       error("Option 'test' given more than once")},
      {"scan errors come before duplicates", {"--list", "--list", "--frobnicate"}, {},
       error("Unrecognized option: 'frobnicate'")},

      // Help comes first of the validation.
      {"help", {"--help"}, {}, help()},
      {"help skips validation", {"--help", "--format=xml", "--test-threads", "0", "-Z", "x"}, {}, help()},
      {"help does not pass scan errors", {"--help", "--frobnicate"}, {}, error("Unrecognized option: 'frobnicate'")},

      // The unstable switch.
      {"-Z without the development build", {"-Z", "unstable-options"}, {}, error(z_refused)},
      {"-Z with a development build that is not valid text", {"-Z", "unstable-options"},
       {{"HOOK_CHAIN_DEV_BUILD", "\xFF"}}, error(z_refused)},
      {"-Z with an empty development build setting", {"-Z", "unstable-options"}, {{"HOOK_CHAIN_DEV_BUILD", ""}},
       options(unstable)},
      {"-Z refusal comes before its value", {"-Z", "bogus"}, {}, error(z_refused)},
      {"-Z with another value", {"-Z", "bogus"}, dev, error("Unrecognized option to `Z`")},

      // Experimental options need the switch, checked in a fixed order.
      {"force-run-in-process needs unstable", {"--force-run-in-process"}, {}, error(unstable_only("--force-run-in-process"))},
      {"exclusion needs unstable", {"--exclude-expected-failures"}, {}, error(unstable_only("--exclude-expected-failures"))},
      {"fail-fast needs unstable", {"--fail-fast"}, {}, error(unstable_only("--fail-fast"))},
      {"report-time needs unstable", {"--report-time"}, {}, error(unstable_only("--report-time"))},
      {"ensure-time needs unstable", {"--ensure-time"}, {}, error(unstable_only("--ensure-time"))},
      {"shuffle needs unstable", {"--shuffle"}, {}, error(unstable_only("--shuffle"))},
      {"shuffle-seed needs unstable", {"--shuffle-seed", "1"}, {}, error(unstable_only("--shuffle-seed"))},
      {"refusals in order: force-run first",
       {"--shuffle", "--ensure-time", "--report-time", "--fail-fast", "--exclude-expected-failures", "--force-run-in-process"},
       {}, error(unstable_only("--force-run-in-process"))},
      {"refusals in order: fail-fast before the time options", {"--ensure-time", "--report-time", "--fail-fast"}, {},
       error(unstable_only("--fail-fast"))},
      {"refusals in order: shuffle before shuffle-seed", {"--shuffle-seed", "x", "--shuffle"}, {},
       error(unstable_only("--shuffle"))},
      {"experimental flags with unstable", {"-Zunstable-options", "--force-run-in-process", "--exclude-expected-failures", "--fail-fast"},
       dev, options(with([](RunOptions& o) {
         // With the switch on, none of the three flags is refused; each sets its own field and
         // leaves the others alone.
         o.allow_unstable = true;
         o.force_run_in_process = true;
         o.exclude_expected_failures = true;
         o.fail_fast = true;
       }))},

      // Time thresholds.
      {"report-time with default thresholds", {"-Zunstable-options", "--report-time"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.time_options = time_with(true, false); }))},
      {"thresholds from the settings", {"-Zunstable-options", "--ensure-time"},
       [] {
         // The plus sign is accepted, so `+1` reads as 1. The three settings have different
         // values, so a pair stored under the wrong kind would show.
         Env env = dev_and("HOOK_CHAIN_TIME_UNIT", "+1,2");
         // Two edges in one value: 0 is allowed, and so is a warn time equal to the critical time.
         // Only a warn time above the critical one is refused, as the row with `2,1` shows.
         env["HOOK_CHAIN_TIME_INTEGRATION"] = "0,0";
         env["HOOK_CHAIN_TIME_DOCTEST"] = "7,7";
         return env;
       }(),
       options(with([](RunOptions& o) {
         o.allow_unstable = true;
         // `--ensure-time` alone does not switch on `report_time`; the two flags are kept
         // separately.
         TimeOptions time = time_with(false, true);
         time.unit = {std::chrono::milliseconds(1), std::chrono::milliseconds(2)};
         time.integration = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
         time.doctest = {std::chrono::milliseconds(7), std::chrono::milliseconds(7)};
         o.time_options = time;
       }))},
      {"threshold without a comma", {"-Zunstable-options", "--report-time"}, dev_and("HOOK_CHAIN_TIME_INTEGRATION", "500"),
       failure("Duration variable HOOK_CHAIN_TIME_INTEGRATION expected to have 2 numbers separated by comma, but got 500")},
      {"empty threshold", {"-Zunstable-options", "--report-time"}, dev_and("HOOK_CHAIN_TIME_DOCTEST", ""),
       failure("Duration variable HOOK_CHAIN_TIME_DOCTEST expected to have 2 numbers separated by comma, but got ")},
      {"threshold warn part not a number", {"-Zunstable-options", "--report-time"}, dev_and("HOOK_CHAIN_TIME_UNIT", " 5,6"),
       failure("Duration value in variable HOOK_CHAIN_TIME_UNIT is expected to be a number, but got  5")},
      {"threshold critical part not a number", {"-Zunstable-options", "--report-time"},
       dev_and("HOOK_CHAIN_TIME_UNIT", "5,6,7"),
       failure("Duration value in variable HOOK_CHAIN_TIME_UNIT is expected to be a number, but got 6,7")},
      {"negative threshold", {"-Zunstable-options", "--report-time"}, dev_and("HOOK_CHAIN_TIME_UNIT", "-1,5"),
       failure("Duration value in variable HOOK_CHAIN_TIME_UNIT is expected to be a number, but got -1")},
      {"thresholds up to 2^64 - 1 ms", {"-Zunstable-options", "--ensure-time"},
       [] {
         // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold, and
         // 18446744073709551615 is the largest unsigned one. The row after this one goes one
         // higher and is refused.
         Env env = dev_and("HOOK_CHAIN_TIME_UNIT", "9223372036854775808,18446744073709551615");
         // This fits easily as milliseconds but would be 10^19 as nanoseconds, past the signed
         // 64-bit range, so the value has to be kept in milliseconds.
         env["HOOK_CHAIN_TIME_INTEGRATION"] = "10000000000000,10000000000000";
         return env;
       }(),
       options(with([](RunOptions& o) {
         o.allow_unstable = true;
         TimeOptions time = time_with(false, true);
         // Written as `ThresholdMillis` because a signed 64-bit count of milliseconds could not
         // hold either number.
         time.unit = {hc::runner::ThresholdMillis(9'223'372'036'854'775'808ULL),
                      hc::runner::ThresholdMillis(18'446'744'073'709'551'615ULL)};
         time.integration = {hc::runner::ThresholdMillis(10'000'000'000'000),
                             hc::runner::ThresholdMillis(10'000'000'000'000)};
         o.time_options = time;
       }))},
      {"threshold too large", {"-Zunstable-options", "--report-time"},
       dev_and("HOOK_CHAIN_TIME_UNIT", "1,18446744073709551616"),
       failure("Duration value in variable HOOK_CHAIN_TIME_UNIT is expected to be a number, but got 18446744073709551616")},
      {"warn above critical", {"-Zunstable-options", "--report-time"}, dev_and("HOOK_CHAIN_TIME_INTEGRATION", "2,1"),
       failure("Test execution warn time should be less or equal to the critical time")},
      {"thresholds read in the order unit, integration, doctest", {"-Zunstable-options", "--report-time"},
       [] {
         // All three settings are bad, and only the one for unit may be reported: it is read first
         // and reading stops there. This row cannot show the order of the other two; the test that
         // records the settings asked for does.
         Env env = dev_and("HOOK_CHAIN_TIME_DOCTEST", "x");
         // Well formed, but with the warn time above the critical one, so it would give a
         // different message if it were read before unit.
         env["HOOK_CHAIN_TIME_INTEGRATION"] = "2,1";
         env["HOOK_CHAIN_TIME_UNIT"] = "y";
         return env;
       }(),
       failure("Duration variable HOOK_CHAIN_TIME_UNIT expected to have 2 numbers separated by comma, but got y")},
      {"thresholds ignored without the time options", {"-Zunstable-options"}, dev_and("HOOK_CHAIN_TIME_UNIT", "bad"),
       options(unstable)},
      {"time failures come before later errors", {"-Zunstable-options", "--report-time", "--test-threads", "0"},
       dev_and("HOOK_CHAIN_TIME_UNIT", "bad"),
       failure("Duration variable HOOK_CHAIN_TIME_UNIT expected to have 2 numbers separated by comma, but got bad")},

      // Shuffle and seed.
      {"shuffle with unstable", {"-Zunstable-options", "--shuffle"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle = true; }))},
      {"shuffle setting with unstable", {"-Zunstable-options"}, dev_and("HOOK_CHAIN_SHUFFLE", "yes"),
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle = true; }))},
      {"shuffle setting 0 is off", {"-Zunstable-options"}, dev_and("HOOK_CHAIN_SHUFFLE", "0"), options(unstable)},
      {"shuffle setting ignored without unstable", {}, {{"HOOK_CHAIN_SHUFFLE", "1"}}, options(defaults)},
      {"seed", {"-Zunstable-options", "--shuffle-seed", "+7"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle_seed = 7U; }))},
      {"largest seed", {"-Zunstable-options", "--shuffle-seed=18446744073709551615"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle_seed = 18446744073709551615U; }))},
      {"seed too large", {"-Zunstable-options", "--shuffle-seed=18446744073709551616"}, dev,
       error("argument for --shuffle-seed must be a number (error: number too large to fit in target type)")},
      {"seed empty", {"-Zunstable-options", "--shuffle-seed="}, dev,
       error("argument for --shuffle-seed must be a number (error: cannot parse integer from empty string)")},
      {"seed negative", {"-Zunstable-options", "--shuffle-seed", "-1"}, dev,
       error("argument for --shuffle-seed must be a number (error: invalid digit found in string)")},
      {"seed from the setting", {"-Zunstable-options"}, dev_and("HOOK_CHAIN_SHUFFLE_SEED", "42"),
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle_seed = 42U; }))},
      {"option seed wins over the setting", {"-Zunstable-options", "--shuffle-seed", "1"},
       dev_and("HOOK_CHAIN_SHUFFLE_SEED", "bad"),
       options(with([](RunOptions& o) { o.allow_unstable = true; o.shuffle_seed = 1U; }))},
      {"bad seed setting", {"-Zunstable-options"}, dev_and("HOOK_CHAIN_SHUFFLE_SEED", "4x"),
       failure("HOOK_CHAIN_SHUFFLE_SEED is `4x`, should be a number.")},
      {"seed setting ignored without unstable", {}, {{"HOOK_CHAIN_SHUFFLE_SEED", "4x"}}, options(defaults)},

      // Ignored cases.
      {"include-ignored", {"--include-ignored"}, {}, options(with([](RunOptions& o) { o.run_ignored = RunIgnored::Yes; }))},
      {"ignored", {"--ignored"}, {}, options(with([](RunOptions& o) { o.run_ignored = RunIgnored::Only; }))},
      {"include-ignored with ignored", {"--ignored", "--include-ignored", "--test-threads", "0"}, {},
       error("the options --include-ignored and --ignored are mutually exclusive")},

      // Thread count.
      {"test-threads 0", {"--test-threads", "0"}, {}, error("argument for --test-threads must not be 0")},
      {"test-threads 00", {"--test-threads", "00"}, {}, error("argument for --test-threads must not be 0")},
      {"test-threads empty", {"--test-threads="}, {},
       error("argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)")},
      {"test-threads negative", {"--test-threads", "-1"}, {},
       error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
      {"test-threads lone plus", {"--test-threads", "+"}, {},
       error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
      {"test-threads lone minus", {"--test-threads", "-"}, {},
       error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
      {"test-threads double plus", {"--test-threads", "++1"}, {},
       error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
      {"test-threads trailing space", {"--test-threads", "4 "}, {},
       error("argument for --test-threads must be a number > 0 (error: invalid digit found in string)")},
      {"test-threads past 32 bits", {"--test-threads", "4294967296"}, {},
       options(with([](RunOptions& o) { o.test_threads = std::size_t{4294967296}; }))},
      {"test-threads overflow", {"--test-threads", "18446744073709551616"}, {},
       error("argument for --test-threads must be a number > 0 (error: number too large to fit in target type)")},
      {"test-threads overflow found before a later bad digit", {"--test-threads", "99999999999999999999x"}, {},
       error("argument for --test-threads must be a number > 0 (error: number too large to fit in target type)")},
      {"test-threads largest", {"--test-threads", "+18446744073709551615"}, {},
       options(with([](RunOptions& o) { o.test_threads = std::size_t{18446744073709551615U}; }))},
      {"thread-count setting is not read while parsing", {}, {{"HOOK_CHAIN_TEST_THREADS", "x"}}, options(defaults)},

      // Colour.
      {"color always", {"--color", "always"}, {}, options(with([](RunOptions& o) { o.color = ColorChoice::always; }))},
      {"color never", {"--color=never"}, {}, options(with([](RunOptions& o) { o.color = ColorChoice::never; }))},
      {"color auto", {"--color=auto"}, {}, options(defaults)},
      {"bad color", {"--color", "yes", "--format", "xml"}, {},
       error("argument for --color must be auto, always, or never (was yes)")},
      {"empty color", {"--color="}, {}, error("argument for --color must be auto, always, or never (was )")},

      // Format.
      {"quiet gives terse", {"-q"}, {}, options(with([](RunOptions& o) { o.format = Format::terse; }))},
      {"format wins over quiet", {"-q", "--format", "pretty"}, {}, options(defaults)},
      {"format wins over quiet in either order", {"--format=pretty", "--quiet"}, {}, options(defaults)},
      {"format terse", {"--format", "terse"}, {}, options(with([](RunOptions& o) { o.format = Format::terse; }))},
      {"json needs unstable", {"--format", "json"}, {},
       error("the format `json` is only accepted with `-Z unstable-options` on a development build")},
      {"junit needs unstable", {"--format=junit"}, {},
       error("the format `junit` is only accepted with `-Z unstable-options` on a development build")},
      {"json with unstable", {"-Zunstable-options", "--format", "json", "-q"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.format = Format::json; }))},
      {"junit with unstable", {"-Zunstable-options", "--format", "junit"}, dev,
       options(with([](RunOptions& o) { o.allow_unstable = true; o.format = Format::junit; }))},
      {"bad format", {"--format", "xml"}, {}, error("argument for --format must be pretty, terse, json or junit (was xml)")},
      {"format values are case-sensitive", {"--format", "JSON"}, {},
       error("argument for --format must be pretty, terse, json or junit (was JSON)")},

      // The rest.
      {"logfile warns", {"--logfile", "out.txt"}, {},
       ParsedCommandLine{with([](RunOptions& o) { o.logfile = "out.txt"; }), "warning: `--logfile` is deprecated"}},
      {"no warning when the line is refused", {"--logfile", "out.txt", "--format", "json"}, {},
       error("the format `json` is only accepted with `-Z unstable-options` on a development build")},
      {"bench alone runs nothing", {"--bench"}, {},
       options(with([](RunOptions& o) { o.bench = true; o.run_tests = false; }))},
      {"bench with test runs", {"--bench", "--test"}, {}, options(with([](RunOptions& o) { o.bench = true; }))},
      {"test alone", {"--test"}, {}, options(defaults)},
      {"show-output and exact", {"--show-output", "--exact"}, {},
       options(with([](RunOptions& o) { o.show_output = true; o.exact = true; }))},
      {"capture setting", {}, {{"HOOK_CHAIN_NOCAPTURE", "1"}}, options(with([](RunOptions& o) { o.no_capture = true; }))},
      {"capture setting empty still turns capture off", {}, {{"HOOK_CHAIN_NOCAPTURE", ""}},
       options(with([](RunOptions& o) { o.no_capture = true; }))},
      {"capture setting 0 keeps capture", {}, {{"HOOK_CHAIN_NOCAPTURE", "0"}}, options(defaults)},
      {"capture setting not valid text is absent", {}, {{"HOOK_CHAIN_NOCAPTURE", "\xC0"}}, options(defaults)},
      {"everything at once",
       {"-Zunstable-options", "--list", "x", "--skip", "y", "--include-ignored", "--test-threads", "2", "--color", "never",
        "--format", "junit", "--show-output", "--shuffle", "--shuffle-seed", "9", "--report-time", "--logfile=l"},
       dev, ParsedCommandLine{with([](RunOptions& o) {
                                // Values of neighbouring options must not mix: `x` follows the
                                // flag `--list` and is a filter, while `y` follows `--skip` and
                                // belongs to it. Fields not named here, such as `exact`, must
                                // still have their defaults.
                                o.allow_unstable = true;
                                o.list = true;
                                o.filters = {"x"};
                                o.skip = {"y"};
                                o.run_ignored = RunIgnored::Yes;
                                o.test_threads = 2U;
                                o.color = ColorChoice::never;
                                o.format = Format::junit;
                                o.show_output = true;
                                // Both shuffle options are given, so both fields are set. A seed
                                // alone leaves `shuffle` false, as the seed rows above show.
                                o.shuffle = true;
                                o.shuffle_seed = 9U;
                                // Only the report is asked for, and `dev` sets no thresholds, so
                                // the default pairs are expected.
                                o.time_options = time_with(true, false);
                                o.logfile = "l";
                              }),
                              "warning: `--logfile` is deprecated"}},
  };
  // clang-format on
}

// Feeds each row through the parser and checks the outcome as a whole. The checks do not stop the
// loop, so one wrong row does not hide the rest.
TEST(CommandLine, EachRowGivesItsOutcome) {
  for (const Row& row : rows()) {
    // The parser takes the first argument as the program's name. Without it the row's own first
    // argument would be taken for the name and lost.
    std::vector<std::string> arguments{"./hook_chain"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    // The lookup refers to the row's own map, which lives until the loop has ended.
    const CommandLineOutcome actual = parse_command_line(arguments, lookup_in(row.env));
    // `same` gives only true or false, so both outcomes are written out by hand for the message.
    EXPECT_TRUE(same(actual, row.expected))
        << row.name << "\n  actual:   " << describe(actual) << "\n  expected: " << describe(row.expected);
  }
}

// A process can be started with no arguments at all, not even its name. The parser may not count
// on a first argument then and has to fall back to the defaults.
TEST(CommandLine, EmptyArgumentListRunsWithDefaults) {
  const Env env;
  const CommandLineOutcome outcome = parse_command_line({}, lookup_in(env));
  EXPECT_TRUE(same(outcome, options(defaults))) << describe(outcome);
}

// Compares the exact list of settings asked for, in order, so a setting read once too often or
// without need fails here. It matters because a setting that is not read cannot stop the run by
// being malformed.
TEST(CommandLine, ReadsOnlyTheSettingsItNeeds) {
  std::vector<std::string> asked;
  // Writes down each name before answering. The list is captured by reference, so the names arrive
  // in `asked` even if the parser copies the function.
  const EnvLookup recording = [&asked](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    // Only the development build is set. The second command line needs it: `-Z` would otherwise be
    // refused and parsing would end before the time and shuffle settings.
    return name == "HOOK_CHAIN_DEV_BUILD" ? std::optional<std::string>("1") : std::nullopt;
  };
  const std::vector<std::string> plain{"hook_chain"};
  (void)parse_command_line(plain, recording);
  // Without `-Z` the shuffle settings are not looked at, and without the time options neither are
  // the thresholds. The capture setting is asked for because no argument has decided it.
  EXPECT_EQ(asked, std::vector<std::string>{"HOOK_CHAIN_NOCAPTURE"});

  // Empties the record, so the next comparison sees only the names from the second command line.
  asked.clear();
  // `--no-capture` already decides about capture, which is why HOOK_CHAIN_NOCAPTURE is missing
  // from the expected list.
  const std::vector<std::string> timed{"hook_chain", "-Zunstable-options", "--report-time", "--no-capture"};
  (void)parse_command_line(timed, recording);
  // The development build comes first, because nothing experimental may be accepted before it is
  // known; then the thresholds, and the shuffle settings last. The outer parentheses keep the
  // macro from splitting the braced list at its commas.
  EXPECT_EQ(asked, (std::vector<std::string>{"HOOK_CHAIN_DEV_BUILD", "HOOK_CHAIN_TIME_UNIT",
                                             "HOOK_CHAIN_TIME_INTEGRATION", "HOOK_CHAIN_TIME_DOCTEST",
                                             "HOOK_CHAIN_SHUFFLE", "HOOK_CHAIN_SHUFFLE_SEED"}));
}

// ---- run-start choices

TEST(ThreadCount, OptionThenSettingThenProcessors) {
  // A row has the three sources of the thread count side by side, in the order in which they are
  // tried.
  struct Case {
    const char* name;
    std::optional<std::size_t> option;
    Env env;
    // Passed in so that the result does not depend on the machine. 0 means that the number of
    // processors is unknown, and one thread is used then.
    unsigned processors;
    // The rows with 4294967296 and more need a 64-bit `std::size_t`; with a smaller one the braces
    // would reject the number when compiling.
    std::variant<std::size_t, std::string> expected;  // a count, or a runner failure's message
  };
  // clang-format off
  const Case cases[] = {
      {"option wins over a bad setting", std::size_t{3}, {{"HOOK_CHAIN_TEST_THREADS", "x"}}, 8, std::size_t{3}},
      {"setting", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "5"}}, 8, std::size_t{5}},
      {"setting with a plus", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "+5"}}, 8, std::size_t{5}},
      {"processors", std::nullopt, {}, 8, std::size_t{8}},
      {"no processors reported", std::nullopt, {}, 0, std::size_t{1}},
      {"setting not valid text counts as absent", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "\xFF"}}, 2, std::size_t{2}},
      {"setting 0", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "0"}}, 8,
       "HOOK_CHAIN_TEST_THREADS is `0`, should be a positive integer."},
      {"setting empty", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", ""}}, 8,
       "HOOK_CHAIN_TEST_THREADS is ``, should be a positive integer."},
      {"setting negative", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "-2"}}, 8,
       "HOOK_CHAIN_TEST_THREADS is `-2`, should be a positive integer."},
      {"setting past 32 bits", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "4294967296"}}, 8, std::size_t{4294967296}},
      {"setting largest", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "18446744073709551615"}}, 8,
       std::size_t{18446744073709551615U}},
      {"setting too large", std::nullopt, {{"HOOK_CHAIN_TEST_THREADS", "18446744073709551616"}}, 8,
       "HOOK_CHAIN_TEST_THREADS is `18446744073709551616`, should be a positive integer."},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunOptions options;
    options.test_threads = c.option;
    // A source is looked at only if the one before it gave nothing: with the option at 3 and the
    // setting at `x` the answer is 3 and the bad setting goes unreported. A setting that is
    // present but malformed is an error and does not fall through to the processors.
    const auto actual = decide_thread_count(options, lookup_in(c.env), c.processors);
    // The alternative a row holds decides what is checked: a number means success with that count,
    // a text means failure with exactly that message.
    if (const auto* count = std::get_if<std::size_t>(&c.expected)) {
      // Stops the test on failure, since there would be no value to read on the next line. The
      // text after the check is evaluated only when it fails, so `failure()` is called only when
      // there is one.
      ASSERT_TRUE(actual.ok()) << c.name << ": " << actual.failure().message;
      EXPECT_EQ(actual.value(), *count) << c.name;
    } else {
      // Likewise guards the next line, which reads a failure that must exist.
      ASSERT_FALSE(actual.ok()) << c.name;
      EXPECT_EQ(actual.failure().message, std::get<std::string>(c.expected)) << c.name;
    }
  }
}

// The two limits of a tool run: each a whole number of milliseconds up to 2^31 - 1; the grace
// may be 0, the time limit may not (every run would fail at once).
TEST(ToolRunLimitsSetting, BoundsAndMessages) {
  using std::chrono::milliseconds;
  // One row can set both variables, to show that each limit is read by itself.
  struct Case {
    const char* name;
    Env env;
    std::variant<hc::case_api::ToolRunLimits, std::string>
        expected;  // the limits, or a runner failure's message
  };
  // Grace first, time limit second. With nothing set the grace is 1000 ms and there is no time
  // limit at all, which is `nullopt` and not 0.
  const auto limits = [](milliseconds grace, std::optional<milliseconds> limit) {
    return hc::case_api::ToolRunLimits{grace, limit};
  };
  // The wording follows the bounds: the grace may be 0, so it asks for a whole number, while the
  // time limit may not, so the next text asks for a positive one. A row puts the variable's name
  // and the value as found in front, so `10ms` is quoted back with its unit.
  const std::string leak_should = "`, should be a whole number of milliseconds.";
  const std::string tool_should = "`, should be a positive number of milliseconds.";
  // clang-format off
  const Case cases[] = {
      {"neither set", {}, limits(milliseconds(1000), std::nullopt)},
      {"grace 0", {{"HOOK_CHAIN_LEAK_TIMEOUT", "0"}}, limits(milliseconds(0), std::nullopt)},
      {"grace largest", {{"HOOK_CHAIN_LEAK_TIMEOUT", "2147483647"}}, limits(milliseconds(2147483647), std::nullopt)},
      {"grace not valid text counts as absent", {{"HOOK_CHAIN_LEAK_TIMEOUT", "\xFF"}},
       limits(milliseconds(1000), std::nullopt)},
      {"grace too large", {{"HOOK_CHAIN_LEAK_TIMEOUT", "2147483648"}}, "HOOK_CHAIN_LEAK_TIMEOUT is `2147483648" + leak_should},
      {"grace negative", {{"HOOK_CHAIN_LEAK_TIMEOUT", "-1"}}, "HOOK_CHAIN_LEAK_TIMEOUT is `-1" + leak_should},
      {"grace empty", {{"HOOK_CHAIN_LEAK_TIMEOUT", ""}}, "HOOK_CHAIN_LEAK_TIMEOUT is `" + leak_should},
      {"grace with a unit", {{"HOOK_CHAIN_LEAK_TIMEOUT", "10ms"}}, "HOOK_CHAIN_LEAK_TIMEOUT is `10ms" + leak_should},
      {"limit 1", {{"HOOK_CHAIN_TOOL_TIMEOUT", "1"}}, limits(milliseconds(1000), milliseconds(1))},
      {"limit largest, with the grace", {{"HOOK_CHAIN_TOOL_TIMEOUT", "2147483647"}, {"HOOK_CHAIN_LEAK_TIMEOUT", "5"}},
       limits(milliseconds(5), milliseconds(2147483647))},
      {"limit 0", {{"HOOK_CHAIN_TOOL_TIMEOUT", "0"}}, "HOOK_CHAIN_TOOL_TIMEOUT is `0" + tool_should},
      {"limit too large", {{"HOOK_CHAIN_TOOL_TIMEOUT", "2147483648"}}, "HOOK_CHAIN_TOOL_TIMEOUT is `2147483648" + tool_should},
      {"limit empty", {{"HOOK_CHAIN_TOOL_TIMEOUT", ""}}, "HOOK_CHAIN_TOOL_TIMEOUT is `" + tool_should},
      {"limit fractional", {{"HOOK_CHAIN_TOOL_TIMEOUT", "1.5"}}, "HOOK_CHAIN_TOOL_TIMEOUT is `1.5" + tool_should},
      {"a bad limit beside a good grace", {{"HOOK_CHAIN_TOOL_TIMEOUT", "x"}, {"HOOK_CHAIN_LEAK_TIMEOUT", "5"}},
       "HOOK_CHAIN_TOOL_TIMEOUT is `x" + tool_should},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Both settings are read in one call, and one bad value fails the whole: in the last row the
    // grace of 5 is fine, yet only the message about the time limit `x` comes back.
    const auto actual = hc::runner::tool_run_limits_setting(lookup_in(c.env));
    if (const auto* expected = std::get_if<hc::case_api::ToolRunLimits>(&c.expected)) {
      ASSERT_TRUE(actual.ok()) << c.name << ": " << actual.failure().message;
      // The two fields are compared one at a time, so a failure names the one that is wrong.
      EXPECT_EQ(actual.value().leak_grace, expected->leak_grace) << c.name;
      // An absent limit equals only an absent limit, so a default slipping in where none is
      // expected would be noticed.
      EXPECT_EQ(actual.value().time_limit, expected->time_limit) << c.name;
    } else {
      ASSERT_FALSE(actual.ok()) << c.name;
      // The whole message is compared, including the variable's name, so a bad grace cannot be
      // reported as a bad time limit.
      EXPECT_EQ(actual.failure().message, std::get<std::string>(c.expected)) << c.name;
    }
  }
}

// The series: a count, or a count that stops at the first failing repetition; anything else
// is refused before a case runs, and the absent setting is the one run of today.
TEST(RepeatSetting, ValuesAndBadValues) {
  using hc::runner::RepeatPlan;
  struct Case {
    const char* name;
    Env env;
    // An absent setting is a success without a plan, and the value `1` is a plan of one
    // repetition; the two are different results. A text stands for refusal and holds just the
    // value, from which the loop builds the message.
    std::variant<std::optional<RepeatPlan>, std::string> expected;  // the plan, or the failure's value
  };
  // clang-format off
  const Case cases[] = {
      {"absent", {}, std::optional<RepeatPlan>()},
      {"not valid text counts as absent", {{"HOOK_CHAIN_REPEAT", "\xFF"}}, std::optional<RepeatPlan>()},
      {"one", {{"HOOK_CHAIN_REPEAT", "1"}}, RepeatPlan{1, false}},
      {"a thousand", {{"HOOK_CHAIN_REPEAT", "1000"}}, RepeatPlan{1000, false}},
      {"until a failure", {{"HOOK_CHAIN_REPEAT", "until-fail:250"}}, RepeatPlan{250, true}},
      {"until a failure, once", {{"HOOK_CHAIN_REPEAT", "until-fail:1"}}, RepeatPlan{1, true}},
      {"zero", {{"HOOK_CHAIN_REPEAT", "0"}}, "0"},
      {"empty", {{"HOOK_CHAIN_REPEAT", ""}}, ""},
      {"negative", {{"HOOK_CHAIN_REPEAT", "-3"}}, "-3"},
      {"a word", {{"HOOK_CHAIN_REPEAT", "forever"}}, "forever"},
      {"until a failure with no count", {{"HOOK_CHAIN_REPEAT", "until-fail"}}, "until-fail"},
      {"until a failure, count empty", {{"HOOK_CHAIN_REPEAT", "until-fail:"}}, "until-fail:"},
      {"until a failure, count zero", {{"HOOK_CHAIN_REPEAT", "until-fail:0"}}, "until-fail:0"},
      {"until a failure in capitals", {{"HOOK_CHAIN_REPEAT", "UNTIL-FAIL:3"}}, "UNTIL-FAIL:3"},
      {"past 2^64 - 1", {{"HOOK_CHAIN_REPEAT", "18446744073709551616"}}, "18446744073709551616"},
      {"trailing space", {{"HOOK_CHAIN_REPEAT", "5 "}}, "5 "},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The prefix is matched exactly and the count must follow it: `until-fail:250` gives 250 with
    // the stop, while `until-fail`, `until-fail:` and `UNTIL-FAIL:3` are all refused.
    const auto actual = hc::runner::repeat_setting(lookup_in(c.env));
    // This asks whether the row expects success, not whether it expects a plan: the optional it
    // finds may itself be empty.
    if (const auto* expected = std::get_if<std::optional<RepeatPlan>>(&c.expected)) {
      ASSERT_TRUE(actual.ok()) << c.name << ": " << actual.failure().message;
      // Has to stop the test on a mismatch, because the lines below dereference both optionals.
      ASSERT_EQ(actual.value().has_value(), expected->has_value()) << c.name;
      // Both sides are empty here, so there is no plan to compare.
      if (!expected->has_value()) continue;
      EXPECT_EQ(actual.value()->count, (*expected)->count) << c.name;
      // The count alone would not tell `5` from `until-fail:5`, so the stopping rule is compared
      // as well.
      EXPECT_EQ(actual.value()->until_fail, (*expected)->until_fail) << c.name;
    } else {
      ASSERT_FALSE(actual.ok()) << c.name;
      // The value is quoted exactly as it was set, with nothing trimmed: `5 ` appears in the
      // message with its space.
      EXPECT_EQ(actual.failure().message, "HOOK_CHAIN_REPEAT is `" + std::get<std::string>(c.expected) +
                                              "`, should be N or until-fail:N, N a positive number.")
          << c.name;
    }
  }
}

// `always` and `never` are tried against conditions that point the other way, so they must win
// over both. For the automatic choice one row meets both conditions and two rows each miss one of
// them.
TEST(Color, AutoNeedsCaptureAndATerminal) {
  struct Case {
    ColorChoice choice;
    bool no_capture;
    // Passed to `decide_color` as a plain value, so the result does not depend on where the tests'
    // own output goes.
    bool terminal;
    bool expected;
  };
  // clang-format off
  const Case cases[] = {
      {ColorChoice::always, true, false, true},  {ColorChoice::never, false, true, false},
      {ColorChoice::auto_, false, true, true},   {ColorChoice::auto_, true, true, false},
      {ColorChoice::auto_, false, false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunOptions options;
    options.color = c.choice;
    options.no_capture = c.no_capture;
    // Rows have no name, so the message shows the inputs; the choice is printed as its number.
    EXPECT_EQ(decide_color(options, c.terminal), c.expected)
        << static_cast<int>(c.choice) << " no_capture=" << c.no_capture << " terminal=" << c.terminal;
  }
}

// ---- selection

case_api::CaseSpec case_named(std::string_view name, bool ignore = false,
                              case_api::ExpectsFailure expects_failure = {case_api::ExpectsFailure::Mode::no,
                                                                          {}}) {
  // Sets only the three fields the selection tests look at. The others, `run` among them, keep the
  // defaults of `CaseSpec`, so such a case can be selected but is not meant to be run.
  case_api::CaseSpec case_spec;
  case_spec.name = name;
  case_spec.ignore = ignore;
  case_spec.expects_failure = expects_failure;
  return case_spec;
}

// The program's own registry: its names decide what the filters below select.
const std::span<const case_api::CaseSpec> seven = hc::cases::registry();

// Keeps the order of the selection, so comparing the result checks the order as well as the names.
std::vector<std::string> names_of(const Selection& selection) {
  std::vector<std::string> names;
  for (const SelectedCase& selected : selection.cases) names.emplace_back(selected.case_spec->name);
  return names;
}

// Works on the program's real registry, so adding or renaming a case can change the names that a
// row with a filter should list. The rows that expect `every` follow the registry by themselves.
TEST(Selection, SevenCasesByNameAndMarks) {
  struct Case {
    const char* name;
    RunOptions options;
    std::vector<std::string> expected;
  };
  // Taken from the registry in its own order, which a selection without effective filters must
  // keep.
  std::vector<std::string> every;
  for (const case_api::CaseSpec& case_spec : seven) every.emplace_back(case_spec.name);
  // clang-format off
  const Case cases[] = {
      {"no filter", defaults, every},
      {"substring filter", with([](RunOptions& o) { o.filters = {"hook_check"}; }),
       {"hook_check_clears_idle_ready", "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty"}},
      {"exact filter matching no name", with([](RunOptions& o) { o.filters = {"hook_check"}; o.exact = true; }), {}},
      {"exact filter equal to a name",
       with([](RunOptions& o) { o.filters = {"hook_idle_sets_idle_ready"}; o.exact = true; }),
       {"hook_idle_sets_idle_ready"}},
      {"any filter keeps a case, registry order kept", with([](RunOptions& o) { o.filters = {"session", "full_"}; }),
       {"full_hook_chain_deliver_check_idle", "session_cache_populated_on_lookup"}},
      {"empty filter matches every name", with([](RunOptions& o) { o.filters = {""}; }), every},
      {"exact skip", with([](RunOptions& o) { o.skip = {"hook"}; o.exact = true; }), every},
      {"substring skip", with([](RunOptions& o) { o.skip = {"hook"}; }), {"session_cache_populated_on_lookup"}},
      {"filter then skip", with([](RunOptions& o) { o.filters = {"idle"}; o.skip = {"ready", "poll"}; }),
       {"full_hook_chain_deliver_check_idle"}},
      {"--list as a filter", with([](RunOptions& o) { o.filters = {"--list"}; }), {}},
      {"ignored only", with([](RunOptions& o) { o.run_ignored = RunIgnored::Only; }), {}},
      {"include ignored", with([](RunOptions& o) { o.run_ignored = RunIgnored::Yes; }), every},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Filters keep and skips then drop. With the filter `idle` four names stay; skipping `ready`
    // removes two of them and `poll` one more, which leaves `full_hook_chain_deliver_check_idle`
    // alone.
    const Selection selection = select_cases(seven, c.options);
    EXPECT_EQ(names_of(selection), c.expected) << c.name;
    // A case that is not selected counts as filtered out whichever option dropped it: `hook_check`
    // keeps 3 of 7 and so gives 4, and asking for ignored cases only gives 7.
    EXPECT_EQ(selection.filtered_out, seven.size() - c.expected.size()) << c.name;
    for (const SelectedCase& selected : selection.cases) {
      // With the next check this requires the pointer to lie inside the registry itself: the
      // selection refers to the entries and does not copy them, so the registry has to outlive it.
      EXPECT_GE(selected.case_spec, seven.data()) << c.name;
      EXPECT_LT(selected.case_spec, seven.data() + seven.size()) << c.name;
    }
  }
}

// Uses five cases made for the test, since the program's registry has no ignored case to select,
// as the table above shows. Both ways of expecting a failure are included because exclusion must
// drop either one.
TEST(Selection, MarksOfIgnoredAndExpectedFailureCases) {
  // clang-format off
  const case_api::CaseSpec registry[] = {
      case_named("alpha", true),
      case_named("beta", false, {case_api::ExpectsFailure::Mode::yes, {}}),
      case_named("gamma", false, {case_api::ExpectsFailure::Mode::yes_with_text, "boom"}),
      case_named("delta"),
      case_named("epsilon", true),
  };
  // clang-format on
  using Marks = std::vector<std::pair<std::string, bool>>;  // name, effective ignore mark
  // Reads the mark kept in the selection and not the one in the registry entry. They can differ:
  // with ignored cases included `alpha` is still marked in the registry but no longer in the
  // selection.
  const auto marks_of = [](const Selection& selection) {
    Marks marks;
    for (const SelectedCase& s : selection.cases)
      marks.emplace_back(std::string(s.case_spec->name), s.ignore);
    return marks;
  };
  struct Case {
    const char* name;
    RunOptions options;
    // Name and mark in registry order. An ignored case is still selected by default and keeps its
    // mark; it is not counted as filtered out.
    Marks expected;
  };
  // clang-format off
  const Case cases[] = {
      {"marks left alone", defaults,
       {{"alpha", true}, {"beta", false}, {"gamma", false}, {"delta", false}, {"epsilon", true}}},
      {"include ignored clears the marks", with([](RunOptions& o) { o.run_ignored = RunIgnored::Yes; }),
       {{"alpha", false}, {"beta", false}, {"gamma", false}, {"delta", false}, {"epsilon", false}}},
      {"only ignored keeps them and clears their marks", with([](RunOptions& o) { o.run_ignored = RunIgnored::Only; }),
       {{"alpha", false}, {"epsilon", false}}},
      {"exclusion drops both kinds of expected failure",
       with([](RunOptions& o) { o.exclude_expected_failures = true; }),
       {{"alpha", true}, {"delta", false}, {"epsilon", true}}},
      {"exclusion with a filter and only ignored",
       with([](RunOptions& o) {
         // Exclusion drops `beta` and `gamma`, and asking for ignored cases only drops `delta`. Of
         // the remaining two, `epsilon` has no letter `a` and also contains `eps`, so filter and
         // skip both reject it. `alpha` is left with its mark cleared, and 4 of 5 count as
         // filtered out.
         o.exclude_expected_failures = true;
         o.run_ignored = RunIgnored::Only;
         o.filters = {"a"};
         o.skip = {"eps"};
       }),
       {{"alpha", false}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Not const, because `mark_selected` below changes it.
    Selection selection = select_cases(registry, c.options);
    EXPECT_EQ(marks_of(selection), c.expected) << c.name;
    // 5 is the size of `registry` above and has to change along with it.
    EXPECT_EQ(selection.filtered_out, 5 - c.expected.size()) << c.name;
    // The copies the reports read carry the same marks, and the rest of each case unchanged.
    const std::vector<case_api::CaseSpec> marked = mark_selected(selection);
    // The loop uses one index for `marked`, `c.expected` and the selection, so a wrong length has
    // to stop the test before anything is read past an end.
    ASSERT_EQ(marked.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < marked.size(); ++i) {
      // After `mark_selected` the selection points at the copies and no longer at the registry.
      // The returned vector therefore has to stay alive, and must not grow, for as long as the
      // selection is used.
      EXPECT_EQ(selection.cases[i].case_spec, &marked[i]) << c.name;
      EXPECT_EQ(marked[i].name, c.expected[i].first) << c.name;
      // The copy carries the effective mark, so code that sees only a `CaseSpec` gets the right
      // answer without knowing the options.
      EXPECT_EQ(marked[i].ignore, c.expected[i].second) << c.name << " " << c.expected[i].first;
      // Looks the entry up by name because positions shift once cases are dropped: with exclusion
      // on, `delta` is second among the copies but fourth in the registry. The names are unique,
      // so the search finds the right entry.
      const case_api::CaseSpec* original =
          std::find_if(std::begin(registry), std::end(registry),
                       [&](const case_api::CaseSpec& r) { return r.name == marked[i].name; });
      // Only the ignore mark may change on the way. If the expectation of a failure were lost,
      // `decide_outcome` would judge the case by the wrong rule.
      EXPECT_EQ(marked[i].expects_failure.mode, original->expects_failure.mode) << c.name;
      EXPECT_EQ(marked[i].expects_failure.text, original->expects_failure.text) << c.name;
    }
  }
}

// A directory is not a flag: a variable that is set but is not text (on Windows, a value with no
// UTF-8 form, which the lookup says itself) is refused, never taken as absent.
TEST(Settings, KeepFailedRefusesAVariableThatIsSetButNotText) {
  // Each row gives the lookup's answer and what the setting must make of it.
  struct KeepRow {
    const char* name;
    // Given as an `EnvValue` directly, because the `Env` map used elsewhere can hold only texts
    // and has no way to say that a variable is set without being text.
    EnvValue found;
    std::optional<std::string> kept;  // nullopt: nothing kept
    std::string failure;              // empty: no failure
  };
  // Two different rows lead to this message: the lookup may say itself that the value is not text,
  // or it may hand over bytes that turn out not to be UTF-8, as in `kept-\xFF`. The setting has to
  // check for both.
  const std::string not_text = "HOOK_CHAIN_KEEP_FAILED is not valid UTF-8, should name a directory.";
  // clang-format off
  const KeepRow rows[] = {
      {"not set",             EnvValue(std::nullopt),           std::nullopt, ""},
      {"a directory",         EnvValue(std::string("kept")),    "kept",       ""},
      {"set, but not text",   EnvValue::set_but_not_text(),     std::nullopt, not_text},
      {"bytes that are not UTF-8", EnvValue(std::string("kept-\xFF")), std::nullopt, not_text},
      {"empty",               EnvValue(std::string()),          std::nullopt,
       "HOOK_CHAIN_KEEP_FAILED is empty, should name a directory."},
  };
  // clang-format on
  for (const KeepRow& row : rows) {
    // Answers for this one name and reports any other as not set, so reading the wrong variable
    // would fail the rows that expect a directory or a message.
    const EnvLookup lookup = [&row](std::string_view name) {
      return name == "HOOK_CHAIN_KEEP_FAILED" ? row.found : EnvValue(std::nullopt);
    };
    // This is stricter than the other settings: for HOOK_CHAIN_NOCAPTURE or HOOK_CHAIN_REPEAT,
    // bytes that are not valid text count as absent, whereas here they end in a failure.
    const OrFailure<std::optional<std::string>> read = keep_failed_setting(lookup);
    // An empty text marks the rows that must succeed, so a row cannot use it to expect an empty
    // message.
    if (row.failure.empty()) {
      ASSERT_TRUE(read.ok()) << row.name << ": " << read.failure().message;
      // Success covers two results, a directory and nothing at all; comparing the optionals tells
      // them apart.
      EXPECT_EQ(read.value(), row.kept) << row.name;
    } else {
      // Checked before the message is read, since on success there would be no failure to ask for
      // it.
      ASSERT_FALSE(read.ok()) << row.name;
      EXPECT_EQ(read.failure().message, row.failure) << row.name;
    }
  }
}

}  // namespace
}  // namespace hc::runner
