// A worker runs one case with its printing captured, catches its failure stop and turns the
// way it ended into an outcome.
#include "runner/worker.hpp"

#include <exception>
#include <new>

#include "case_api/case_failure.hpp"
#include "case_api/current_step.hpp"
#include "case_api/print.hpp"
#include "runner/failure_block.hpp"
#include "runner/keep_failed.hpp"
#include "runner/report/time_threshold.hpp"

namespace hc::runner {
namespace {

// Where the case starts in its source, as its registry entry records it.
case_api::Place case_place(const case_api::CaseSpec& case_spec) {
  return case_api::Place{case_spec.start_line, case_spec.start_col};
}

}  // namespace

CaseOutcome decide_outcome(const case_api::CaseSpec& case_spec,
                           const std::optional<std::string>& failure_report, bool returned_failure_text) {
  using Kind = CaseOutcome::Kind;
  const case_api::ExpectsFailure& expected = case_spec.expects_failure;
  if (expected.mode == case_api::ExpectsFailure::Mode::no) {
    return {(failure_report || returned_failure_text) ? Kind::failed : Kind::passed, {}};
  }
  if (!failure_report) return {Kind::failed_with_note, "test did not fail as expected"};
  if (expected.mode == case_api::ExpectsFailure::Mode::yes_with_text &&
      failure_report->find(expected.text) == std::string::npos) {
    return {Kind::failed_with_note,
            "failure report did not contain the expected text\n"
            "      report: `" +
                *failure_report + "`,\n expected text: `" + std::string(expected.text) + "`"};
  }
  return {Kind::passed, {}};
}

CaseRecord run_case(const case_api::CaseSpec& case_spec, std::string_view thread_name,
                    const WorkerSettings& settings) {
  CaseRecord record;
  record.case_spec = &case_spec;
  std::optional<std::string> failure_report;
  bool returned_failure_text = false;
  // Made before the clock starts; with the setting unset nothing is made or copied.
  std::optional<CaseKeeper> keeper;
  if (settings.keep_failed) keeper.emplace(*settings.keep_failed, case_spec.name);
  const auto started = std::chrono::steady_clock::now();
  (void)case_api::take_failed_step();  // nothing of an earlier case on this thread
  {
    std::optional<case_api::CaptureGuard> capture;
    if (settings.capture) capture.emplace(&record.output);
    const case_api::KeptCaseGuard keeping(keeper ? keeper->kept() : nullptr);
    try {
      if (const case_api::CaseResult result = case_spec.run(); result) {
        returned_failure_text = true;
        case_api::print_err_lines("Error: " + *result + "\n");
      }
    } catch (const case_api::CaseFailure& failure) {
      failure_report = failure.report();
      write_failure_block(thread_name, case_spec.source_path, failure);
    } catch (const std::exception& error) {
      // Not a check of the case but something it called; still that case's failure. Nobody
      // recorded where it was thrown, so it is placed at the case itself. Memory runs out
      // wherever it is asked for: a step marked at that moment tells where.
      const std::string_view step = case_api::take_failed_step();
      if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr && !step.empty()) {
        failure_report = std::string(step) + " ran out of memory";
      } else {
        failure_report = std::string("the case stopped with an exception: ") + error.what();
      }
      write_failure_block(thread_name, case_spec.source_path,
                          case_api::CaseFailure(*failure_report, case_place(case_spec)));
    } catch (...) {
      failure_report = "the case stopped with an exception of unknown type";
      write_failure_block(thread_name, case_spec.source_path,
                          case_api::CaseFailure(*failure_report, case_place(case_spec)));
    }
  }
  if (settings.time_options) record.run_time = std::chrono::steady_clock::now() - started;

  record.outcome = decide_outcome(case_spec, failure_report, returned_failure_text);
  if (settings.time_options && settings.time_options->ensure_time && record.run_time &&
      record.outcome.kind == CaseOutcome::Kind::passed &&
      reached(*record.run_time, threshold_for(*settings.time_options, case_spec.kind).critical)) {
    record.outcome.kind = CaseOutcome::Kind::timed_out;
  }
  if (keeper && record.outcome.kind != CaseOutcome::Kind::passed) {
    KeepOutcome kept = keeper->keep();
    if (settings.capture) {
      record.output += kept.output;
    } else if (!kept.output.empty()) {
      case_api::print_out(kept.output);
    }
    record.warning = std::move(kept.warning);
    record.kept_at = std::move(kept.kept_at);
  }
  return record;
}

}  // namespace hc::runner
