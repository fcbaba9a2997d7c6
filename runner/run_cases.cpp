// The runner's entry: the command line decides between help, a listing and a run; a run goes
// in the order of preparation the report relies on (writer, log file, start time, selection,
// seed, start event, shuffle), then the loop, then the summary.
#include "runner/run_cases.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "case_api/tool_run_limits.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/interruption.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/run_ending.hpp"
#include "platform/temp_dir.hpp"
#include "platform/thread.hpp"
#include "runner/cli/command_line.hpp"
#include "runner/cli/selection.hpp"
#include "runner/crash_output.hpp"
#include "runner/failure_block.hpp"
#include "runner/keep_failed.hpp"
#include "runner/report/log_file.hpp"
#include "runner/report/output_sink.hpp"
#include "runner/report/report_forms.hpp"
#include "runner/run_loop.hpp"
#include "runner/shuffle.hpp"

namespace hc::runner {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 101;

// Every line of ours on standard error goes here: it starts on a line of its own even after the
// `--logfile` warning, which leaves its line open, or a case's own output.
void write_err(std::string_view text) { (void)platform::write_error_lines(text); }

// Every failed write of the report, a run's included, takes the listing's wording: the report's
// rules fix that one message for both, and this is intended.
int io_error(const std::string& error) {
  write_err("error: io error when listing tests: " + error + "\n");
  return kFailure;
}

// The runner's own failures are placed in this file, named as it sits in the repository; the
// assertion keeps the name true when the file moves.
constexpr std::string_view kThisSource = "runner/run_cases.cpp";
static_assert(std::string_view(std::source_location::current().file_name()).ends_with(kThisSource),
              "kThisSource must name this file");

// Set once an interruption is taken: no case starts after it.
std::atomic<bool> interrupted{false};

// Asked to stop in mid-run: keeping stops first, so that no case the interruption ended replaces
// its earlier copy; the report stops where it is, so that nothing the ending does to the cases is
// reported as theirs; what the cases started is ended and what they made is removed, since their
// own clean-up will never run. Every wait in it is bounded, and the last line says only what was
// done (written only if standard error can be had in time). Runs on a thread of its own; the
// process then ends.
void on_interruption(const platform::Interruption& interruption) {
  interrupted.store(true);
  // The tools' processes, those they left outside their trees too, and then the homes; the
  // one line below says so for all.
  const platform::EndingOutcome ended = platform::end_interrupted_run();
  write_err(platform::interrupted_line(interruption, ended));
}

int runner_failure(const std::string& message, std::source_location where = std::source_location::current()) {
  write_err(runner_failure_block(message, kThisSource, where));
  return kFailure;
}

// A runner failure when there may be no memory left to describe it: then a fixed line.
int last_word(const std::string& message, std::source_location where = std::source_location::current()) {
  try {
    return runner_failure(message, where);
  } catch (...) {
    write_err("error: the run stopped: out of memory\n");
    return kFailure;
  }
}

// The first error of the report or the log, if any.
std::optional<std::string> output_error(const OutputSink& report, const OutputSink* log) {
  if (report.error()) return report.error();
  if (log != nullptr && log->error()) return log->error();
  return std::nullopt;
}

// The log file of --logfile.
struct Log {
  std::unique_ptr<FileSink> sink;  // null without --logfile
  std::unique_ptr<LogFile> lines;
};

// Creates or empties the log file, before anything of the listing or run is written; the
// error when it cannot be.
std::optional<std::string> open_log(const RunOptions& options, Log& log) {
  if (!options.logfile) return std::nullopt;
  log.sink = std::make_unique<FileSink>(*options.logfile);
  if (log.sink->error()) return log.sink->error();
  log.lines = std::make_unique<LogFile>(*log.sink);
  return std::nullopt;
}

int list_cases(const RunOptions& options, std::span<const case_api::CaseSpec> registry) {
  StdoutSink out;
  const auto writer = make_report_writer(options.format, WriterSettings{}, out);
  Log log;
  if (const auto error = open_log(options, log)) return io_error(*error);

  Selection selection = select_cases(registry, options);
  // The listing shows the ignore mark as selection left it.
  const std::vector<case_api::CaseSpec> marked = mark_selected(selection);
  writer->discovery_start();
  ListTally tally;
  for (const SelectedCase& selected : selection.cases) {
    writer->case_discovered(*selected.case_spec, "test");
    if (log.lines) log.lines->case_listed(*selected.case_spec);
    ++tally.tests;
    if (selected.ignore) ++tally.ignored;
  }
  writer->discovery_finish(tally);
  if (const auto error = output_error(out, log.sink.get())) return io_error(*error);
  return kSuccess;
}

std::optional<std::uint64_t> choose_seed(const RunOptions& options) {
  if (options.shuffle_seed) return options.shuffle_seed;
  if (!options.shuffle) return std::nullopt;
  const auto now = platform::wall_clock_now();
  if (!now) return 0;  // a clock before 1970 still shuffles, if not very randomly
  return now.value().seconds * 1'000'000'000ULL + now.value().nanoseconds;  // wraps: 64 bits
}

// What a run takes from the settings and the disk before any case starts.
struct RunSetup {
  std::size_t thread_count = 1;
  case_api::ToolRunLimits limits;
  std::optional<std::filesystem::path> keep_dir;
  std::optional<RepeatPlan> repeat;  // absent: one run, reported as ever
};

// Reads the thread count, the tool-run limits and the keep setting, checks the temporary
// directory and makes the keep directory, in this order: the first that fails stops the run
// before any case starts.
OrFailure<RunSetup> prepare_run(const RunOptions& options, const EnvLookup& env) {
  RunSetup setup;
  auto threads = decide_thread_count(options, env, platform::logical_processors());
  if (!threads) return threads.failure();
  setup.thread_count = threads.value();
  auto limits = tool_run_limits_setting(env);
  if (!limits) return limits.failure();
  setup.limits = limits.value();
  auto keep_setting = keep_failed_setting(env);
  if (!keep_setting) return keep_setting.failure();
  auto repeat = repeat_setting(env);
  if (!repeat) return repeat.failure();
  setup.repeat = repeat.value();
  if (const auto problem = platform::temp_directory_problem()) return RunnerFailure{*problem};
  if (const std::optional<std::string>& value = keep_setting.value()) {
    auto prepared = prepare_keep_dir(*value);
    if (!prepared) return prepared.failure();
    setup.keep_dir = std::move(prepared).value();
  }
  return setup;
}

// What the writer needs of the run: colour as the options and the console allow, and how the
// run goes.
WriterSettings writer_settings(const RunOptions& options, std::size_t thread_count) {
  WriterSettings settings;
  settings.color = decide_color(options, platform::stdout_is_terminal());
  // A console that cannot show colours would show their codes instead; `always` insists.
  if (settings.color && !platform::enable_terminal_colors() && options.color != ColorChoice::always) {
    settings.color = false;
  }
  settings.multi_threaded = thread_count > 1;
  settings.show_output = options.show_output;
  settings.time_options = options.time_options;
  return settings;
}

RunLoopSettings loop_settings(const RunOptions& options, const RunSetup& setup) {
  RunLoopSettings settings;
  settings.threads = setup.thread_count;
  settings.run_tests = options.run_tests;
  settings.fail_fast = options.fail_fast;
  settings.worker.capture = capture_output(options);
  settings.worker.time_options = options.time_options;
  settings.worker.keep_failed = setup.keep_dir;
  return settings;
}

// The loop's hooks: each result goes to the log too and its warning to standard error; the run
// goes on while the report can be written and no interruption has been taken.
RunLoopHooks loop_hooks(const OutputSink& out, const Log& log) {
  RunLoopHooks hooks;
  hooks.output_ok = [&] { return !output_error(out, log.sink.get()); };
  hooks.after_result = [&](const CaseRecord& record) {
    if (log.lines) log.lines->case_result(*record.case_spec, record.outcome, record.run_time);
    if (!record.warning.empty()) write_err(record.warning);
    return !output_error(out, log.sink.get());
  };
  hooks.may_start = [] { return !interrupted.load(); };
  return hooks;
}

// The run's status once the loop has ended, with the summary when the loop ran to its end.
int finish_run(const RunLoopEnd& end, ReportWriter& writer, RunTally& tally,
               std::chrono::steady_clock::time_point started, const OutputSink& out, const Log& log) {
  if (end.kind == RunLoopEnd::Kind::runner_failure) return runner_failure(end.message);
  if (end.kind == RunLoopEnd::Kind::output_failed) return io_error(*output_error(out, log.sink.get()));
  // The interruption's own thread reports it and ends the process.
  if (end.kind == RunLoopEnd::Kind::interrupted) return kFailure;
  tally.run_time = std::chrono::steady_clock::now() - started;
  const bool passed = writer.run_finish(tally);
  if (const auto error = output_error(out, log.sink.get())) return io_error(*error);
  return passed ? kSuccess : kFailure;
}

// A series of repetitions of `cases` (HOOK_CHAIN_REPEAT): each a whole run of the selection with
// a tally of its own, the series' tally counting per case only. A case's first kept failure stays
// the evidence: once kept, the case keeps nothing more in this series.
struct SeriesRun {
  const RunOptions& options;
  const RunSetup& setup;
  const std::vector<SelectedCase>& cases;  // in selection order
  std::optional<std::uint64_t> seed;
  std::size_t filtered_out = 0;
};

int run_series(const SeriesRun& run, ReportWriter& writer, const OutputSink& out, const Log& log) {
  const RepeatPlan& plan = *run.setup.repeat;
  const auto started = std::chrono::steady_clock::now();
  RunLoopSettings settings = loop_settings(run.options, run.setup);
  SeriesTally series;
  std::vector<SelectedCase> order = run.cases;
  RunLoopEnd end;
  // On every way out: the cases an early end abandoned stop at their next tool run and are
  // joined here, while what they read is still there.
  const auto ended = [&end](int status) {
    if (!end.abandoned.empty()) platform::end_every_child();
    end.abandoned.clear();
    return status;
  };
  for (std::size_t number = 1; number <= plan.count; ++number) {
    if (run.seed) {
      order = run.cases;
      shuffle_cases(order, repetition_seed(*run.seed, number));
    }
    RunTally tally;
    tally.total = order.size();
    tally.filtered_out = run.filtered_out;
    const auto repetition_started = std::chrono::steady_clock::now();
    writer.repetition_start(number);
    RunLoopHooks hooks = loop_hooks(out, log);
    hooks.after_result = [&, log_result = hooks.after_result](const CaseRecord& record) {
      if (!record.kept_at.empty()) {
        series.note_kept(*record.case_spec, record.kept_at);
        settings.keep_no_more.insert(record.case_spec);
      }
      return log_result(record);
    };
    end = run_loop(order, settings, writer, tally, hooks);
    if (end.kind == RunLoopEnd::Kind::runner_failure) return ended(runner_failure(end.message));
    if (end.kind == RunLoopEnd::Kind::output_failed)
      return ended(io_error(*output_error(out, log.sink.get())));
    // The interruption's own thread reports it and ends the process: no summary of the series.
    if (end.kind == RunLoopEnd::Kind::interrupted) return ended(kFailure);
    tally.run_time = std::chrono::steady_clock::now() - repetition_started;
    series.add(tally);
    writer.repetition_finish(number, tally);
    if (const auto error = output_error(out, log.sink.get())) return ended(io_error(*error));
    // Fail-fast ends the series where it ends a run: at the first failure.
    if (tally.failed != 0 && (plan.until_fail || run.options.fail_fast)) break;
  }
  series.counts.run_time = std::chrono::steady_clock::now() - started;
  // By name, as the failures sections list them: the same cases in the same order every series.
  std::sort(series.failing_cases.begin(), series.failing_cases.end(),
            [](const CaseFailureCount& a, const CaseFailureCount& b) {
              return a.case_spec->name < b.case_spec->name;
            });
  const bool passed = writer.series_finish(series);
  if (const auto error = output_error(out, log.sink.get())) return ended(io_error(*error));
  return ended(passed ? kSuccess : kFailure);
}

int run_selected(const RunOptions& options, std::span<const case_api::CaseSpec> registry,
                 const EnvLookup& env) {
  const OrFailure<RunSetup> prepared = prepare_run(options, env);
  if (!prepared) return runner_failure(prepared.failure().message);
  const RunSetup& setup = prepared.value();
  case_api::set_tool_run_limits(setup.limits);

  StdoutSink out;
  const auto writer = make_report_writer(options.format, writer_settings(options, setup.thread_count), out);
  Log log;
  if (const auto error = open_log(options, log)) return io_error(*error);

  const auto started = std::chrono::steady_clock::now();
  Selection selection = select_cases(registry, options);
  // The reports read the ignore mark as selection left it (after --include-ignored). Cases an
  // early end abandons still read it: their workers are joined below, before it goes.
  const std::vector<case_api::CaseSpec> marked = mark_selected(selection);
  const std::optional<std::uint64_t> seed = choose_seed(options);
  RunTally tally;
  tally.total = selection.cases.size();
  tally.filtered_out = selection.filtered_out;
  writer->run_start(selection.cases.size(), seed);
  if (const auto error = output_error(out, log.sink.get())) return io_error(*error);
  if (setup.repeat) {
    return run_series({options, setup, selection.cases, seed, selection.filtered_out}, *writer, out, log);
  }
  if (seed) shuffle_cases(selection.cases, *seed);

  RunLoopEnd end =
      run_loop(selection.cases, loop_settings(options, setup), *writer, tally, loop_hooks(out, log));
  const int status = finish_run(end, *writer, tally, started, out, log);
  // The cases a fail-fast run abandoned stop at their next tool run, which ends at once or
  // cannot start, and unwind, removing their homes; their workers are joined here, while
  // `marked`, which they read, is still there.
  if (!end.abandoned.empty()) platform::end_every_child();
  end.abandoned.clear();
  return status;
}

// The run_cases work once the interruption is handled.
int run_handled(std::span<const std::string> arguments, std::span<const case_api::CaseSpec> registry) {
  install_crash_output();
  const EnvLookup env = process_environment;
  case_api::set_failure_traces(backtrace_setting(env));

  const CommandLineOutcome outcome = parse_command_line(arguments, env);
  if (const auto* help = std::get_if<ShowHelp>(&outcome)) {
    if (auto written = platform::write_all(platform::Stream::out, help->text); !written) {
      return io_error(written.error().describe());
    }
    return kSuccess;
  }
  if (const auto* error = std::get_if<CommandLineError>(&outcome)) {
    write_err("error: " + error->message + "\n");
    return kFailure;
  }
  if (const auto* failure = std::get_if<RunnerFailure>(&outcome)) return runner_failure(failure->message);

  const auto& parsed = std::get<ParsedCommandLine>(outcome);
  if (parsed.warning) write_err(*parsed.warning);
  if (parsed.options.list) return list_cases(parsed.options, registry);
  const int status = run_selected(parsed.options, registry, env);
  // Every worker has ended: what the tools left outside their trees goes now, and is said.
  if (const auto left = platform::end_and_reap_left_processes(); !left.names.empty()) {
    write_err(platform::left_processes_warning(left));
  }
  return status;
}

}  // namespace

int run_cases(std::span<const std::string> arguments, std::span<const case_api::CaseSpec> registry) {
  // Nothing that goes wrong in the run may end it as an abort: whatever reaches this far is
  // the runner's own failure, said in its form, with status 101.
  bool handling = false;
  // The run's own ending and an interruption's never race: either ends the process alone.
  const auto done = [&handling](int status) {
    if (handling) platform::stop_handling_interruption();
    return status;
  };
  try {
    // Before any worker starts: children are started from several threads at once. The runner
    // thread keeps its OS name (it is "main" in failure blocks only): renaming it would rename
    // the process itself on Linux, and ps and pkill would no longer find it.
    if (auto prepared = platform::prepare_process(); !prepared) {
      // No thread will take what main held: they end the process as they would have.
      platform::release_interruptions();
      return runner_failure("a closed standard input, output or error could not be given /dev/null: " +
                            prepared.error().describe());
    }
    if (auto handled = platform::handle_interruption(on_interruption); !handled) {
      return runner_failure("the thread that takes interruptions could not be started: " +
                            handled.error().describe());
    }
    handling = true;
    return done(run_handled(arguments, registry));
  } catch (const std::exception& error) {
    return done(last_word(std::string("the run stopped with an exception: ") + error.what()));
  } catch (...) {
    return done(last_word("the run stopped with an exception of unknown type"));
  }
}

}  // namespace hc::runner
