// The registry: the seven cases in ascending name order, with the spans of their names in the
// case source as reported in listings.
#include "cases/registry.hpp"

#include <array>

#include "cases/hook_chain.hpp"
#include "runner/case_failure.hpp"

namespace hc::cases {
namespace {

using runner::CaseSpec;

constexpr CaseSpec entry(std::string_view name, unsigned line, runner::CaseResult (*run)()) {
  CaseSpec case_spec;
  case_spec.name = name;
  case_spec.start_line = line;
  case_spec.start_col = 4;
  case_spec.end_line = line;
  case_spec.end_col = 4 + static_cast<unsigned>(name.size());
  case_spec.kind = runner::CaseKind::integration;
  case_spec.run = run;
  return case_spec;
}

}  // namespace

std::span<const CaseSpec> registry() {
  static const std::array<CaseSpec, 7> cases = [] {
    std::array<CaseSpec, 7> entries = {
        entry("full_hook_chain_deliver_check_idle", 354, full_hook_chain_deliver_check_idle),
        entry("hook_check_clears_idle_ready", 227, hook_check_clears_idle_ready),
        entry("hook_check_drains_pending_message", 159, hook_check_drains_pending_message),
        entry("hook_check_no_messages_returns_empty", 141, hook_check_no_messages_returns_empty),
        entry("hook_idle_leaves_messages_for_poll", 266, hook_idle_leaves_messages_for_poll),
        entry("hook_idle_sets_idle_ready", 247, hook_idle_sets_idle_ready),
        entry("session_cache_populated_on_lookup", 316, session_cache_populated_on_lookup),
    };
    for (CaseSpec& case_spec : entries) case_spec.source_path = runner::case_source_path();
    return entries;
  }();
  return cases;
}

}  // namespace hc::cases
