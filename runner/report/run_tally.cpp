// Counting results into the tally that the summary and the results sections read.
#include "runner/report/run_tally.hpp"

namespace hc::runner {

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

}  // namespace hc::runner
