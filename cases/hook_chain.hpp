// The case functions, for the registry.
#pragma once

#include "case_api/case_spec.hpp"

namespace hc::cases {

// The registry stores each function as a plain pointer beside its name as a string, so a rename or
// changed signature here must be matched there.
case_api::CaseResult full_hook_chain_deliver_check_idle();
case_api::CaseResult hook_check_clears_idle_ready();
case_api::CaseResult hook_check_drains_pending_message();
case_api::CaseResult hook_check_no_messages_returns_empty();
case_api::CaseResult hook_idle_leaves_messages_for_poll();
case_api::CaseResult hook_idle_sets_idle_ready();
case_api::CaseResult session_cache_populated_on_lookup();

}  // namespace hc::cases
