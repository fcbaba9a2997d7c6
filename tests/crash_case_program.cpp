// A registry whose cases end the whole process, printing first: for the crash-output test.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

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

// The fatal signals a case can die of, raised as the system would raise them: printing first.
template <int Signal>
hc::case_api::CaseResult prints_then_raises() {
  hc::case_api::print_out("printed before signal " + std::to_string(Signal) + "\n");
  std::raise(Signal);
  return std::string("the signal returned");
}

hc::case_api::CaseSpec make_case(std::string_view name, hc::case_api::CaseResult (*run)()) {
  hc::case_api::CaseSpec case_spec;
  case_spec.name = name;
  case_spec.run = run;
  return case_spec;
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  // In ascending name order, as a registry must be.
  const hc::case_api::CaseSpec registry[] = {
      make_case("aborts", prints_then_aborts), make_case("sigfpe", prints_then_raises<SIGFPE>),
      make_case("sigill", prints_then_raises<SIGILL>), make_case("sigsegv", prints_then_raises<SIGSEGV>),
      make_case("terminates", prints_then_terminates)};
  return hc::runner::run_cases(arguments, registry);
}
