// Running one of our programs as a child in tests: its status and both outputs, with a
// temporary directory of its own so that leftovers show.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef HOOK_CHAIN_FAULTY
#error "HOOK_CHAIN_FAULTY: the hook_chain bound to the fault-injecting tool"
#endif
#ifndef HOOK_CHAIN_PRODUCT
#error "HOOK_CHAIN_PRODUCT: hook_chain as built, bound to the stand-in tool"
#endif
#ifndef HOOK_CHAIN_MISSING_TOOL
#error "HOOK_CHAIN_MISSING_TOOL: the hook_chain bound to a tool that does not exist"
#endif

namespace hc::test {

namespace fs = std::filesystem;

inline const std::vector<std::string> kAllCases = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup"};

struct ProgramRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs `program` with `temp` as its temporary directory; its input is empty.
ProgramRun run_program(const fs::path& program, std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> environment, const fs::path& temp);

// The report with what changes from run to run masked: thread ids and times.
std::string masked(std::string report);

}  // namespace hc::test
