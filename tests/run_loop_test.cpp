// The run loop on small registries of our own: order, concurrency limit, notices, fail-fast,
// capture, outcomes, shuffling and time limits. Cases coordinate through gates, never sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "case_api/case_failure.hpp"
#include "case_api/current_step.hpp"
#include "case_api/print.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"
#include "runner/report/output_sink.hpp"
#include "runner/report/time_threshold.hpp"
#include "runner/run_loop.hpp"
#include "runner/shuffle.hpp"
#include "runner/worker.hpp"

namespace {

using hc::case_api::CaseResult;
using hc::case_api::CaseSpec;
using hc::runner::CaseOutcome;
using hc::runner::RunLoopSettings;
using hc::runner::RunTally;
using hc::runner::SelectedCase;

// A gate a case waits at until the test (or another case) opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Records every event as a line; opens `on_timeout` at a notice (for `timeout_of` only, when
// set).
class RecordingWriter final : public hc::runner::ReportWriter {
 public:
  std::vector<std::string> events;
  Gate* on_timeout = nullptr;
  std::string timeout_of;
  Gate* on_result = nullptr;

  void discovery_start() override {}
  void case_discovered(const CaseSpec&, std::string_view) override {}
  void discovery_finish(const hc::runner::ListTally&) override {}
  void run_start(std::size_t, std::optional<std::uint64_t>) override {}
  void case_start(const CaseSpec& case_spec) override {
    events.push_back("start " + std::string(case_spec.name));
  }
  void case_timeout(const CaseSpec& case_spec) override {
    events.push_back("timeout " + std::string(case_spec.name));
    if (on_timeout != nullptr && (timeout_of.empty() || timeout_of == case_spec.name)) on_timeout->open();
  }
  void case_result(const CaseSpec& case_spec, const CaseOutcome& outcome,
                   std::optional<std::chrono::nanoseconds>, std::string_view output) override {
    static const char* const words[] = {"passed", "failed", "failed_with_note", "ignored", "timed_out"};
    events.push_back("result " + std::string(case_spec.name) + " " + words[static_cast<int>(outcome.kind)]);
    outputs.emplace_back(output);
    notes.push_back(outcome.note);
    if (on_result != nullptr) on_result->open();
  }
  bool run_finish(const RunTally& tally) override { return tally.failed == 0; }

  std::vector<std::string> outputs;
  std::vector<std::string> notes;

  std::vector<std::string> results() const {
    std::vector<std::string> only;
    for (const std::string& event : events) {
      if (event.starts_with("result ")) only.push_back(event.substr(7));
    }
    return only;
  }
};

// The most cases running at once as the runner saw it: at each start, the starts so far less
// the results so far. Both are recorded on the runner thread, so the count is exact.
int most_in_flight(const std::vector<std::string>& events) {
  int in_flight = 0;
  int most = 0;
  for (const std::string& event : events) {
    if (event.starts_with("start ")) most = std::max(most, ++in_flight);
    if (event.starts_with("result ")) --in_flight;
  }
  return most;
}

CaseSpec make_case(std::string_view name, CaseResult (*run)()) {
  CaseSpec case_spec;
  case_spec.name = name;
  case_spec.source_path = "tests/run_loop_test.cpp";
  case_spec.run = run;
  return case_spec;
}

std::vector<SelectedCase> select_all(const std::vector<CaseSpec>& registry) {
  std::vector<SelectedCase> selected;
  for (const CaseSpec& case_spec : registry) selected.push_back({&case_spec, case_spec.ignore});
  return selected;
}

CaseResult pass() { return {}; }
CaseResult fail_check() {
  hc::case_api::check(false, "it failed");
  return {};
}
unsigned print_then_fail_check_line = 0;
CaseResult print_then_fail() {
  hc::case_api::print_out("to stdout\n");
  hc::case_api::print_err("to stderr\n");
  print_then_fail_check_line = __LINE__ + 1;
  hc::case_api::check_eq(1, 2, "numbers differ");
  return {};
}
CaseResult return_failure_text() { return std::string("returned a failure"); }

TEST(RunLoop, SingleThreadedReportsInStartOrder) {
  const std::vector<CaseSpec> registry = {make_case("a", pass), make_case("b", fail_check),
                                          make_case("c", pass)};
  RecordingWriter writer;
  RunTally tally;
  const auto end = hc::runner::run_loop(select_all(registry), RunLoopSettings{}, writer, tally);
  EXPECT_EQ(end.kind, hc::runner::RunLoopEnd::Kind::finished);
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start a", "result a passed", "start b",
                                                     "result b failed", "start c", "result c passed"}));
  EXPECT_EQ(tally.passed, 2U);
  EXPECT_EQ(tally.failed, 1U);
}

TEST(RunLoop, CapturesWhatTheCasePrintsAndItsFailureBlock) {
  const std::vector<CaseSpec> registry = {make_case("printer", print_then_fail),
                                          make_case("texter", return_failure_text)};
  RecordingWriter writer;
  RunTally tally;
  hc::runner::run_loop(select_all(registry), RunLoopSettings{}, writer, tally);
  ASSERT_EQ(writer.outputs.size(), 2U);
  const std::string& output = writer.outputs[0];
  EXPECT_EQ(output.rfind("to stdout\nto stderr\n\nthread 'printer' (", 0), 0U) << output;
  // The place names this registry's source, not the program's cases.
  EXPECT_NE(output.find(") stopped with a failure at tests/run_loop_test.cpp:" +
                        std::to_string(print_then_fail_check_line) + ":"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("assertion `left == right` failed: numbers differ\n  left: 1\n right: 2\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(writer.results()[1], "texter failed");
  EXPECT_NE(writer.outputs[1].find("returned a failure"), std::string::npos);
}

CaseResult throw_bad_alloc() { throw std::bad_alloc(); }
CaseResult throw_int() { throw 7; }
CaseResult throw_bad_alloc_in_step() {
  const hc::case_api::StepScope step("collecting the tool's output");
  throw std::bad_alloc();
}
// A step that ended before the case ran out of memory is not named.
CaseResult throw_bad_alloc_after_step() {
  { const hc::case_api::StepScope step("copying the home"); }
  throw std::bad_alloc();
}

// Nobody recorded where these were thrown: the place is where the case starts.
TEST(RunLoop, AnExceptionIsPlacedAtItsCase) {
  std::vector<CaseSpec> registry = {make_case("alloc", throw_bad_alloc), make_case("int", throw_int),
                                    make_case("step", throw_bad_alloc_in_step),
                                    make_case("stepped", throw_bad_alloc_after_step)};
  registry[0].start_line = 40;
  registry[0].start_col = 3;
  registry[1].start_line = 52;
  registry[1].start_col = 1;
  registry[2].start_line = 60;
  registry[2].start_col = 2;
  registry[3].start_line = 70;
  registry[3].start_col = 2;
  RecordingWriter writer;
  RunTally tally;
  hc::runner::run_loop(select_all(registry), RunLoopSettings{}, writer, tally);
  EXPECT_EQ(writer.results(),
            (std::vector<std::string>{"alloc failed", "int failed", "step failed", "stepped failed"}));
  ASSERT_EQ(writer.outputs.size(), 4U);
  const std::string expected[] = {
      ") stopped with a failure at tests/run_loop_test.cpp:40:3:\n"
      "the case stopped with an exception: std::bad_alloc\n",
      ") stopped with a failure at tests/run_loop_test.cpp:52:1:\n"
      "the case stopped with an exception of unknown type\n",
      ") stopped with a failure at tests/run_loop_test.cpp:60:2:\n"
      "collecting the tool's output ran out of memory\n",
      ") stopped with a failure at tests/run_loop_test.cpp:70:2:\n"
      "the case stopped with an exception: std::bad_alloc\n",
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(writer.outputs[i].find(expected[i]), std::string::npos) << writer.outputs[i];
  }
}

// Cases that leave their step marked: a check that fails inside it, or an exception nothing
// takes the step for.
CaseResult fail_check_in_step() {
  const hc::case_api::StepScope step("running hook-check");
  hc::case_api::check(false, "it failed");
  return {};
}
CaseResult throw_int_in_step() {
  const hc::case_api::StepScope step("running hook-idle");
  throw 7;
}
std::thread::id ran_out_on;
CaseResult throw_bad_alloc_noting_thread() {
  ran_out_on = std::this_thread::get_id();
  throw std::bad_alloc();
}

// A case that runs out of memory outside any step, on the thread where the case before it left
// its step marked, is a plain exception: the earlier case's step is not named. With no thread
// to spare both cases run on the runner thread, one after the other.
TEST(RunLoop, AStepLeftByAnEarlierCaseIsNotNamedForALaterOnesWantOfMemory) {
  hc::runner::RunLoopHooks no_threads;
  no_threads.start_thread = [](std::function<void()>) -> std::jthread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  for (CaseResult (*leaves_step)() : {fail_check_in_step, throw_int_in_step}) {
    const std::vector<CaseSpec> registry = {make_case("leaves", leaves_step),
                                            make_case("alloc", throw_bad_alloc_noting_thread)};
    ran_out_on = {};
    RecordingWriter writer;
    RunTally tally;
    hc::runner::run_loop(select_all(registry), RunLoopSettings{}, writer, tally, no_threads);
    ASSERT_EQ(writer.results(), (std::vector<std::string>{"leaves failed", "alloc failed"}));
    ASSERT_EQ(ran_out_on, std::this_thread::get_id());
    EXPECT_NE(writer.outputs[1].find("the case stopped with an exception: std::bad_alloc\n"),
              std::string::npos)
        << writer.outputs[1];
    EXPECT_EQ(writer.outputs[1].find("ran out of memory"), std::string::npos) << writer.outputs[1];
  }
}

TEST(RunLoop, WithoutCaptureNothingIsCollected) {
  const std::vector<CaseSpec> registry = {make_case("quiet", pass)};
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings settings;
  settings.worker.capture = false;
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(writer.outputs, std::vector<std::string>{""});
}

// "first" cannot end before a result has been reported, so "second" must arrive first.
Gate result_reported;
CaseResult waits_for_a_result() {
  result_reported.wait();
  return {};
}

TEST(RunLoop, MultiThreadedReportsInArrivalOrder) {
  result_reported.reset();
  const std::vector<CaseSpec> registry = {make_case("first", waits_for_a_result), make_case("second", pass)};
  RecordingWriter writer;
  writer.on_result = &result_reported;
  RunTally tally;
  RunLoopSettings settings;
  settings.threads = 2;
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start first", "start second", "result second passed",
                                                     "result first passed"}));
}

// Each case waits until the limit is reached (or no more cases can come), so cases overlap as
// much as the loop allows; the largest overlap seen must be the limit, never more.
constexpr int kCrowd = 7;
constexpr int kLimit = 3;
std::mutex crowd_mutex;
std::condition_variable crowd_changed;
int crowd_running = 0;
int crowd_started = 0;
int crowd_most = 0;
CaseResult crowded() {
  std::unique_lock lock(crowd_mutex);
  ++crowd_running;
  ++crowd_started;
  crowd_most = std::max(crowd_most, crowd_running);
  crowd_changed.notify_all();
  // Enough company, or the rest of the crowd has already started.
  crowd_changed.wait(lock, [] { return crowd_running >= kLimit || crowd_started == kCrowd; });
  --crowd_running;
  return {};
}

TEST(RunLoop, NeverRunsMoreThanTheThreadCount) {
  crowd_running = crowd_started = crowd_most = 0;
  std::vector<CaseSpec> registry;
  static const std::string names[kCrowd] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6"};
  for (const std::string& name : names) registry.push_back(make_case(name, crowded));
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings settings;
  settings.threads = kLimit;
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(tally.passed, static_cast<std::size_t>(kCrowd));
  EXPECT_EQ(crowd_most, kLimit);
  // Where the limit is decided: the runner never starts a case with N already unreported.
  EXPECT_EQ(most_in_flight(writer.events), kLimit);
}

// A case that runs until the runner has given it its notice.
Gate noticed;
CaseResult slow_until_noticed() {
  noticed.wait();
  return {};
}

TEST(RunLoop, OneNoticeForACasePastTheInterval) {
  noticed.reset();
  // Alone, so that no other case can be slow enough for a notice of its own.
  const std::vector<CaseSpec> registry = {make_case("slow", slow_until_noticed)};
  RecordingWriter writer;
  writer.on_timeout = &noticed;
  RunTally tally;
  RunLoopSettings settings;
  settings.threads = 2;
  settings.notice_interval = std::chrono::milliseconds(1);
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  // One notice, then the case is reported normally.
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start slow", "timeout slow", "result slow passed"}));
}

// "fast" ends at once, long before its notice would be due; "slow" waits for its own notice,
// which comes after the one "fast" would have had. A notice may go only to a case that has not
// been reported yet.
TEST(RunLoop, NoticesGoOnlyToCasesStillRunning) {
  noticed.reset();
  const std::vector<CaseSpec> registry = {make_case("fast", pass), make_case("slow", slow_until_noticed)};
  RecordingWriter writer;
  writer.on_timeout = &noticed;
  writer.timeout_of = "slow";
  RunTally tally;
  RunLoopSettings settings;
  settings.threads = 2;
  settings.notice_interval = std::chrono::milliseconds(50);
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(std::count(writer.events.begin(), writer.events.end(), "timeout slow"), 1)
      << testing::PrintToString(writer.events);
  // "fast" may have its notice only if it was still running then, which a stalled machine can do.
  for (auto event = writer.events.begin(); event != writer.events.end(); ++event) {
    if (!event->starts_with("timeout ")) continue;
    const std::string result_prefix = "result " + event->substr(8) + " ";
    EXPECT_TRUE(std::any_of(event, writer.events.end(),
                            [&](const std::string& later) { return later.starts_with(result_prefix); }))
        << *event << " after its result: " << testing::PrintToString(writer.events);
  }
}

TEST(RunLoop, NoNoticesWithOneThread) {
  // An interval of zero: any notice would be due the moment the case starts.
  const std::vector<CaseSpec> registry = {make_case("long", pass)};
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings settings;
  settings.notice_interval = std::chrono::nanoseconds(0);
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start long", "result long passed"}));
}

TEST(RunLoop, FailFastStopsAtTheFirstFailure) {
  const std::vector<CaseSpec> registry = {make_case("a", pass), make_case("b", fail_check),
                                          make_case("c", pass), make_case("d", fail_check)};
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings settings;
  settings.fail_fast = true;
  hc::runner::run_loop(select_all(registry), settings, writer, tally);
  EXPECT_EQ(writer.results(), (std::vector<std::string>{"a passed", "b failed"}));
  EXPECT_EQ(tally.passed + tally.failed, 2U);
}

Gate abandoned_may_end;
std::atomic<bool> abandoned_ended{false};
CaseResult runs_until_released() {
  abandoned_may_end.wait();
  abandoned_ended = true;
  return {};
}

TEST(RunLoop, FailFastLeavesRunningCasesUnreportedButJoinsThem) {
  abandoned_may_end.reset();
  abandoned_ended = false;
  const std::vector<CaseSpec> registry = {make_case("held", runs_until_released), make_case("b", fail_check)};
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings settings;
  settings.threads = 2;
  settings.fail_fast = true;
  {
    auto end = hc::runner::run_loop(select_all(registry), settings, writer, tally);
    // The run ended without waiting for the held case...
    EXPECT_EQ(writer.results(), std::vector<std::string>{"b failed"});
    EXPECT_EQ(end.abandoned.size(), 1U);
    abandoned_may_end.open();
  }
  // ...which has ended by the time the end of the run is gone.
  EXPECT_TRUE(abandoned_ended);
}

std::atomic<int> must_not_run_calls{0};
CaseResult must_not_run() {
  ++must_not_run_calls;
  return std::string("ran");
}

TEST(RunLoop, IgnoredAndBenchCasesAreReportedWithoutRunning) {
  must_not_run_calls = 0;
  std::vector<CaseSpec> registry = {make_case("ignored", must_not_run), make_case("plain", pass)};
  registry[0].ignore = true;
  for (const unsigned threads : {1U, 2U}) {
    RecordingWriter writer;
    RunTally tally;
    RunLoopSettings settings;
    settings.threads = threads;
    hc::runner::run_loop(select_all(registry), settings, writer, tally);
    EXPECT_EQ(writer.results(), (std::vector<std::string>{"ignored ignored", "plain passed"}));
  }
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings bench;
  bench.run_tests = false;
  registry[0].ignore = false;
  registry[1].run = must_not_run;
  hc::runner::run_loop(select_all(registry), bench, writer, tally);
  EXPECT_EQ(writer.results(), (std::vector<std::string>{"ignored ignored", "plain ignored"}));
  EXPECT_EQ(must_not_run_calls, 0);
}

// An ignored case is pending like a running one: with N threads, N starts come first.
TEST(RunLoop, IgnoredCasesArePendingLikeRunningOnes) {
  must_not_run_calls = 0;
  const std::vector<CaseSpec> registry = {make_case("a", must_not_run), make_case("b", must_not_run),
                                          make_case("c", must_not_run), make_case("d", must_not_run)};
  RecordingWriter writer;
  RunTally tally;
  RunLoopSettings bench;
  bench.run_tests = false;
  bench.threads = 3;
  hc::runner::run_loop(select_all(registry), bench, writer, tally);
  EXPECT_EQ(writer.events,
            (std::vector<std::string>{"start a", "start b", "start c", "result a ignored", "start d",
                                      "result b ignored", "result c ignored", "result d ignored"}));
  EXPECT_EQ(must_not_run_calls, 0);

  // Beside a running case: the ignored one was queued before the other could end.
  std::vector<CaseSpec> mixed = {make_case("skipped", must_not_run), make_case("runs", pass)};
  mixed[0].ignore = true;
  RecordingWriter mixed_writer;
  RunTally mixed_tally;
  RunLoopSettings two;
  two.threads = 2;
  hc::runner::run_loop(select_all(mixed), two, mixed_writer, mixed_tally);
  EXPECT_EQ(mixed_writer.events, (std::vector<std::string>{"start skipped", "start runs",
                                                           "result skipped ignored", "result runs passed"}));
  EXPECT_EQ(must_not_run_calls, 0);
}

// With --ensure-time a pass becomes a time failure at the critical time, not the warn time; a
// time failure ends a fail-fast run as a failed check does; a zero limit is reached at once and
// limits past what nanoseconds can count never are (10^13 ms overflows when turned into
// nanoseconds; 2^64 - 1 is the largest setting).
TEST(RunLoop, EnsureTimeTurnsSlowPassesIntoTimeFailures) {
  using hc::runner::ThresholdMillis;
  constexpr ThresholdMillis kHour{3'600'000};
  struct Row {
    const char* name;
    hc::runner::TimeThreshold threshold;
    bool fail_fast;
    std::vector<std::string> results;
    std::size_t failed;
    std::size_t time_failures;
  };
  // clang-format off
  const Row rows[] = {
      {"zero thresholds", {ThresholdMillis(0), ThresholdMillis(0)}, false, {"pass timed_out", "fail failed"}, 2, 1},
      {"past the warn time only", {ThresholdMillis(0), kHour}, false, {"pass passed", "fail failed"}, 1, 0},
      {"fail-fast", {ThresholdMillis(0), ThresholdMillis(0)}, true, {"pass timed_out"}, 1, 1},
      {"10^13 ms", {ThresholdMillis(10'000'000'000'000), ThresholdMillis(10'000'000'000'000)}, false,
       {"pass passed", "fail failed"}, 1, 0},
      {"2^63 ms", {ThresholdMillis(9'223'372'036'854'775'808ULL), ThresholdMillis(9'223'372'036'854'775'808ULL)},
       false, {"pass passed", "fail failed"}, 1, 0},
      {"2^64 - 1 ms",
       {ThresholdMillis(18'446'744'073'709'551'615ULL), ThresholdMillis(18'446'744'073'709'551'615ULL)}, false,
       {"pass passed", "fail failed"}, 1, 0},
  };
  // clang-format on
  const std::vector<CaseSpec> registry = {make_case("pass", pass), make_case("fail", fail_check)};
  for (const Row& row : rows) {
    RecordingWriter writer;
    RunTally tally;
    RunLoopSettings settings;
    settings.fail_fast = row.fail_fast;
    hc::runner::TimeOptions time;
    time.ensure_time = true;
    time.integration = row.threshold;
    settings.worker.time_options = time;
    hc::runner::run_loop(select_all(registry), settings, writer, tally);
    EXPECT_EQ(writer.results(), row.results) << row.name;
    EXPECT_EQ(tally.failed, row.failed) << row.name;
    EXPECT_EQ(tally.time_failures.size(), row.time_failures) << row.name;
  }
}

std::thread::id failing_case_thread;
CaseResult fail_check_noting_thread() {
  failing_case_thread = std::this_thread::get_id();
  return fail_check();
}

// When the system has no thread to spare for the moment, the case runs on the runner thread
// itself, named "main" in its failure block, and the run goes on; any other failure to start
// a thread ends the run as the runner's own failure, with no case reported after it.
TEST(RunLoop, ACaseRunsOnTheRunnerThreadWhenNoWorkerCanStart) {
  const std::vector<CaseSpec> registry = {make_case("a", pass), make_case("b", fail_check_noting_thread),
                                          make_case("c", pass)};
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    failing_case_thread = {};
    std::size_t starts = 0;
    hc::runner::RunLoopHooks hooks;
    // Only the second case's thread is refused.
    hooks.start_thread = [&starts](std::function<void()> body) {
      if (++starts == 2)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::jthread(std::move(body));
    };
    RecordingWriter writer;
    RunTally tally;
    RunLoopSettings settings;
    settings.threads = threads;
    const auto end = hc::runner::run_loop(select_all(registry), settings, writer, tally, hooks);
    EXPECT_EQ(end.kind, hc::runner::RunLoopEnd::Kind::finished);
    std::vector<std::string> results = writer.results();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"a passed", "b failed", "c passed"}));
    EXPECT_EQ(failing_case_thread, std::this_thread::get_id());
    const auto b = std::find(writer.events.begin(), writer.events.end(), "result b failed");
    ASSERT_NE(b, writer.events.end());
    const std::string& output = writer.outputs[static_cast<std::size_t>(std::count_if(
        writer.events.begin(), b, [](const std::string& event) { return event.starts_with("result "); }))];
    EXPECT_NE(output.find("\nthread 'main' ("), std::string::npos) << output;
  }

  hc::runner::RunLoopHooks refusing;
  refusing.start_thread = [](std::function<void()>) -> std::jthread {
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), "no threads here");
  };
  RecordingWriter writer;
  RunTally tally;
  const auto end = hc::runner::run_loop(select_all(registry), RunLoopSettings{}, writer, tally, refusing);
  EXPECT_EQ(end.kind, hc::runner::RunLoopEnd::Kind::runner_failure);
  EXPECT_EQ(end.message.rfind("failed to spawn thread to run test: no threads here", 0), 0U) << end.message;
  EXPECT_EQ(writer.events, (std::vector<std::string>{"start a"}));
}

// With a keep directory, every case that does not pass is kept, whatever made it not pass: a
// failure of its own, a pass past the critical time under --ensure-time, or no failure where
// one was expected. A pass, and a failure that was expected, keep nothing.
TEST(RunCase, EveryCaseThatDoesNotPassIsKept) {
  using Mode = hc::case_api::ExpectsFailure::Mode;
  struct Row {
    const char* name;
    CaseResult (*run)();
    Mode expects_failure;
    bool ensure_time;
    CaseOutcome::Kind outcome;
    bool kept;
  };
  const Row rows[] = {
      {"fails", fail_check, Mode::no, false, CaseOutcome::Kind::failed, true},
      {"passes", pass, Mode::no, false, CaseOutcome::Kind::passed, false},
      {"passes_past_the_time", pass, Mode::no, true, CaseOutcome::Kind::timed_out, true},
      {"passes_though_expected_to_fail", pass, Mode::yes, false, CaseOutcome::Kind::failed_with_note, true},
      {"fails_as_expected", fail_check, Mode::yes, false, CaseOutcome::Kind::passed, false},
  };
  const hc::platform::TempDir keep = hc::platform::TempDir::create("run-case-keep-").value();
  for (const Row& row : rows) {
    CaseSpec case_spec = make_case(row.name, row.run);
    case_spec.expects_failure.mode = row.expects_failure;
    hc::runner::WorkerSettings settings;
    settings.keep_failed = keep.path();
    if (row.ensure_time) {
      hc::runner::TimeOptions time;
      time.ensure_time = true;
      const hc::runner::TimeThreshold zero{hc::runner::ThresholdMillis(0), hc::runner::ThresholdMillis(0)};
      time.unit = time.integration = time.doctest = zero;
      settings.time_options = time;
    }
    const hc::runner::CaseRecord record = hc::runner::run_case(case_spec, "main", settings);
    EXPECT_EQ(record.outcome.kind, row.outcome) << row.name;
    const std::filesystem::path kept = keep.path() / row.name;
    EXPECT_EQ(std::filesystem::is_directory(kept), row.kept) << row.name;
    const std::string line = "kept in " + hc::platform::utf8_of(kept) + "\n";
    EXPECT_EQ(record.output.ends_with(line), row.kept) << row.name << ":\n" << record.output;
    EXPECT_EQ(record.warning, "") << row.name;
  }
}

TEST(TimeThreshold, ReachedWithoutOverflow) {
  using hc::runner::ThresholdMillis;
  using std::chrono::nanoseconds;
  struct Row {
    nanoseconds run_time;
    ThresholdMillis limit;
    bool reached;
  };
  const Row rows[] = {
      {nanoseconds(0), ThresholdMillis(0), true},
      {nanoseconds(999'999), ThresholdMillis(1), false},
      {nanoseconds(1'000'000), ThresholdMillis(1), true},
      {nanoseconds(12'000'000), ThresholdMillis(10'000'000'000'000), false},
      {nanoseconds::max(), ThresholdMillis(9'223'372'036'854), true},
      {nanoseconds::max(), ThresholdMillis(9'223'372'036'855), false},
      {nanoseconds::max(), ThresholdMillis(18'446'744'073'709'551'615ULL), false},
      {nanoseconds(-1), ThresholdMillis(0), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hc::runner::reached(row.run_time, row.limit), row.reached)
        << row.run_time.count() << " ns against " << row.limit.count() << " ms";
  }
}

TEST(Outcome, ByExpectedFailure) {
  using Mode = hc::case_api::ExpectsFailure::Mode;
  using Kind = CaseOutcome::Kind;
  struct Row {
    Mode mode;
    const char* expected_text;
    std::optional<std::string> report;
    bool returned_text;
    Kind kind;
    const char* note;
  };
  const Row rows[] = {
      {Mode::no, "", std::nullopt, false, Kind::passed, ""},
      {Mode::no, "", "boom", false, Kind::failed, ""},
      {Mode::no, "", std::nullopt, true, Kind::failed, ""},
      {Mode::yes, "", "boom", false, Kind::passed, ""},
      {Mode::yes, "", std::nullopt, false, Kind::failed_with_note, "test did not fail as expected"},
      {Mode::yes_with_text, "oo", "boom", false, Kind::passed, ""},
      {Mode::yes_with_text, "xx", "boom", false, Kind::failed_with_note,
       "failure report did not contain the expected text\n      report: `boom`,\n expected text: `xx`"},
  };
  for (const Row& row : rows) {
    CaseSpec case_spec = make_case("x", pass);
    case_spec.expects_failure = {row.mode, row.expected_text};
    const CaseOutcome outcome = hc::runner::decide_outcome(case_spec, row.report, row.returned_text);
    EXPECT_EQ(outcome.kind, row.kind) << row.note;
    EXPECT_EQ(outcome.note, row.note);
  }
}

TEST(Shuffle, DependsOnlyOnTheSeedAndTheNames) {
  std::vector<CaseSpec> registry;
  static const std::string names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const std::string& name : names) registry.push_back(make_case(name, pass));
  const auto order = [](std::vector<SelectedCase> cases, std::uint64_t seed) {
    hc::runner::shuffle_cases(cases, seed);
    std::string text;
    for (const SelectedCase& selected : cases) text += selected.case_spec->name;
    return text;
  };
  const auto all = select_all(registry);
  EXPECT_EQ(order(all, 7), order(all, 7));
  EXPECT_NE(order(all, 7), order(all, 8));
  std::string sorted = order(all, 7);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "abcdefgh");
  // The same names at other addresses give the same order.
  const std::vector<CaseSpec> copy = registry;
  EXPECT_EQ(order(select_all(copy), 7), order(all, 7));
}

// A shuffle that left some place alone (the last, say) would still be repeatable and a
// permutation; over enough seeds every name must reach every place.
TEST(Shuffle, EveryNameReachesEveryPlace) {
  std::vector<CaseSpec> registry;
  static const std::string names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const std::string& name : names) registry.push_back(make_case(name, pass));
  const auto all = select_all(registry);
  std::set<std::pair<std::string_view, std::size_t>> reached;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    std::vector<SelectedCase> cases = all;
    hc::runner::shuffle_cases(cases, seed);
    for (std::size_t place = 0; place < cases.size(); ++place)
      reached.emplace(cases[place].case_spec->name, place);
  }
  for (const std::string& name : names) {
    for (std::size_t place = 0; place < std::size(names); ++place) {
      EXPECT_TRUE(reached.contains({name, place})) << name << " never at " << place;
    }
  }
}

}  // namespace
