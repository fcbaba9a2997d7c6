// What the report counts: the outcome of one case, the tally of a run and the tally of a
// listing. The runner keeps the tallies and hands them to the report writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "case_api/case_spec.hpp"

namespace hc::runner {

struct CaseOutcome {
  enum class Kind { passed, failed, failed_with_note, ignored, timed_out };
  Kind kind = Kind::passed;
  std::string note;  // with failed_with_note
};

struct CaseRecordEntry {
  const case_api::CaseSpec* case_spec = nullptr;
  std::string output;  // captured output as bytes
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  // Always 0: this runner measures no benchmarks. Kept for compatibility: the summary line and
  // the JSON event carry the count.
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<CaseRecordEntry> successes;
  std::vector<CaseRecordEntry> failures;
  std::vector<CaseRecordEntry> time_failures;
  std::chrono::nanoseconds run_time{0};

  // Counts one result, as the report expects it after case_result. A failed_with_note result
  // carries "note: {note}" at the end of its output.
  void add(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome, std::string output);
};

struct ListTally {
  std::size_t tests = 0;
  // Always 0 (no case is a benchmark); kept for the listing's closing line and its JSON event.
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace hc::runner
