// The one place that maps a report format to its writer.
#include "runner/report_writer.hpp"

#include "runner/json_writer.hpp"
#include "runner/junit_writer.hpp"
#include "runner/pretty_writer.hpp"
#include "runner/terse_writer.hpp"

namespace hc::runner {

// Chooses the writer class for a report format and passes the new writer to the caller, who owns
// it.
std::unique_ptr<ReportWriter> make_report_writer(Format format, const WriterSettings& settings,
                                                 OutputSink& sink) {
  switch (format) {
    case Format::terse: return std::make_unique<TerseWriter>(settings, sink);
    case Format::json: return std::make_unique<JsonWriter>(settings, sink);
    case Format::junit: return std::make_unique<JunitWriter>(settings, sink);
    // Pretty leaves the switch for the return below, so a value outside the listed formats also
    // gets the pretty writer.
    case Format::pretty: break;
  }
  return std::make_unique<PrettyWriter>(settings, sink);
}

}  // namespace hc::runner
