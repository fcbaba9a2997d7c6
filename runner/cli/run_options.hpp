// What the command line and the environment settings ask of one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/report/report_options.hpp"

namespace hc::runner {

enum class RunIgnored { No, Yes, Only };
enum class ColorChoice { auto_, always, never };

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  RunIgnored run_ignored = RunIgnored::No;
  bool run_tests = true;
  bool bench = false;
  bool exclude_expected_failures = false;
  // Accepted for command-line compatibility only: cases always run in this process, so no
  // part of the run reads it.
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
