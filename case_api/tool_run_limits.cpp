// The limits of tool runs, set before the workers start and only read after.
#include "case_api/tool_run_limits.hpp"

namespace hc::case_api {
namespace {

ToolRunLimits current_limits;

}  // namespace

void set_tool_run_limits(const ToolRunLimits& limits) { current_limits = limits; }

const ToolRunLimits& tool_run_limits() { return current_limits; }

}  // namespace hc::case_api
