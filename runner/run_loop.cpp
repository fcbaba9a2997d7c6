// The run loop. Workers share nothing with the runner thread but the record queue; only the
// runner thread touches the writer and the tally.
#include "runner/run_loop.hpp"

#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"
#include "runner/record_queue.hpp"

namespace hc::runner {
namespace {

using Clock = std::chrono::steady_clock;
using Queue = RecordQueue<CaseRecord>;

bool is_failure(const CaseOutcome& outcome) {
  return outcome.kind == CaseOutcome::Kind::failed || outcome.kind == CaseOutcome::Kind::failed_with_note ||
         outcome.kind == CaseOutcome::Kind::timed_out;
}

class Loop {
 public:
  Loop(const RunLoopSettings& settings, ReportWriter& writer, RunTally& tally, const RunLoopHooks& hooks)
      : settings_(settings), writer_(writer), tally_(tally), hooks_(hooks) {}

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  RunLoopEnd run(const std::vector<SelectedCase>& cases) {
    if (settings_.threads <= 1) {
      run_serially(cases);
    } else {
      run_in_parallel(cases);
    }
    RunLoopEnd end = std::move(end_);
    // Workers that outlive the loop hold a share of the queue, so it outlives the loop too.
    for (auto& [case_spec, worker] : running_) end.abandoned.push_back(std::move(worker));
    running_.clear();
    return end;
  }

 private:
  enum class Started { worker, reported_at_once, stop };

  void run_serially(const std::vector<SelectedCase>& cases) {
    for (const SelectedCase& selected : cases) {
      const Started started = start(selected);
      if (started == Started::stop) return;
      if (started == Started::reported_at_once) {
        if (!report(take_inline_record())) return;
        continue;
      }
      if (!report(wait_for_record())) return;
    }
  }

  void run_in_parallel(const std::vector<SelectedCase>& cases) {
    std::size_t next = 0;
    std::size_t pending = 0;
    while (next < cases.size() || pending > 0) {
      while (pending < settings_.threads && next < cases.size()) {
        const SelectedCase& selected = cases[next++];
        const Started started = start(selected);
        if (started == Started::stop) return;
        // A case that ended at its start (ignored, or run here for want of a thread) still
        // takes its place among the pending ones: its result waits in the queue behind any
        // that came first, and the next case starts before it is reported.
        if (started == Started::reported_at_once) {
          queue_->push(take_inline_record());
        } else {
          deadlines_.push_back({selected.case_spec, Clock::now() + settings_.notice_interval});
        }
        ++pending;
      }
      if (pending == 0) continue;
      if (!report(wait_for_record())) return;
      --pending;
    }
  }

  // Starts the case: reports ignored ones at once, runs the others on a worker of their own
  // or, when the system is out of threads for the moment, right here.
  Started start(const SelectedCase& selected) {
    const case_api::CaseSpec& case_spec = *selected.case_spec;
    if (!hooks_.may_start()) return stop(RunLoopEnd::Kind::interrupted);
    writer_.case_start(case_spec);
    if (!hooks_.output_ok()) return stop(RunLoopEnd::Kind::output_failed);
    if (!settings_.run_tests || selected.ignore) {
      CaseRecord record;
      record.case_spec = &case_spec;
      record.outcome.kind = CaseOutcome::Kind::ignored;
      inline_record_ = std::move(record);
      return Started::reported_at_once;
    }
    WorkerSettings worker = settings_.worker;
    if (settings_.keep_no_more.contains(&case_spec)) worker.keep_failed.reset();
    try {
      running_.emplace(&case_spec, hooks_.start_thread([queue = queue_, &case_spec, worker] {
        platform::set_current_thread_name(case_spec.name);
        queue->push(run_case(case_spec, case_spec.name, worker));
      }));
      return Started::worker;
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::resource_unavailable_try_again) {
        end_.message = std::string("failed to spawn thread to run test: ") + error.what();
        return stop(RunLoopEnd::Kind::runner_failure);
      }
    }
    inline_record_ = run_case(case_spec, "main", worker);
    return Started::reported_at_once;
  }

  Started stop(RunLoopEnd::Kind kind) {
    end_.kind = kind;
    return Started::stop;
  }

  CaseRecord take_inline_record() {
    CaseRecord record = std::move(*inline_record_);
    inline_record_.reset();
    return record;
  }

  // Waits for the next finished case, giving each case past its deadline its one notice.
  CaseRecord wait_for_record() {
    for (;;) {
      std::optional<Clock::time_point> deadline;
      if (!deadlines_.empty()) deadline = deadlines_.front().second;
      std::optional<CaseRecord> record = queue_->pop_until(deadline);
      const auto now = Clock::now();
      while (!deadlines_.empty() && deadlines_.front().second <= now) {
        const case_api::CaseSpec* case_spec = deadlines_.front().first;
        deadlines_.pop_front();
        if (running_.contains(case_spec)) writer_.case_timeout(*case_spec);
      }
      if (record) return std::move(*record);
    }
  }

  // Reports a finished case; false when the run must end here.
  bool report(CaseRecord record) {
    if (auto worker = running_.find(record.case_spec); worker != running_.end()) {
      worker->second.join();
      running_.erase(worker);
    }
    writer_.case_result(*record.case_spec, record.outcome, record.run_time, record.output);
    tally_.add(*record.case_spec, record.outcome, record.output);
    if (!hooks_.after_result(record)) {
      end_.kind = RunLoopEnd::Kind::output_failed;
      return false;
    }
    if (settings_.fail_fast && is_failure(record.outcome)) return false;
    return true;
  }

  const RunLoopSettings& settings_;
  ReportWriter& writer_;
  RunTally& tally_;
  const RunLoopHooks& hooks_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::map<const case_api::CaseSpec*, std::jthread> running_;
  std::deque<std::pair<const case_api::CaseSpec*, Clock::time_point>> deadlines_;
  std::optional<CaseRecord> inline_record_;
  RunLoopEnd end_;
};

}  // namespace

RunLoopEnd run_loop(const std::vector<SelectedCase>& cases, const RunLoopSettings& settings,
                    ReportWriter& writer, RunTally& tally, const RunLoopHooks& hooks) {
  Loop loop(settings, writer, tally, hooks);
  return loop.run(cases);
}

}  // namespace hc::runner
