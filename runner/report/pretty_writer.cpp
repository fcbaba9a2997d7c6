// The pretty report: one line per case, then the results sections and the summary.
#include "runner/report/pretty_writer.hpp"

#include "runner/report/report_text.hpp"
#include "runner/report/shared_lines.hpp"
#include "runner/report/time_threshold.hpp"

namespace hc::runner {
namespace {

// The text ends in " ... " so that the result word can follow on the same line, whether it is
// added to this string or written later by case_result. A case that is both ignored and expected
// to fail gets no " - expects failure", since it does not run.
std::string name_part(const case_api::CaseSpec& case_spec) {
  std::string text = "test ";
  text.append(case_spec.name);
  if (case_spec.expects_failure.mode != case_api::ExpectsFailure::Mode::no && !case_spec.ignore) {
    text.append(" - expects failure");
  }
  text.append(" ... ");
  return text;
}

// The ignore message is coloured together with its word, and a note held by the outcome is not
// shown here.
void append_result_word(std::string& out, const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                        bool color) {
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed: append_colored(out, "ok", Color::green, color); return;
    case CaseOutcome::Kind::failed:
    case CaseOutcome::Kind::failed_with_note: append_colored(out, "FAILED", Color::red, color); return;
    case CaseOutcome::Kind::ignored:
      if (case_spec.ignore_message) {
        append_colored(out, "ignored, " + std::string(*case_spec.ignore_message), Color::yellow, color);
      } else {
        append_colored(out, "ignored", Color::yellow, color);
      }
      return;
    case CaseOutcome::Kind::timed_out:
      append_colored(out, "FAILED (time limit exceeded)", Color::red, color);
      return;
  }
}

// The time is printed whenever this is called; the thresholds only choose its colour, and without
// time options it stays plain.
void append_run_time(std::string& out, const case_api::CaseSpec& case_spec, std::chrono::nanoseconds run_time,
                     const WriterSettings& settings) {
  const std::string text = " <" + seconds_fixed(run_time, 3) + "s>";
  std::optional<Color> color;
  if (settings.color && settings.time_options) {
    const TimeThreshold& threshold = threshold_for(*settings.time_options, case_spec.kind);
    // Critical is tested before warn, because a time beyond both must come out red. With warn at
    // 50 ms and critical at 100 ms, 120 ms gives a red " <0.120s>" and 70 ms a yellow " <0.070s>".
    if (reached(run_time, threshold.critical)) {
      color = Color::red;
    } else if (reached(run_time, threshold.warn)) {
      color = Color::yellow;
    }
  }
  if (color) {
    // A colour is set only when settings.color is on, hence the fixed true.
    append_colored(out, text, *color, true);
  } else {
    out.append(text);
  }
}

}  // namespace

PrettyWriter::PrettyWriter(const WriterSettings& settings, OutputSink& sink)
    : SharedLinesWriter(sink), settings_(settings) {}

void PrettyWriter::case_start(const case_api::CaseSpec& case_spec) {
  // One case at a time: show its name while it runs.
  if (!settings_.multi_threaded && !in_series()) sink_.write(name_part(case_spec));
}

void PrettyWriter::case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                               std::optional<std::chrono::nanoseconds> run_time,
                               std::string_view /*output*/) {
  // A series prints no line per case; repetition_finish reports each repetition instead.
  if (in_series()) return;
  std::string line;
  // Must stay the counterpart of the test in case_start, or the name would appear twice or not at
  // all. With several threads the whole line goes out in one write, so results of parallel cases
  // do not mix.
  if (settings_.multi_threaded) line = name_part(case_spec);
  append_result_word(line, case_spec, outcome, settings_.color);
  if (run_time) append_run_time(line, case_spec, *run_time, settings_);
  line.append("\n");
  sink_.write(line);
}

bool PrettyWriter::run_finish(const RunTally& tally) {
  sink_.write(run_summary(tally, settings_, true));
  return tally.failed == 0;
}

void PrettyWriter::repetition_finish(std::size_t number, const RunTally& tally) {
  sink_.write(repetition_end(number, tally, settings_, true));
}

bool PrettyWriter::series_finish(const SeriesTally& series) {
  sink_.write(series_summary(series, settings_));
  return series.counts.failed == 0;
}

}  // namespace hc::runner
