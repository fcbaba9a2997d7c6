// Running one case: capture, the failure stop, the outcome, the finished-case record.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "case_api/case_spec.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/report/run_tally.hpp"

namespace hc::runner {

struct CaseRecord {
  const case_api::CaseSpec* case_spec = nullptr;
  CaseOutcome outcome;
  std::optional<std::chrono::nanoseconds> run_time;
  std::string output;   // captured bytes, with the failure block of a failing case
  std::string warning;  // the runner's own, for standard error: the case could not be kept
  std::string kept_at;  // where the case was kept, when it was
};

struct WorkerSettings {
  bool capture = true;
  std::optional<TimeOptions> time_options;
  // HOOK_CHAIN_KEEP_FAILED, made absolute and ready: a case that does not pass is kept there.
  std::optional<std::filesystem::path> keep_failed;
};

// Runs the case on the calling thread, whose name for failure blocks is `thread_name`, and
// returns its record. Never throws what the case throws.
CaseRecord run_case(const case_api::CaseSpec& case_spec, std::string_view thread_name,
                    const WorkerSettings& settings);

// The outcome by the case's `expects_failure`, given whether `run` stopped with a failure (and
// its report) or returned a failure text.
CaseOutcome decide_outcome(const case_api::CaseSpec& case_spec,
                           const std::optional<std::string>& failure_report, bool returned_failure_text);

}  // namespace hc::runner
