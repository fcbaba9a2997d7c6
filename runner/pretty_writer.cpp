// The pretty report: one line per case, then the results sections and the summary.
#include "runner/pretty_writer.hpp"

#include <algorithm>
#include <vector>

#include "platform/utf8.hpp"
#include "runner/report_text.hpp"
#include "runner/time_threshold.hpp"

namespace hc::runner {
namespace {

// Writes the report for a person at a terminal, as events arrive. With one case at a time,
// case_start writes the name and case_result completes that same line; with several threads,
// case_result writes the whole line at once, so that lines of other cases cannot split it.
// Captured output is not shown beside the case: run_finish takes it from the tally and prints it
// in sections before the summary line. The free functions that make the listing, header and
// summary hold no state, which lets other report forms call them.
std::string name_part(const CaseSpec& case_spec) {
  std::string text = "test ";
  text.append(case_spec.name);
  // An ignored case does not run, so the suffix is left out for it even when a failure is
  // expected.
  if (case_spec.expects_failure.mode != ExpectsFailure::Mode::no && !case_spec.ignore) {
    text.append(" - expects failure");
  }
  text.append(" ... ");
  return text;
}

void append_result_word(std::string& out, const CaseSpec& case_spec, const CaseOutcome& outcome,
                        bool color) {
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed: append_colored(out, "ok", Color::green, color); return;
    case CaseOutcome::Kind::failed:
    case CaseOutcome::Kind::failed_with_note:
      append_colored(out, "FAILED", Color::red, color);
      return;
    case CaseOutcome::Kind::ignored:
      // The reason is part of the colored text: a message "slow" gives "ignored, slow", all in
      // yellow.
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

void append_run_time(std::string& out, const CaseSpec& case_spec, std::chrono::nanoseconds run_time,
                     const WriterSettings& settings) {
  const std::string text = " <" + seconds_fixed(run_time, 3) + "s>";
  std::optional<Color> color;
  // Thresholds affect the color alone, never the outcome, and need both color and time options.
  // Critical is tested first because a time past it is normally past warn as well. Reaching a
  // limit counts: with warn at 500 ms and critical at 1 s, 499 ms stays plain, 500 ms is yellow
  // and 1 s is red.
  if (settings.color && settings.time_options) {
    const TimeThreshold& threshold = threshold_for(*settings.time_options, case_spec.kind);
    if (run_time >= threshold.critical) {
      color = Color::red;
    } else if (run_time >= threshold.warn) {
      color = Color::yellow;
    }
  }
  if (color) {
    append_colored(out, text, *color, true);
  } else {
    out.append(text);
  }
}

void append_results_section(std::string& out, std::string_view title,
                            const std::vector<CaseRecordEntry>& entries) {
  // The title is written twice on purpose of layout: here it heads the captured outputs, and
  // further down it heads the list of names. When no entry has output, the two headings follow
  // each other with just an empty line between them.
  out.append("\n").append(title).append(":\n");
  const bool any_output = std::any_of(entries.begin(), entries.end(),
                                      [](const CaseRecordEntry& e) { return !e.output.empty(); });
  if (any_output) {
    out.append("\n");
    for (const CaseRecordEntry& entry : entries) {
      if (entry.output.empty()) continue;
      out.append("---- ").append(entry.case_spec->name).append(" stdout ----\n");
      // Captured output can hold any bytes, so invalid UTF-8 is replaced before it joins the
      // report text.
      out.append(platform::decode_utf8_lossy(std::string_view(entry.output)));
      out.append("\n");
    }
  }
  out.append("\n").append(title).append(":\n");
  // Sorting views leaves the entries as they are: outputs appear in the tally's order, names in
  // byte order. The views point into the case specs, so no name is copied.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const CaseRecordEntry& entry : entries) names.push_back(entry.case_spec->name);
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out.append("    ").append(name).append("\n");
}

}  // namespace

std::string listing_line(const CaseSpec& case_spec, std::string_view type) {
  std::string text(case_spec.name);
  text.append(": ").append(type).append("\n");
  return text;
}

std::string listing_summary(const ListTally& tally) {
  std::string text;
  // An empty listing starts directly with the counts, without the separating line.
  if (tally.tests + tally.benchmarks > 0) text.append("\n");
  text.append(std::to_string(tally.tests)).append(" ").append(test_word(tally.tests));
  text.append(", ").append(std::to_string(tally.benchmarks)).append(" ");
  text.append(benchmark_word(tally.benchmarks)).append("\n");
  return text;
}

std::string run_header(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  std::string text = "\nrunning " + std::to_string(total) + " ";
  text.append(test_word(total));
  if (shuffle_seed)
    text.append(" (shuffle seed: ").append(std::to_string(*shuffle_seed)).append(")");
  text.append("\n");
  return text;
}

std::string timeout_line(const CaseSpec& case_spec) {
  std::string text = "test ";
  text.append(case_spec.name).append(" has been running for over 60 seconds\n");
  return text;
}

std::string run_summary(const RunTally& tally, const WriterSettings& settings,
                        bool time_failures_section) {
  std::string text;
  // Asked for, the successes section appears even when nothing passed, with its headings and no
  // names.
  if (settings.show_output) append_results_section(text, "successes", tally.successes);
  // A failed count above zero is needed for both failure sections, and each is also skipped when
  // its own list is empty. Cases over the time limit are listed apart from the others, and a
  // caller passing false for time_failures_section drops that list while the failed count stays
  // the same.
  if (tally.failed != 0) {
    if (!tally.failures.empty()) append_results_section(text, "failures", tally.failures);
    if (time_failures_section && !tally.time_failures.empty()) {
      append_results_section(text, "failures (time limit exceeded)", tally.time_failures);
    }
  }
  text.append("\ntest result: ");
  if (tally.failed == 0) {
    append_colored(text, "ok", Color::green, settings.color);
  } else {
    append_colored(text, "FAILED", Color::red, settings.color);
  }
  text.append(". ").append(std::to_string(tally.passed)).append(" passed; ");
  text.append(std::to_string(tally.failed)).append(" failed; ");
  text.append(std::to_string(tally.ignored)).append(" ignored; ");
  text.append(std::to_string(tally.measured)).append(" measured; ");
  text.append(std::to_string(tally.filtered_out)).append(" filtered out; finished in ");
  // Two decimals here, against three for a single case.
  text.append(seconds_fixed(tally.run_time, 2)).append("s\n\n");
  return text;
}

PrettyWriter::PrettyWriter(const WriterSettings& settings, OutputSink& sink)
    : settings_(settings), sink_(sink) {}

void PrettyWriter::discovery_start() {}

void PrettyWriter::case_discovered(const CaseSpec& case_spec, std::string_view type) {
  sink_.write(listing_line(case_spec, type));
}

void PrettyWriter::discovery_finish(const ListTally& tally) { sink_.write(listing_summary(tally)); }

void PrettyWriter::run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  sink_.write(run_header(total, shuffle_seed));
}

// The name goes out without a line end, so case_result must follow to finish the line.
void PrettyWriter::case_start(const CaseSpec& case_spec) {
  // One case at a time: show its name while it runs.
  if (!settings_.multi_threaded) sink_.write(name_part(case_spec));
}

void PrettyWriter::case_timeout(const CaseSpec& case_spec) { sink_.write(timeout_line(case_spec)); }

void PrettyWriter::case_result(const CaseSpec& case_spec, const CaseOutcome& outcome,
                               std::optional<std::chrono::nanoseconds> run_time,
                               std::string_view /*output*/, const RunTally& /*tally*/) {
  std::string line;
  // This must test the same setting as case_start: if the two disagreed, the name would appear
  // twice or not at all.
  if (settings_.multi_threaded) line = name_part(case_spec);
  append_result_word(line, case_spec, outcome, settings_.color);
  // A case with no measured time gets no time text, rather than a zero.
  if (run_time) append_run_time(line, case_spec, *run_time, settings_);
  line.append("\n");
  sink_.write(line);
}

bool PrettyWriter::run_finish(const RunTally& tally) {
  sink_.write(run_summary(tally, settings_, true));
  return tally.failed == 0;
}

}  // namespace hc::runner
