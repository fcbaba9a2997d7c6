// Thresholds by case kind.
#include "runner/report/time_threshold.hpp"

namespace hc::runner {

const TimeThreshold& threshold_for(const TimeOptions& options, case_api::CaseKind kind) {
  switch (kind) {
    case case_api::CaseKind::unit: return options.unit;
    case case_api::CaseKind::doctest: return options.doctest;
    case case_api::CaseKind::integration: break;
  }
  return options.integration;
}

bool reached(std::chrono::nanoseconds run_time, ThresholdMillis limit) {
  if (run_time.count() < 0) return false;
  // Whole milliseconds lose nothing here: for whole numbers, ns >= ms * 10^6 exactly when
  // floor(ns / 10^6) >= ms, and the left side never overflows.
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count();
  return static_cast<std::uint64_t>(whole) >= limit.count();
}

}  // namespace hc::runner
