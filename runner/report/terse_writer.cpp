// The terse report: a dot per passed case, "i" per ignored one, a line per failure.
#include "runner/report/terse_writer.hpp"

#include <string>

#include "runner/report/report_text.hpp"
#include "runner/report/shared_lines.hpp"

namespace hc::runner {
namespace {

// A row of marks ends with a progress count once its column reaches kRowWidth - 1.
constexpr std::size_t kRowWidth = 88;

}  // namespace

// Writes results as rows of one-character marks, broken by a full line for each failure. Two
// counters drive this: written_ counts the results of the whole run, while column_ counts the
// marks in the open row and returns to zero when append_progress closes it. run_start has to come
// first, since it stores the total that the progress counts show.
TerseWriter::TerseWriter(const WriterSettings& settings, OutputSink& sink)
    : SharedLinesWriter(sink), settings_(settings) {}

void TerseWriter::discovery_finish(const ListTally& /*tally*/) {}

void TerseWriter::run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  total_ = total;
  SharedLinesWriter::run_start(total, shuffle_seed);
}

void TerseWriter::append_progress(std::string& out) {
  out.append(" ").append(std::to_string(written_)).append("/").append(std::to_string(total_));
  out.append("\n");
  column_ = 0;
}

void TerseWriter::case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                              std::optional<std::chrono::nanoseconds> /*run_time*/,
                              std::string_view /*output*/) {
  if (in_series()) return;
  std::string text;
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed:
    case CaseOutcome::Kind::ignored:
      if (outcome.kind == CaseOutcome::Kind::passed) {
        append_colored(text, ".", Color::green, settings_.color);
      } else {
        append_colored(text, "i", Color::yellow, settings_.color);
      }
      ++written_;
      ++column_;
      // The 87th mark closes the row, for example with " 87/200", and the next mark starts at
      // column 0 again.
      if (column_ % kRowWidth == kRowWidth - 1) append_progress(text);
      break;
    case CaseOutcome::Kind::failed:
    case CaseOutcome::Kind::failed_with_note:
    case CaseOutcome::Kind::timed_out:
      // An open row is closed first so that the name starts a line of its own. The count comes
      // before this failure is added: three dots and then a failure give "... 3/10", and the
      // failure is included from the next count on.
      if (column_ != 0) append_progress(text);
      ++written_;
      text.append(case_spec.name).append(" --- ");
      append_colored(text, "FAILED", Color::red, settings_.color);
      text.append("\n");
      break;
  }
  sink_.write(text);
}

bool TerseWriter::run_finish(const RunTally& tally) {
  // A row still open needs no closing here, because the summary text begins with a line feed.
  sink_.write(run_summary(tally, settings_, false));
  return tally.failed == 0;
}

void TerseWriter::repetition_finish(std::size_t number, const RunTally& tally) {
  sink_.write(repetition_end(number, tally, settings_, false));
}

bool TerseWriter::series_finish(const SeriesTally& series) {
  sink_.write(series_summary(series, settings_));
  return series.counts.failed == 0;
}

}  // namespace hc::runner
