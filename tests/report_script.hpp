// Drives a report writer through scripted events, in the order the run loop sends them, and
// keeps every write apart so tests can see what each event wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cases/registry.hpp"
#include "runner/report/output_sink.hpp"
#include "runner/report/report_forms.hpp"
#include "runner/report/report_writer.hpp"

namespace hc::report_test {

using case_api::CaseSpec;
using runner::CaseOutcome;
using Kind = runner::CaseOutcome::Kind;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

inline CaseSpec named(std::string_view name) {
  CaseSpec case_spec;
  case_spec.name = name;
  case_spec.source_path = "tests/hook_chain.cpp";
  return case_spec;
}

// The registry of the program, with its source path written with '/' so that the golden texts
// read the same on every platform. The texts written out in the tests show its names and spans.
inline const std::vector<CaseSpec> kRegistry = [] {
  std::vector<CaseSpec> entries(cases::registry().begin(), cases::registry().end());
  for (CaseSpec& case_spec : entries) case_spec.source_path = "tests/hook_chain.cpp";
  return entries;
}();
inline const CaseSpec& kFullChain = kRegistry[0];
inline const CaseSpec& kClearsIdle = kRegistry[1];
inline const CaseSpec& kDrains = kRegistry[2];
inline const CaseSpec& kNoMessages = kRegistry[3];
inline const CaseSpec& kLeavesMessages = kRegistry[4];
inline const CaseSpec& kSetsIdle = kRegistry[5];
inline const CaseSpec& kSessionCache = kRegistry[6];

inline CaseSpec ignored_case(std::string_view name, std::optional<std::string_view> message) {
  CaseSpec case_spec = named(name);
  case_spec.ignore = true;
  case_spec.ignore_message = message;
  return case_spec;
}

inline CaseOutcome outcome(Kind kind, std::string note = {}) { return CaseOutcome{kind, std::move(note)}; }

struct Step {
  enum class Event { start, timeout, result };
  Event event = Event::result;
  const CaseSpec* case_spec = nullptr;
  CaseOutcome outcome;
  std::optional<nanoseconds> run_time;
  std::string output;
};

inline Step started(const CaseSpec& case_spec) { return Step{Step::Event::start, &case_spec, {}, {}, {}}; }
inline Step timed(const CaseSpec& case_spec) { return Step{Step::Event::timeout, &case_spec, {}, {}, {}}; }
inline Step finished(const CaseSpec& case_spec, CaseOutcome result, std::string output = {},
                     std::optional<nanoseconds> run_time = std::nullopt) {
  return Step{Step::Event::result, &case_spec, std::move(result), run_time, std::move(output)};
}

struct Script {
  std::size_t total = 0;
  std::size_t filtered_out = 0;
  std::optional<std::uint64_t> seed;
  std::vector<Step> steps;
  nanoseconds run_time{0};
};

// Every write kept apart, so a test sees what one event wrote.
class RecordingSink final : public runner::OutputSink {
 public:
  void write(std::string_view bytes) override { writes.emplace_back(bytes); }
  const std::optional<std::string>& error() const override { return error_; }

  std::string text() const {
    std::string all;
    for (const std::string& piece : writes) all += piece;
    return all;
  }

  std::vector<std::string> writes;

 private:
  std::optional<std::string> error_;
};

struct Report {
  std::vector<std::string> writes;
  std::string text;
  bool success = false;
};

// Runs the script through the writer of `format`, updating the tally after each result as the
// run loop does.
inline Report drive(runner::Format format, const runner::WriterSettings& settings, const Script& script) {
  RecordingSink sink;
  const auto writer = runner::make_report_writer(format, settings, sink);
  runner::RunTally tally;
  tally.total = script.total;
  tally.filtered_out = script.filtered_out;
  writer->run_start(script.total, script.seed);
  for (const Step& step : script.steps) {
    switch (step.event) {
      case Step::Event::start: writer->case_start(*step.case_spec); break;
      case Step::Event::timeout: writer->case_timeout(*step.case_spec); break;
      case Step::Event::result:
        writer->case_result(*step.case_spec, step.outcome, step.run_time, step.output);
        tally.add(*step.case_spec, step.outcome, step.output);
        break;
    }
  }
  tally.run_time = script.run_time;
  Report report;
  report.success = writer->run_finish(tally);
  report.writes = sink.writes;
  report.text = sink.text();
  return report;
}

// The listing of `case_specs` in `format`, as the command line drives it.
inline std::string listing(runner::Format format, const std::vector<const CaseSpec*>& case_specs) {
  RecordingSink sink;
  const auto writer = runner::make_report_writer(format, runner::WriterSettings{}, sink);
  runner::ListTally tally;
  writer->discovery_start();
  for (const CaseSpec* case_spec : case_specs) {
    writer->case_discovered(*case_spec, "test");
    ++tally.tests;
    if (case_spec->ignore) ++tally.ignored;
  }
  writer->discovery_finish(tally);
  return sink.text();
}

inline std::vector<const CaseSpec*> all_of_registry() {
  std::vector<const CaseSpec*> case_specs;
  for (const CaseSpec& case_spec : kRegistry) case_specs.push_back(&case_spec);
  return case_specs;
}

// The failure block of the program's example: the first block of the process.
inline const std::string kClearsIdleBlock =
    "\n"
    "thread 'hook_check_clears_idle_ready' (4242) stopped with a failure at "
    "tests/hook_chain.cpp:233:5:\n"
    "assertion failed: !idle_ready_exists\n"
    "note: run with `HOOK_CHAIN_BACKTRACE=1` environment variable to display a backtrace\n";

}  // namespace hc::report_test
