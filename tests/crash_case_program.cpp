// A registry whose cases end the whole process, printing first: for the crash-output test.
#include <cstdlib>
#include <exception>

#include "case_api/print.hpp"
#include "platform/entry.hpp"
#include "runner/run_cases.hpp"

namespace {

hc::case_api::CaseResult prints_then_aborts() {
  hc::case_api::print_out("printed before abort\n");
  std::abort();
}

hc::case_api::CaseResult prints_then_terminates() {
  hc::case_api::print_out("printed before terminate\n");
  std::terminate();
}

hc::case_api::CaseSpec make_case(std::string_view name, hc::case_api::CaseResult (*run)()) {
  hc::case_api::CaseSpec case_spec;
  case_spec.name = name;
  case_spec.run = run;
  return case_spec;
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  const hc::case_api::CaseSpec registry[] = {make_case("aborts", prints_then_aborts),
                                           make_case("terminates", prints_then_terminates)};
  return hc::runner::run_cases(arguments, registry);
}
