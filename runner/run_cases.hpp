// The runner's entry: parse the command line, then list or run the registry's cases.
#pragma once

#include <span>
#include <string>

#include "case_api/case_spec.hpp"

namespace hc::runner {

// Returns the process's exit status: 0 when no selected case failed (and for help, a listing
// or an empty selection), 101 otherwise.
int run_cases(std::span<const std::string> arguments, std::span<const case_api::CaseSpec> registry);

}  // namespace hc::runner
