// The lines that the text forms share.
#include "runner/report/shared_lines.hpp"

#include <algorithm>
#include <vector>

#include "platform/utf8.hpp"
#include "runner/report/report_text.hpp"

namespace hc::runner {
namespace {

void append_results_section(std::string& out, std::string_view title,
                            const std::vector<CaseRecordEntry>& entries) {
  out.append("\n").append(title).append(":\n");
  const bool any_output =
      std::any_of(entries.begin(), entries.end(), [](const CaseRecordEntry& e) { return !e.output.empty(); });
  if (any_output) {
    out.append("\n");
    for (const CaseRecordEntry& entry : entries) {
      if (entry.output.empty()) continue;
      out.append("---- ").append(entry.case_spec->name).append(" stdout ----\n");
      out.append(platform::decode_utf8_lossy(std::string_view(entry.output)));
      out.append("\n");
    }
  }
  out.append("\n").append(title).append(":\n");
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

void SharedLinesWriter::case_timeout(const case_api::CaseSpec& case_spec) {
  sink_.write(notice_line(case_spec));
}

std::string run_summary(const RunTally& tally, const WriterSettings& settings, bool time_failures_section) {
  std::string text;
  if (settings.show_output) append_results_section(text, "successes", tally.successes);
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
  text.append(seconds_fixed(tally.run_time, 2)).append("s\n\n");
  return text;
}

}  // namespace hc::runner
