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

// A case that failed in at least one repetition of a series.
struct CaseFailureCount {
  const case_api::CaseSpec* case_spec = nullptr;
  std::size_t failed = 0;  // repetitions in which it failed
  std::string kept_at;     // where its first kept failure is, when one was kept
};

// The tally of a series (HOOK_CHAIN_REPEAT): the counts of all its repetitions together, and per
// failing case how often it failed. Its size grows with the number of cases, never with the
// number of repetitions.
struct SeriesTally {
  std::size_t repetitions = 0;                  // run to their end
  std::size_t failed_repetitions = 0;           // of those, with a failure
  RunTally counts;                              // the counts only: no records are kept in it
  std::vector<CaseFailureCount> failing_cases;  // by name once the series ends

  // Adds a finished repetition.
  void add(const RunTally& repetition);
  // Notes where `case_spec`'s first failure was kept.
  void note_kept(const case_api::CaseSpec& case_spec, std::string kept_at);

 private:
  CaseFailureCount& entry(const case_api::CaseSpec& case_spec);
};

struct ListTally {
  std::size_t tests = 0;
  // Always 0 (no case is a benchmark); kept for the listing's closing line and its JSON event.
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace hc::runner
