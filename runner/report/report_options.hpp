// What the command line and the settings ask of the report: its form and the thresholds of run
// times. The report reads only these; the rest of a run's options stay with the command line.
#pragma once

#include <chrono>
#include <cstdint>

namespace hc::runner {

// One per report form, in the order of the form table (runner/report/report_forms.cpp).
enum class Format { pretty, terse, json, junit };

// Unsigned milliseconds: a setting may give any 64-bit count, far beyond what a run time in
// nanoseconds can hold (runner/report/time_threshold.hpp compares the two without overflow).
using ThresholdMillis = std::chrono::duration<std::uint64_t, std::milli>;

struct TimeThreshold {
  ThresholdMillis warn{0};
  ThresholdMillis critical{0};

  bool operator==(const TimeThreshold&) const = default;
};

struct TimeOptions {
  bool report_time = false;
  bool ensure_time = false;
  TimeThreshold unit{ThresholdMillis(50), ThresholdMillis(100)};
  TimeThreshold integration{ThresholdMillis(500), ThresholdMillis(1000)};
  TimeThreshold doctest{ThresholdMillis(500), ThresholdMillis(1000)};

  bool operator==(const TimeOptions&) const = default;
};

}  // namespace hc::runner
