// Case selection by name and marks; it never reorders the registry.
#include "runner/cli/selection.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace hc::runner {
namespace {

// The patterns are alternatives, so one match is enough. An empty list matches nothing:
// select_cases can pass the skip list as it is, but must test for empty filters itself, or a run
// without filters would select no case.
bool any_matches(const std::vector<std::string>& patterns, std::string_view name, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
  });
}

}  // namespace

Selection select_cases(std::span<const case_api::CaseSpec> registry, const RunOptions& options) {
  Selection selection;
  for (const case_api::CaseSpec& case_spec : registry) {
    if (!options.filters.empty() && !any_matches(options.filters, case_spec.name, options.exact)) continue;
    if (any_matches(options.skip, case_spec.name, options.exact)) continue;
    if (options.exclude_expected_failures &&
        case_spec.expects_failure.mode != case_api::ExpectsFailure::Mode::no)
      continue;
    // Under Only, unmarked cases drop out here; the marked ones that remain get a false mark
    // below, so they are not held back.
    if (options.run_ignored == RunIgnored::Only && !case_spec.ignore) continue;
    const bool ignore = options.run_ignored == RunIgnored::No && case_spec.ignore;
    selection.cases.push_back({&case_spec, ignore});
  }
  // A case kept with its ignore mark is still in `cases`, so it does not count as filtered out.
  selection.filtered_out = registry.size() - selection.cases.size();
  return selection;
}

std::vector<case_api::CaseSpec> mark_selected(Selection& selection) {
  std::vector<case_api::CaseSpec> marked;
  marked.reserve(selection.cases.size());  // no reallocation: the pointers below stay valid
  for (SelectedCase& selected : selection.cases) {
    // The copy must come before the pointer is moved, since it reads through the old one.
    marked.push_back(*selected.case_spec);
    marked.back().ignore = selected.ignore;
    selected.case_spec = &marked.back();
  }
  // Returning by name elides or moves the vector, so its elements stay where the pointers aim.
  return marked;
}

}  // namespace hc::runner
