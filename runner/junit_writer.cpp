// The junit report: the declaration when the run starts, the document when it finishes, so a
// reader never sees half a document next to finished results.
#include "runner/junit_writer.hpp"

#include "runner/pretty_writer.hpp"
#include "runner/report_text.hpp"

namespace hc::runner {
namespace {

// Collects finished cases in memory and turns them into one XML document at the end. run_start
// writes the XML declaration, case_result adds to finished_, and run_finish walks that list in the
// order the results came and writes the rest in a single call. Listing does not produce XML: it
// uses the plain lines of the pretty report. The suite's counts come from the tally, not from the
// collected list.
std::string_view class_name(CaseKind kind) {
  switch (kind) {
    case CaseKind::unit: return "unit";
    case CaseKind::doctest: return "doctest";
    case CaseKind::integration: break;
  }
  return "integration";
}

// Leaves the tag without its closing bracket, so the caller decides between "/>" for an empty
// element and ">" when children follow.
void append_case_open(std::string& out, const CaseSpec& case_spec, std::chrono::nanoseconds run_time) {
  out.append("<testcase classname=\"").append(class_name(case_spec.kind)).append("\" name=\"");
  append_xml_attribute(out, case_spec.name);
  out.append("\" time=\"").append(seconds_shortest(run_time)).append("\"");
}

void append_system_out(std::string& out, std::string_view output) {
  out.append("<system-out>");
  append_cdata(out, output);
  out.append("</system-out>");
}

}  // namespace

JunitWriter::JunitWriter(const WriterSettings& settings, OutputSink& sink)
    : show_output_(settings.show_output), sink_(sink) {}

void JunitWriter::discovery_start() {}

void JunitWriter::case_discovered(const CaseSpec& case_spec, std::string_view type) {
  sink_.write(listing_line(case_spec, type));
}

void JunitWriter::discovery_finish(const ListTally& tally) { sink_.write(listing_summary(tally)); }

void JunitWriter::run_start(std::size_t /*total*/, std::optional<std::uint64_t> /*shuffle_seed*/) {
  // No line end follows the declaration, so the document starts on the same line.
  sink_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void JunitWriter::case_start(const CaseSpec& /*case_spec*/) {}

void JunitWriter::case_timeout(const CaseSpec& /*case_spec*/) {}

void JunitWriter::case_result(const CaseSpec& case_spec, const CaseOutcome& outcome,
                              std::optional<std::chrono::nanoseconds> run_time,
                              std::string_view output, const RunTally& /*tally*/) {
  // The spec is kept by address and must stay alive until run_finish reads it, while the output is
  // copied and its view may end with this call. A case without a run time is reported as 0.
  finished_.push_back(Finished{&case_spec, outcome, run_time.value_or(std::chrono::nanoseconds(0)),
                               std::string(output)});
}

bool JunitWriter::run_finish(const RunTally& tally) {
  std::string doc = "<testsuites>";
  doc.append("<testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"");
  doc.append(std::to_string(tally.failed)).append("\" tests=\"");
  doc.append(std::to_string(tally.total)).append("\" skipped=\"");
  doc.append(std::to_string(tally.ignored)).append("\" >");
  for (const Finished& f : finished_) {
    switch (f.outcome.kind) {
      case CaseOutcome::Kind::passed:
        append_case_open(doc, *f.case_spec, f.run_time);
        // A passed case carries its output only when the settings ask for it; otherwise the
        // element is closed at once.
        if (show_output_ && !f.output.empty()) {
          doc.append(">");
          append_system_out(doc, f.output);
          doc.append("</testcase>");
        } else {
          doc.append("/>");
        }
        break;
      case CaseOutcome::Kind::failed:
      case CaseOutcome::Kind::failed_with_note:
        append_case_open(doc, *f.case_spec, f.run_time);
        doc.append(">");
        if (f.outcome.kind == CaseOutcome::Kind::failed_with_note) {
          doc.append("<failure message=\"");
          append_xml_attribute(doc, f.outcome.note);
          doc.append("\" type=\"assert\"/>");
        } else {
          doc.append("<failure type=\"assert\"/>");
        }
        // A failed case's output is written whatever show_output_ says, after the failure element.
        if (!f.output.empty()) append_system_out(doc, f.output);
        doc.append("</testcase>");
        break;
      case CaseOutcome::Kind::timed_out:
        append_case_open(doc, *f.case_spec, f.run_time);
        // A timed-out case gets the timeout failure alone; its stored output is not added.
        doc.append("><failure type=\"timeout\"/></testcase>");
        break;
      // No element is written for an ignored case; it shows up in the skipped count.
      case CaseOutcome::Kind::ignored: break;
    }
  }
  doc.append("<system-out/><system-err/></testsuite></testsuites>\n");
  sink_.write(doc);
  return tally.failed == 0;
}

}  // namespace hc::runner
