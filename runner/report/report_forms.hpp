// The report forms and the factory of their writers. Each form is one row of a single table,
// which the command line (--format), the help (its hint and one line per form) and the factory
// all read: a new form is a value of Format (report_options.hpp), a row in report_forms.cpp and
// its writer's file pair in runner/report/ (added to hc_report_forms in its CMakeLists.txt).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/report/output_sink.hpp"
#include "runner/report/report_options.hpp"
#include "runner/report/report_writer.hpp"

namespace hc::runner {

struct ReportForm {
  std::string_view name;  // the value of --format
  Format format;
  bool needs_unstable;    // accepted only with -Z unstable-options
  std::string_view help;  // what the help says of it after "{name} = "
  // The form's writer, writing to `sink`, which must outlive it.
  std::unique_ptr<ReportWriter> (*make)(const WriterSettings& settings, OutputSink& sink);
};

// Every form, in the order of Format, which is also the order of the help and of messages.
std::span<const ReportForm> report_forms();

// The form that --format names `name` (case-sensitive), or nullptr.
const ReportForm* find_report_form(std::string_view name);

// The names of all forms, `separator` between them and `last_separator` before the last
// ("pretty, terse, json or junit").
std::string report_form_names(std::string_view separator, std::string_view last_separator);

// The writer of `format`, writing to `sink`, which must outlive it.
std::unique_ptr<ReportWriter> make_report_writer(Format format, const WriterSettings& settings,
                                                 OutputSink& sink);

}  // namespace hc::runner
