// The junit report: the document, its declaration included, in one write when the run finishes,
// so that a run that never finishes (an interruption) leaves no half document for a reader to
// fail on.
#include "runner/report/junit_writer.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/report_text.hpp"
#include "runner/report/shared_lines.hpp"

namespace hc::runner {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One XML document built element by element. An element's attributes are given with its start
// tag, and close() ends the innermost open element ("/>" when it got no content), so elements
// nest by construction and every attribute value is escaped.
class XmlBuilder {
 public:
  struct Attribute {
    std::string_view name;
    std::string value;
  };
  // The suite's start tag ends in " >", as readers of this report have always had it.
  enum class TagEnd { plain, spaced };

  XmlBuilder& open(std::string_view tag, std::initializer_list<Attribute> attributes = {},
                   TagEnd end = TagEnd::plain) {
    end_start_tag();
    text_.append("<").append(tag);
    for (const Attribute& attribute : attributes) {
      text_.append(" ").append(attribute.name).append("=\"");
      append_xml_attribute(text_, attribute.value);
      text_.append("\"");
    }
    open_.push_back({tag, end});
    start_tag_open_ = true;
    return *this;
  }
  // An element without content: "<tag .../>".
  XmlBuilder& empty(std::string_view tag, std::initializer_list<Attribute> attributes = {}) {
    return open(tag, attributes).close();
  }
  // Content of the innermost open element, as CDATA sections.
  XmlBuilder& cdata(std::string_view text) {
    end_start_tag();
    append_cdata(text_, text);
    return *this;
  }
  XmlBuilder& close() {
    const Element element = open_.back();
    open_.pop_back();
    if (start_tag_open_) {
      text_.append("/>");
      start_tag_open_ = false;
    } else {
      text_.append("</").append(element.tag).append(">");
    }
    return *this;
  }
  // The document, every element still open closed.
  std::string finish() {
    while (!open_.empty()) close();
    return std::move(text_);
  }

 private:
  struct Element {
    std::string_view tag;
    TagEnd end;
  };

  // Ends the innermost start tag, if it is still open, before content or a child follows.
  void end_start_tag() {
    if (!start_tag_open_) return;
    text_.append(open_.back().end == TagEnd::spaced ? " >" : ">");
    start_tag_open_ = false;
  }

  std::string text_;
  std::vector<Element> open_;
  bool start_tag_open_ = false;
};

std::string_view class_name(case_api::CaseKind kind) {
  switch (kind) {
    case case_api::CaseKind::unit: return "unit";
    case case_api::CaseKind::doctest: return "doctest";
    case case_api::CaseKind::integration: break;
  }
  return "integration";
}

void add_system_out(XmlBuilder& doc, std::string_view output) {
  doc.open("system-out").cdata(output).close();
}

// One finished case, as the element of its outcome.
void add_case(XmlBuilder& doc, const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
              std::chrono::nanoseconds run_time, std::string_view output, bool show_output) {
  if (outcome.kind == CaseOutcome::Kind::ignored) return;  // counted as skipped only
  doc.open("testcase", {{"classname", std::string(class_name(case_spec.kind))},
                        {"name", std::string(case_spec.name)},
                        {"time", seconds_shortest(run_time)}});
  switch (outcome.kind) {
    case CaseOutcome::Kind::passed:
      if (show_output && !output.empty()) add_system_out(doc, output);
      break;
    case CaseOutcome::Kind::failed:
      doc.empty("failure", {{"type", "assert"}});
      if (!output.empty()) add_system_out(doc, output);
      break;
    case CaseOutcome::Kind::failed_with_note:
      doc.empty("failure", {{"message", outcome.note}, {"type", "assert"}});
      if (!output.empty()) add_system_out(doc, output);
      break;
    case CaseOutcome::Kind::timed_out: doc.empty("failure", {{"type", "timeout"}}); break;
    case CaseOutcome::Kind::ignored: break;
  }
  doc.close();
}

}  // namespace

JunitWriter::JunitWriter(const WriterSettings& settings, OutputSink& sink)
    : SharedLinesWriter(sink), show_output_(settings.show_output) {}

void JunitWriter::run_start(std::size_t /*total*/, std::optional<std::uint64_t> /*shuffle_seed*/) {}

void JunitWriter::case_timeout(const case_api::CaseSpec& /*case_spec*/) {}

void JunitWriter::case_result(const case_api::CaseSpec& case_spec, const CaseOutcome& outcome,
                              std::optional<std::chrono::nanoseconds> run_time, std::string_view output) {
  finished_.push_back(
      Finished{&case_spec, outcome, run_time.value_or(std::chrono::nanoseconds(0)), std::string(output)});
}

// The suite element of a run, or of one repetition of a series, with its finished cases.
std::string JunitWriter::suite(const std::string& name, std::size_t id, const RunTally& tally) const {
  XmlBuilder doc;
  doc.open("testsuite",
           {{"name", name},
            {"package", "test"},
            {"id", std::to_string(id)},
            {"errors", "0"},
            {"failures", std::to_string(tally.failed)},
            {"tests", std::to_string(tally.total)},
            {"skipped", std::to_string(tally.ignored)}},
           XmlBuilder::TagEnd::spaced);
  for (const Finished& finished : finished_) {
    add_case(doc, *finished.case_spec, finished.outcome, finished.run_time, finished.output, show_output_);
  }
  doc.empty("system-out").empty("system-err");
  return doc.finish();
}

bool JunitWriter::run_finish(const RunTally& tally) {
  sink_.write(std::string(kDeclaration) + "<testsuites>" + suite("test", 0, tally) + "</testsuites>\n");
  return tally.failed == 0;
}

// A series is one document too, with a suite per repetition; each suite is written when its
// repetition ends, so that what is held does not grow with the series. An interrupted series
// leaves the suites of the repetitions that ended, in an unclosed document.
void JunitWriter::repetition_start(std::size_t number) {
  if (number == 1) sink_.write(std::string(kDeclaration) + "<testsuites>");
  finished_.clear();
}

void JunitWriter::repetition_finish(std::size_t number, const RunTally& tally) {
  sink_.write(suite("repetition " + std::to_string(number), number - 1, tally));
  finished_.clear();
}

bool JunitWriter::series_finish(const SeriesTally& series) {
  sink_.write("</testsuites>\n");
  return series.counts.failed == 0;
}

}  // namespace hc::runner
