// The seven hook cases, in ascending name order.
#pragma once

#include <span>

#include "case_api/case_spec.hpp"

namespace hc::cases {

// The registry main hands to the runner: every case of this program, in strictly ascending
// byte order of name (checked when this is compiled), each naming "tests/hook_chain.cpp" (with
// the platform's separator) as its source. The entries live for the whole process.
std::span<const case_api::CaseSpec> registry();

}  // namespace hc::cases
