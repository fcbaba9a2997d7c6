// The run itself: start the selected cases in order on worker threads, at most N at a time,
// and report every start, long-running notice and result from the runner thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_api/case_spec.hpp"
#include "runner/cli/selection.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/report/run_tally.hpp"
#include "runner/worker.hpp"

namespace hc::runner {

struct RunLoopSettings {
  std::size_t threads = 1;
  bool run_tests = true;  // false: every case is reported ignored without running
  bool fail_fast = false;
  WorkerSettings worker;
  // Cases that keep nothing even when worker.keep_failed is set: in a series, those already
  // kept once, so that their first failure stays the evidence.
  std::set<const case_api::CaseSpec*> keep_no_more;
  // How long a case runs before its one notice; a parameter so that tests need not wait.
  std::chrono::steady_clock::duration notice_interval = std::chrono::seconds(60);
};

struct RunLoopHooks {
  // Called after each result is reported and tallied; returning false ends the run at once
  // (the report or the log could not be written).
  std::function<bool(const CaseRecord&)> after_result = [](const CaseRecord&) { return true; };
  // Called after each start; returning false ends the run at once.
  std::function<bool()> output_ok = [] { return true; };
  // Called before each start; returning false ends the run at once, with no case started
  // after (the run is being interrupted).
  std::function<bool()> may_start = [] { return true; };
  // Starts a worker thread running `body`; throws std::system_error when the system cannot. A
  // hook so that tests can refuse threads, which the system does only under real exhaustion.
  std::function<std::jthread(std::function<void()> body)> start_thread = [](std::function<void()> body) {
    return std::jthread(std::move(body));
  };
};

struct RunLoopEnd {
  enum class Kind { finished, output_failed, runner_failure, interrupted };
  Kind kind = Kind::finished;
  std::string message;  // with runner_failure
  // Workers still running when the run ended early (fail-fast, a failed output). They go
  // unreported, but are joined when this is destroyed, once the caller has written the report,
  // so that their cases remove their homes before the process ends.
  std::vector<std::jthread> abandoned;
};

// Runs `cases` in the given order, feeding `writer` and `tally`. Stops early with fail-fast,
// a failed output, an interruption, or a worker thread that cannot be started for a reason other than a
// momentary lack of threads.
RunLoopEnd run_loop(const std::vector<SelectedCase>& cases, const RunLoopSettings& settings,
                    ReportWriter& writer, RunTally& tally, const RunLoopHooks& hooks = {});

}  // namespace hc::runner
