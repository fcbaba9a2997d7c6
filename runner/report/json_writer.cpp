// The json report. Objects are written by hand: the member order, the spacing and the escaping
// are fixed byte for byte.
#include "runner/report/json_writer.hpp"

#include <string>

#include "platform/utf8.hpp"
#include "runner/report/report_text.hpp"

namespace hc::runner {
namespace {

// One object on one line, built member by member.
class JsonLine {
 public:
  // The opening brace is written here and the closing one by finish, so a line with one member
  // type of value suite reads { "type": "suite" } followed by a line end.
  JsonLine() : text_("{ ") {}

  // Bytes that are not UTF-8 would make the whole line unreadable; they become U+FFFD.
  JsonLine& text(std::string_view key, std::string_view value) {
    start(key);
    text_.push_back('"');
    // Decoding comes before escaping, so the escaping works on valid UTF-8. The quotes around the
    // value are added outside it and stay unescaped.
    append_json_escaped(text_, platform::decode_utf8_lossy(value));
    text_.push_back('"');
    return *this;
  }
  // The value goes in without quotes or escaping, so it must already be valid JSON, such as a
  // number, true or false. Text from a case belongs in text().
  JsonLine& raw(std::string_view key, std::string_view value) {
    start(key);
    text_.append(value);
    return *this;
  }
  JsonLine& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  JsonLine& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }

  // Moves the text out, so the object is used up: finish is called once, as the last step.
  std::string finish() {
    text_.append(" }\n");
    return std::move(text_);
  }

 private:
  // Puts the separator before a member instead of after it, so finish has no trailing comma to
  // remove. The first member clears the flag and gets none. Keys are not escaped, so they have to
  // be plain words without quotes or backslashes.
  void start(std::string_view key) {
    if (!first_) text_.append(", ");
    first_ = false;
    text_.push_back('"');
    text_.append(key);
    text_.append("\": ");
  }

  std::string text_;
  bool first_ = true;
};

// Three kinds of failure share one word; a reader tells them apart by the message or reason member
// that case_result adds.
std::string_view event_word(CaseOutcome::Kind kind) {
  switch (kind) {
    case CaseOutcome::Kind::passed: return "ok";
    case CaseOutcome::Kind::ignored: return "ignored";
    case CaseOutcome::Kind::failed:
    case CaseOutcome::Kind::failed_with_note:
    case CaseOutcome::Kind::timed_out: break;
  }
  return "failed";
}

}  // namespace

JsonWriter::JsonWriter(const WriterSettings& settings, OutputSink& sink)
    : show_output_(settings.show_output), sink_(sink) {}

void JsonWriter::discovery_start() {
  sink_.write(JsonLine().text("type", "suite").text("event", "discovery").finish());
}

void JsonWriter::case_discovered(const case_api::CaseSpec& case_spec, std::string_view type) {
  // A listed case has the same members whatever its values: a missing ignore message is written as
  // an empty string here, while case_result leaves the member out.
  sink_.write(JsonLine()
                  .text("type", type)
                  .text("event", "discovered")
                  .text("name", case_spec.name)
                  .flag("ignore", case_spec.ignore)
                  .text("ignore_message", case_spec.ignore_message.value_or(""))
                  .text("source_path", case_spec.source_path)
                  .number("start_line", case_spec.start_line)
                  .number("start_col", case_spec.start_col)
                  .number("end_line", case_spec.end_line)
                  .number("end_col", case_spec.end_col)
                  .finish());
}

void JsonWriter::discovery_finish(const ListTally& tally) {
  // The total is tests plus benchmarks. Ignored cases are reported beside it and not added to it.
  sink_.write(JsonLine()
                  .text("type", "suite")
                  .text("event", "completed")
                  .number("tests", tally.tests)
                  .number("benchmarks", tally.benchmarks)
                  .number("total", tally.tests + tally.benchmarks)
                  .number("ignored", tally.ignored)
                  .finish());
}

void JsonWriter::run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) {
  JsonLine line;
  line.text("type", "suite").text("event", "started").number("test_count", total);
  // Without a seed the member is absent, so a reader can tell an unshuffled run from one shuffled
  // with seed 0.
  if (shuffle_seed) line.number("shuffle_seed", *shuffle_seed);
  sink_.write(line.finish());
}

void JsonWriter::case_start(const case_api::CaseSpec& case_spec) {
  JsonLine line;
  line.text("type", "test").text("event", "started").text("name", case_spec.name);
  // The member is there only when repetition_ holds a number, so its absence means that no
  // repetition was announced.
  if (repetition_) line.number("repetition", *repetition_);
  sink_.write(line.finish());
}

void JsonWriter::case_timeout(const case_api::CaseSpec& case_spec) {
  JsonLine line;
  line.text("type", "test").text("event", "timeout").text("name", case_spec.name);
  if (repetition_) line.number("repetition", *repetition_);
  sink_.write(line.finish());
}

void JsonWriter::case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                             std::optional<std::chrono::nanoseconds> run_time, std::string_view output) {
  JsonLine line;
  // The name stands before the event here, the other way round from case_start and case_timeout.
  // As the member order is fixed, the calls cannot be reordered to match.
  line.text("type", "test").text("name", case_spec.name).text("event", event_word(outcome.kind));
  if (repetition_) line.number("repetition", *repetition_);
  // Passed as raw so that the seconds are a JSON number and not a string.
  if (run_time) line.raw("exec_time", seconds_shortest(*run_time));
  // Output of a passed case needs show_output_; for the other outcomes it is written whenever
  // there is some. Empty output gives no member at all.
  if (!output.empty() && (show_output_ || outcome.kind != CaseOutcome::Kind::passed)) {
    line.text("stdout", output);
  }
  // At most one explaining member is added: message for a failure note or an ignore reason, reason
  // for the time limit. A plain failure has neither.
  switch (outcome.kind) {
    case CaseOutcome::Kind::failed_with_note: line.text("message", outcome.note); break;
    case CaseOutcome::Kind::timed_out: line.text("reason", "time limit exceeded"); break;
    case CaseOutcome::Kind::ignored:
      if (case_spec.ignore_message) line.text("message", *case_spec.ignore_message);
      break;
    case CaseOutcome::Kind::passed:
    case CaseOutcome::Kind::failed: break;
  }
  sink_.write(line.finish());
}

bool JsonWriter::run_finish(const RunTally& tally) {
  sink_.write(JsonLine()
                  .text("type", "suite")
                  .text("event", tally.failed == 0 ? "ok" : "failed")
                  .number("passed", tally.passed)
                  .number("failed", tally.failed)
                  .number("ignored", tally.ignored)
                  .number("measured", tally.measured)
                  .number("filtered_out", tally.filtered_out)
                  .raw("exec_time", seconds_shortest(tally.run_time))
                  .finish());
  // The result matches the event word just written: both depend on the failed count being zero.
  return tally.failed == 0;
}

// The number is kept until the next call and marks the start, timeout and result lines in between,
// so this has to be called before the first case of a repetition.
void JsonWriter::repetition_start(std::size_t number) { repetition_ = number; }

// Closes a series of repetitions: first a line for each failing case with how often it failed,
// such as 2 of 5 repetitions, then one suite line with the counts of the series.
bool JsonWriter::series_finish(const SeriesTally& series) {
  for (const CaseFailureCount& entry : series.failing_cases) {
    JsonLine line;
    line.text("type", "test")
        .text("name", entry.case_spec->name)
        .text("event", "failure_count")
        .number("failed", entry.failed)
        .number("repetitions", series.repetitions);
    // A path is given only when a copy of the failed case was kept.
    if (!entry.kept_at.empty()) line.text("kept_in", entry.kept_at);
    sink_.write(line.finish());
  }
  const RunTally& counts = series.counts;
  sink_.write(JsonLine()
                  .text("type", "suite")
                  .text("event", counts.failed == 0 ? "ok" : "failed")
                  .number("passed", counts.passed)
                  .number("failed", counts.failed)
                  .number("ignored", counts.ignored)
                  .number("measured", counts.measured)
                  .number("filtered_out", counts.filtered_out)
                  .number("repetitions", series.repetitions)
                  .number("failed_repetitions", series.failed_repetitions)
                  .raw("exec_time", seconds_shortest(counts.run_time))
                  .finish());
  // The verdict rests on the failed cases in the counts; failed_repetitions is reported but does
  // not decide it.
  return counts.failed == 0;
}

}  // namespace hc::runner
