// The table of report forms: the one place that maps a form's name and Format to its writer.
#include "runner/report/report_forms.hpp"

#include <array>
#include <cstddef>

#include "runner/report/json_writer.hpp"
#include "runner/report/junit_writer.hpp"
#include "runner/report/pretty_writer.hpp"
#include "runner/report/terse_writer.hpp"

namespace hc::runner {
namespace {

template <class Writer>
std::unique_ptr<ReportWriter> make(const WriterSettings& settings, OutputSink& sink) {
  return std::make_unique<Writer>(settings, sink);
}

constexpr std::array kForms{
    ReportForm{"pretty", Format::pretty, false, "Print verbose output", make<PrettyWriter>},
    ReportForm{"terse", Format::terse, false, "Display one character per test", make<TerseWriter>},
    ReportForm{"json", Format::json, true, "Output a json document", make<JsonWriter>},
    ReportForm{"junit", Format::junit, true, "Output a JUnit document", make<JunitWriter>},
};

// Rows are found by indexing with the Format, so they must be in its order.
static_assert([] {
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    if (static_cast<std::size_t>(kForms[i].format) != i) return false;
  }
  return true;
}());

}  // namespace

std::span<const ReportForm> report_forms() { return kForms; }

const ReportForm* find_report_form(std::string_view name) {
  for (const ReportForm& form : kForms) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

std::string report_form_names(std::string_view separator, std::string_view last_separator) {
  std::string names;
  for (std::size_t i = 0; i < kForms.size(); ++i) {
    if (i > 0) names.append(i + 1 == kForms.size() ? last_separator : separator);
    names.append(kForms[i].name);
  }
  return names;
}

std::unique_ptr<ReportWriter> make_report_writer(Format format, const WriterSettings& settings,
                                                 OutputSink& sink) {
  return kForms.at(static_cast<std::size_t>(format)).make(settings, sink);
}

}  // namespace hc::runner
