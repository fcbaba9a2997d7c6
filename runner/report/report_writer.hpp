// The report's one interface. Each form (see report_forms.hpp) implements it in its own file
// pair, most of them through SharedLinesWriter (shared_lines.hpp), which writes the lines the
// text forms share. Only the runner thread calls a writer, and always in the order of the methods
// below: the three listing events, or the five run events. An event a form has nothing to say to
// needs no override: discovery_start and case_start write nothing unless overridden.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "case_api/case_spec.hpp"
#include "runner/report/report_options.hpp"
#include "runner/report/run_tally.hpp"

namespace hc::runner {

// What a writer needs to know of the run besides its events.
struct WriterSettings {
  bool color = false;           // pretty and terse only
  bool multi_threaded = false;  // thread count above 1
  bool show_output = false;     // --show-output
  // Present with --report-time or --ensure-time: the thresholds that colour run times.
  std::optional<TimeOptions> time_options;
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  // ---- listing (--list)

  // Once, before the first listed case.
  virtual void discovery_start() {}
  // One selected case, in registry order, with its ignore mark as selection left it. `type`
  // is the word for the kind of entry: "test" (this program registers no benchmarks).
  virtual void case_discovered(const case_api::CaseSpec& case_spec, std::string_view type) = 0;
  // Once, after the last listed case; `tally` counts what was listed.
  virtual void discovery_finish(const ListTally& tally) = 0;

  // ---- run

  // Once, before any case starts. `total` is the number of selected cases; `shuffle_seed` is
  // there when they run in shuffled order.
  virtual void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) = 0;
  // A case has been started (single-threaded runs: it is running now).
  virtual void case_start(const case_api::CaseSpec& /*case_spec*/) {}
  // A started case is still running after the notice interval; at most once per case, before
  // its result.
  virtual void case_timeout(const case_api::CaseSpec& case_spec) = 0;
  // A case has finished, in the order results arrive, before the tally counts it. `run_time`
  // is there only when run times are measured (--report-time, --ensure-time). `output` is the
  // captured bytes with the failure block of a failing case, not necessarily UTF-8, and empty
  // when capture is off. `case_spec` must outlive the writer: a writer may keep it until
  // run_finish.
  virtual void case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                           std::optional<std::chrono::nanoseconds> run_time, std::string_view output) = 0;
  // Once, after the last result (a fail-fast run's last result is its first failure); not
  // called when the report could no longer be written. Returns whether the run succeeded: no
  // case failed.
  virtual bool run_finish(const RunTally& tally) = 0;

  // ---- series (HOOK_CHAIN_REPEAT only)
  //
  // A series is run_start once, then for each repetition repetition_start, that repetition's
  // case events and repetition_finish, then series_finish in the place of run_finish. Without
  // the setting none of these is called, and every form writes exactly what it always has.

  // Repetition `number` (from 1) is about to start its first case.
  virtual void repetition_start(std::size_t /*number*/) {}
  // Repetition `number` has run to its end; `tally` is its own.
  virtual void repetition_finish(std::size_t /*number*/, const RunTally& /*tally*/) {}
  // Once, after the last repetition (the first failing one with until-fail or fail-fast).
  // Returns whether the series succeeded: no case failed in any repetition.
  virtual bool series_finish(const SeriesTally& series) { return series.counts.failed == 0; }
};

}  // namespace hc::runner
