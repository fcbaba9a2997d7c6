// Counting results into the tally that the summary and the results sections read.
#include "runner/report/run_tally.hpp"

namespace hc::runner {

// Sorts each result into the counters and record lists of a run, and folds finished runs into the
// tally of a series. A timed-out case raises failed like the other failures, but its record goes
// to time_failures, so the two lists together hold one record per counted failure. Ignored cases
// leave only a count. Records point to the case specs, which must outlive the tally.
void RunTally::add(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome, std::string output) {
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed:
      ++passed;
      successes.push_back({&case_spec, std::move(output)});
      break;
    case CaseOutcome::Kind::failed:
      ++failed;
      failures.push_back({&case_spec, std::move(output)});
      break;
    case CaseOutcome::Kind::failed_with_note:
      ++failed;
      output.append("note: ").append(outcome.note);
      failures.push_back({&case_spec, std::move(output)});
      break;
    case CaseOutcome::Kind::ignored: ++ignored; break;
    case CaseOutcome::Kind::timed_out:
      ++failed;
      time_failures.push_back({&case_spec, std::move(output)});
      break;
  }
}

// Cases are matched by the address of their spec, not by name. The returned reference holds only
// until the next new case is appended, which may move the list.
CaseFailureCount& SeriesTally::entry(const case_api::CaseSpec& case_spec) {
  for (CaseFailureCount& entry : failing_cases) {
    if (entry.case_spec == &case_spec) return entry;
  }
  return failing_cases.emplace_back(CaseFailureCount{&case_spec, 0, {}});
}

void SeriesTally::add(const RunTally& repetition) {
  ++repetitions;
  if (repetition.failed != 0) ++failed_repetitions;
  // Selection sizes are replaced, results are summed: three repetitions of 5 passing cases give
  // total 5 and passed 15.
  counts.total = repetition.total;
  counts.passed += repetition.passed;
  counts.failed += repetition.failed;
  counts.ignored += repetition.ignored;
  counts.measured += repetition.measured;
  counts.filtered_out = repetition.filtered_out;
  for (const auto* entries : {&repetition.failures, &repetition.time_failures}) {
    for (const CaseRecordEntry& failure : *entries) ++entry(*failure.case_spec).failed;
  }
}

void SeriesTally::note_kept(const case_api::CaseSpec& case_spec, std::string kept_at) {
  CaseFailureCount& found = entry(case_spec);
  // The first location stays; later ones are dropped.
  if (found.kept_at.empty()) found.kept_at = std::move(kept_at);
}

}  // namespace hc::runner
