// The case functions, for the registry.
#pragma once

#include "case_api/case_spec.hpp"

namespace hc::cases {

runner::CaseResult full_hook_chain_deliver_check_idle();
runner::CaseResult hook_check_clears_idle_ready();
runner::CaseResult hook_check_drains_pending_message();
runner::CaseResult hook_check_no_messages_returns_empty();
runner::CaseResult hook_idle_leaves_messages_for_poll();
runner::CaseResult hook_idle_sets_idle_ready();
runner::CaseResult session_cache_populated_on_lookup();

}  // namespace hc::cases
