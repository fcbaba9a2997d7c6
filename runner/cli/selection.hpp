// Which registry cases a run or a listing takes, and with which ignore mark.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "case_api/case_spec.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/common/shared_words.hpp"

namespace hc::runner {

struct Selection {
  std::vector<SelectedCase> cases;  // in registry order
  std::size_t filtered_out = 0;     // registry size minus the cases kept
};

// Filters, then skips (both by substring, or whole name with --exact), then the exclusion of
// cases that expect a failure, then the ignore handling.
Selection select_cases(std::span<const case_api::CaseSpec> registry, const RunOptions& options);

// Copies of the selected cases that carry the ignore mark selection left them, with `selection`
// pointed at them, so that the reports read that mark and not the registry's. The copies must
// outlive every use of the selection (and every worker running one of them).
std::vector<case_api::CaseSpec> mark_selected(Selection& selection);

}  // namespace hc::runner
