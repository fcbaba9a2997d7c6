// What the command line and the environment settings ask of one run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hc::runner {

enum class RunIgnored { No, Yes, Only };
enum class ColorChoice { auto_, always, never };
// One per report form, in the order of the form table (runner/report_forms.cpp).
enum class Format { pretty, terse, json, junit };

// Unsigned milliseconds: a setting may give any 64-bit count, far beyond what a run time in
// nanoseconds can hold (runner/time_threshold.hpp compares the two without overflow).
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

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  RunIgnored run_ignored = RunIgnored::No;
  bool run_tests = true;
  bool bench = false;
  bool exclude_expected_failures = false;
  bool force_run_in_process = false;
  bool fail_fast = false;
  bool no_capture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::auto_;
  Format format = Format::pretty;
  std::optional<std::size_t> test_threads;
  std::optional<std::string> logfile;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time_options;
  bool allow_unstable = false;

  bool operator==(const RunOptions&) const = default;
};

}  // namespace hc::runner
