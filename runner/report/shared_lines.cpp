// The lines that the text forms share.
#include "runner/report/shared_lines.hpp"

#include <algorithm>
#include <vector>

#include "platform/utf8.hpp"
#include "runner/report/report_text.hpp"

namespace hc::runner {
namespace {

// Builds the text blocks that the text forms have in common and, through SharedLinesWriter, hands
// each finished block to the sink in a single write. The free functions only return strings, so a
// form that overrides a method can still use them. The ends of a run and of a repetition are put
// together from the same failures sections and result counts; the end of a series uses only the
// counts, with its own list of failing cases before them.
void append_results_section(std::string& out, std::string_view title,
                            const std::vector<CaseRecordEntry>& entries) {
  out.append("\n").append(title).append(":\n");
  const bool any_output =
      std::any_of(entries.begin(), entries.end(), [](const CaseRecordEntry& e) { return !e.output.empty(); });
  // Without any captured output the title simply appears twice, with an empty line between, and
  // the names follow the second one.
  if (any_output) {
    out.append("\n");
    for (const CaseRecordEntry& entry : entries) {
      if (entry.output.empty()) continue;
      out.append("---- ").append(entry.case_spec->name).append(" stdout ----\n");
      // Captured output is raw bytes that may not be valid UTF-8, so it is decoded here before it
      // joins the report text.
      out.append(platform::decode_utf8_lossy(std::string_view(entry.output)));
      out.append("\n");
    }
  }
  out.append("\n").append(title).append(":\n");
  // The names are sorted in a list of their own, by byte value, so "b10" comes before "b2". The
  // entries stay untouched, which is why the output blocks above keep the order in which results
  // were added.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const CaseRecordEntry& entry : entries) names.push_back(entry.case_spec->name);
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out.append("    ").append(name).append("\n");
}

}  // namespace

std::string listing_line(const case_api::CaseSpec& case_spec, std::string_view type) {
  std::string text(case_spec.name);
  text.append(": ").append(type).append("\n");
  return text;
}

std::string listing_summary(const ListTally& tally) {
  std::string text;
  // An empty listing starts directly with "0 tests, 0 benchmarks"; otherwise an empty line parts
  // the closing line from the listed cases.
  if (tally.tests + tally.benchmarks > 0) text.append("\n");
  text.append(std::to_string(tally.tests)).append(" ").append(test_word(tally.tests));
  text.append(", ").append(std::to_string(tally.benchmarks)).append(" ");
  text.append(benchmark_word(tally.benchmarks)).append("\n");
  return text;
}

std::string run_header(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  std::string text = "\nrunning " + std::to_string(total) + " ";
  text.append(test_word(total));
  if (shuffle_seed) text.append(" (shuffle seed: ").append(std::to_string(*shuffle_seed)).append(")");
  text.append("\n");
  return text;
}

std::string notice_line(const case_api::CaseSpec& case_spec) {
  std::string text = "test ";
  text.append(case_spec.name).append(" has been running for over 60 seconds\n");
  return text;
}

void SharedLinesWriter::case_discovered(const case_api::CaseSpec& case_spec, std::string_view type) {
  sink_.write(listing_line(case_spec, type));
}

void SharedLinesWriter::discovery_finish(const ListTally& tally) { sink_.write(listing_summary(tally)); }

void SharedLinesWriter::run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  sink_.write(run_header(total, shuffle_seed));
}

// The flag is set again by each repetition and not cleared here. The run header is written before
// the first repetition, so run_start still sees it unset.
void SharedLinesWriter::repetition_start(std::size_t /*number*/) { in_series_ = true; }

void SharedLinesWriter::case_timeout(const case_api::CaseSpec& case_spec) {
  sink_.write(notice_line(case_spec));
}

namespace {

void append_failures_sections(std::string& text, const RunTally& tally, bool time_failures_section) {
  // The count failed includes timed-out cases, so it can be above zero while failures is empty;
  // hence the separate checks of the lists. When the caller leaves out the time-limit section, a
  // run that failed only by timeouts adds no section.
  if (tally.failed == 0) return;
  if (!tally.failures.empty()) append_results_section(text, "failures", tally.failures);
  if (time_failures_section && !tally.time_failures.empty()) {
    append_results_section(text, "failures (time limit exceeded)", tally.time_failures);
  }
}

// "{ok|FAILED}. {passed} passed; ... finished in {seconds}s\n"
void append_result_counts(std::string& text, const RunTally& tally, bool color) {
  // The verdict rests on failed alone: a run with no cases, or with ignored ones only, is "ok".
  // For a series these are the summed counts, so one failure in one repetition makes the whole
  // series "FAILED".
  if (tally.failed == 0) {
    append_colored(text, "ok", Color::green, color);
  } else {
    append_colored(text, "FAILED", Color::red, color);
  }
  text.append(". ").append(std::to_string(tally.passed)).append(" passed; ");
  text.append(std::to_string(tally.failed)).append(" failed; ");
  text.append(std::to_string(tally.ignored)).append(" ignored; ");
  text.append(std::to_string(tally.measured)).append(" measured; ");
  text.append(std::to_string(tally.filtered_out)).append(" filtered out; finished in ");
  text.append(seconds_fixed(tally.run_time, 2)).append("s\n");
}

}  // namespace

std::string run_summary(const RunTally& tally, const WriterSettings& settings, bool time_failures_section) {
  std::string text;
  // Successes come before failures, so that the failures stand nearest to the result line at the
  // end.
  if (settings.show_output) append_results_section(text, "successes", tally.successes);
  append_failures_sections(text, tally, time_failures_section);
  text.append("\ntest result: ");
  append_result_counts(text, tally, settings.color);
  text.append("\n");
  return text;
}

std::string repetition_end(std::size_t number, const RunTally& tally, const WriterSettings& settings,
                           bool time_failures_section) {
  std::string text;
  append_failures_sections(text, tally, time_failures_section);
  // After the sections' names, a blank line, as before the summary of a run.
  if (tally.failed != 0) text.append("\n");
  // Without failures the whole text is this one line, so passing repetitions stand directly below
  // each other.
  text.append("repetition ").append(std::to_string(number)).append(": ");
  append_result_counts(text, tally, settings.color);
  return text;
}

std::string series_summary(const SeriesTally& series, const WriterSettings& settings) {
  std::string text = "\nrepetitions: " + std::to_string(series.repetitions) + " run; ";
  text.append(std::to_string(series.failed_repetitions)).append(" failed\n");
  // Cases appear in the order the list has on arrival; sorting it is up to the caller. With 5
  // repetitions, a case that failed in 2 of them reads "failed 2 of 5 repetitions".
  for (const CaseFailureCount& entry : series.failing_cases) {
    text.append(entry.case_spec->name).append(": failed ").append(std::to_string(entry.failed));
    text.append(" of ").append(std::to_string(series.repetitions)).append(" repetitions");
    if (!entry.kept_at.empty()) text.append("; the first kept in ").append(entry.kept_at);
    text.append("\n");
  }
  text.append("\ntest result: ");
  // The time shown is counts.run_time, which SeriesTally::add does not sum, so the caller has to
  // set it beforehand.
  append_result_counts(text, series.counts, settings.color);
  text.append("\n");
  return text;
}

}  // namespace hc::runner
