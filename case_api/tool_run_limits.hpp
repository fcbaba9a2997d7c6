// How long a tool run may go on: part of the case API, since the runner decides the limits
// from its settings and the driver applies them to every run it makes.
#pragma once

#include <chrono>
#include <optional>

namespace hc::case_api {

struct ToolRunLimits {
  // Once the tool's own process has ended, how long its outputs may stay open.
  std::chrono::milliseconds leak_grace{1000};
  // How long one run may take once the tool has been offered its input (the first write of it
  // tried, or none to write); none: as long as it takes.
  std::optional<std::chrono::milliseconds> time_limit;
};

// The limits of every tool run from now on. The runner sets them once, before cases run.
void set_tool_run_limits(const ToolRunLimits& limits);
// The limits as set; the defaults above until then.
const ToolRunLimits& tool_run_limits();

}  // namespace hc::case_api
