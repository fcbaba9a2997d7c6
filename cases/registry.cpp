// The registry: the seven cases in ascending name order, with the spans of their names in the
// case source as reported in listings.
#include "cases/registry.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "cases/hook_chain.hpp"
#include "platform/utf8_path.hpp"

namespace hc::cases {
namespace {

using case_api::CaseSpec;

// The case source every entry names: where these cases have always been written, and what the
// listings and failure places show, whatever this file's own place in the tree.
constexpr std::string_view kCaseSource = "tests/hook_chain.cpp";

// `line` is the line of the case's name in that source; the name starts at column 4. These
// spans are fixed texts of the listings and discovery events, so they do not follow the lines
// of cases/hook_chain.cpp.
constexpr CaseSpec entry(std::string_view name, unsigned line, case_api::CaseResult (*run)()) {
  CaseSpec case_spec;
  case_spec.name = name;
  case_spec.start_line = line;
  case_spec.start_col = 4;
  case_spec.end_line = line;
  case_spec.end_col = 4 + static_cast<unsigned>(name.size());
  case_spec.kind = case_api::CaseKind::integration;
  case_spec.run = run;
  return case_spec;
}

constexpr std::array kEntries = {
    entry("full_hook_chain_deliver_check_idle", 354, full_hook_chain_deliver_check_idle),
    entry("hook_check_clears_idle_ready", 227, hook_check_clears_idle_ready),
    entry("hook_check_drains_pending_message", 159, hook_check_drains_pending_message),
    entry("hook_check_no_messages_returns_empty", 141, hook_check_no_messages_returns_empty),
    entry("hook_idle_leaves_messages_for_poll", 266, hook_idle_leaves_messages_for_poll),
    entry("hook_idle_sets_idle_ready", 247, hook_idle_sets_idle_ready),
    entry("session_cache_populated_on_lookup", 316, session_cache_populated_on_lookup),
};

// The runner keeps the registry's order when nothing shuffles it, and reports in that order.
constexpr bool strictly_ascending(const auto& entries) {
  return std::ranges::adjacent_find(entries, std::ranges::greater_equal{}, &CaseSpec::name) == entries.end();
}
static_assert(strictly_ascending(kEntries), "registry entries must be in strictly ascending name order");

}  // namespace

std::span<const CaseSpec> registry() {
  // The source path is written with the platform's separator, which is known only here.
  static const std::string source_path = platform::with_native_separators(kCaseSource);
  static const auto cases = [] {
    auto entries = kEntries;
    for (CaseSpec& case_spec : entries) case_spec.source_path = source_path;
    return entries;
  }();
  return cases;
}

}  // namespace hc::cases
