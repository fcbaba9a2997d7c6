// The report: one interface, four forms (pretty, terse, json, junit). Only the runner thread
// calls a writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/case_spec.hpp"

namespace hc::runner {

struct CaseOutcome {
  enum class Kind { passed, failed, failed_with_note, ignored, timed_out };
  Kind kind = Kind::passed;
  std::string note;  // with failed_with_note
};

struct CaseRecordEntry {
  const CaseSpec* spec = nullptr;
  std::string output;  // captured output as bytes
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<CaseRecordEntry> successes;
  std::vector<CaseRecordEntry> failures;
  std::vector<CaseRecordEntry> time_failures;
  std::vector<CaseRecordEntry> ignores;
  std::chrono::nanoseconds run_time{0};

  // Counts one result, as the report expects it after case_result.
  void add(const CaseSpec& spec, const CaseOutcome& outcome, std::string output);
};

struct ListTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;

  virtual void discovery_start() = 0;
  virtual void case_discovered(const CaseSpec& spec, std::string_view type) = 0;
  virtual void discovery_finish(const ListTally& tally) = 0;

  virtual void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_start(const CaseSpec& spec) = 0;
  virtual void case_timeout(const CaseSpec& spec) = 0;
  virtual void case_result(const CaseSpec& spec, const CaseOutcome& outcome,
                           std::optional<std::chrono::nanoseconds> run_time,
                           std::string_view output, const RunTally& tally) = 0;
  // Returns whether the run succeeded: no case failed.
  virtual bool run_finish(const RunTally& tally) = 0;
};

}  // namespace hc::runner
