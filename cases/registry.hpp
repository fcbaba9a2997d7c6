// The seven hook cases, in ascending name order.
#pragma once

#include <span>

#include "runner/case_spec.hpp"

namespace hc::cases {

std::span<const runner::CaseSpec> registry();

}  // namespace hc::cases
