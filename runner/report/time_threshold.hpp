// How long a case may take: the warn and critical times of its kind. They colour run times in
// the pretty report, and with --ensure-time a passed case that reaches its critical time counts
// as timed out (runner/worker.cpp). The times come from the run's options, which take them
// from the time settings.
#pragma once

#include <chrono>

#include "case_api/case_spec.hpp"
#include "runner/report/report_options.hpp"

namespace hc::runner {

// The warn and critical thresholds that apply to cases of `kind`.
const TimeThreshold& threshold_for(const TimeOptions& options, case_api::CaseKind kind);

// Whether `run_time` has reached `limit`, compared without overflow: a limit beyond any run time
// a steady clock can measure is never reached.
bool reached(std::chrono::nanoseconds run_time, ThresholdMillis limit);

}  // namespace hc::runner
