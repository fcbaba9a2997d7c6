// The seven hook cases. Each lays out its own case home and perch, seeds its scenario, runs the
// tool and checks the exit status first, then the output, then the disk. The first failing
// check ends the case; the home goes with `home` on every way out.
#include "cases/hook_chain.hpp"

#include <filesystem>
#include <string>

#include "case_api/case_failure.hpp"
#include "cases/text.hpp"
#include "driver/run_tool.hpp"
#include "fixture/case_home.hpp"
#include "fixture/files.hpp"
#include "fixture/inbox_message.hpp"
#include "fixture/perch.hpp"
#include "fixture/spool.hpp"

namespace hc::cases {

using case_api::check;
using case_api::check_bare;
using case_api::check_eq;
using driver::run_hook_check;
using driver::run_hook_idle;
using fixture::path_exists;

// Nothing is added after the perch is set up, so hook-check must resolve the session and still
// find no message to print.
case_api::CaseResult hook_check_no_messages_returns_empty() {
  const auto home = fixture::setup_home();
  fixture::setup_perch(home.path(), "empty-agent", "test-session-empty-001");

  // The session id reaches the tool twice, as HUX_SESSION_ID and in the JSON on its standard
  // input. The call returns only once the tool has exited, so later checks see the disk as it left
  // it.
  const auto output = run_hook_check(home.path(), "test-session-empty-001");
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  // Trimmed before the test, so an output of just "\n" still passes; the failure text shows the
  // output untrimmed.
  check(trim_white_space(output.stdout_text).empty(),
        "hook-check with no messages should produce empty stdout, got: " + output.stdout_text);
  return {};
}

// This case seeds by hand both the spool row and the sentinel, without running deliver, so a
// failure here points at hook-check alone.
case_api::CaseResult hook_check_drains_pending_message() {
  const auto home = fixture::setup_home();
  const auto perch = fixture::setup_perch(home.path(), "msg-agent", "test-session-msg-002");
  {
    // Closed before the tool runs: the case never holds the database while the tool does.
    const auto spool = fixture::open_spool(perch);
    fixture::create_spool_table(spool);
    fixture::add_spool_message(spool, "friend", "Hello from integration test", 0, 0);
  }
  // Written so that its absence after the run shows the tool removed it.
  fixture::write_empty_file(perch / ".has-messages");

  const auto output = run_hook_check(home.path(), "test-session-msg-002");
  check_eq(output.exit_code, 0, "hook-check should always exit 0");
  check(contains(output.stdout_text, "hookSpecificOutput"),
        "hook-check should output hookSpecificOutput JSON, got: " + output.stdout_text);
  check(contains(output.stdout_text, "Hello from integration test"),
        "hook-check should include message body in output, got: " + output.stdout_text);
  check(contains(output.stdout_text, "hux_messages"),
        "hook-check should wrap messages in hux_messages XML, got: " + output.stdout_text);
  check(!path_exists(perch / ".has-messages"),
        ".has-messages sentinel should be cleared after hook-check drain");

  // Opened anew, since the seeding handle was closed before the run. One message was seeded, so 1
  // delivered and 0 pending mean the row was kept and marked; a deleted row would give 0 and 0.
  const auto spool = fixture::open_spool(perch);
  check_eq(fixture::count_spool_messages(spool, true), 1,
           "spool message should be marked delivered after hook-check");
  check_eq(fixture::count_spool_messages(spool, false), 0,
           "no pending messages should remain after hook-check");
  return {};
}

case_api::CaseResult hook_check_clears_idle_ready() {
  const auto home = fixture::setup_home();
  const auto perch = fixture::setup_perch(home.path(), "idle-agent", "test-session-idle-003");
  fixture::write_empty_file(perch / ".idle-ready");
  // Proves the seed took hold: without the marker on disk, the check after the run would pass even
  // if the tool did nothing.
  check_bare(path_exists(perch / ".idle-ready"), R"(perch.join(".idle-ready").exists())");

  const auto output = run_hook_check(home.path(), "test-session-idle-003");
  check_eq(output.exit_code, 0);
  check(!path_exists(perch / ".idle-ready"), ".idle-ready should be cleared by hook-check (agent is busy)");
  return {};
}

case_api::CaseResult hook_idle_sets_idle_ready() {
  const auto home = fixture::setup_home();
  const auto perch = fixture::setup_perch(home.path(), "idle-set-agent", "test-session-idle-004");
  // The mirror of the clearing case: a marker already there would let the last check pass without
  // hook-idle writing it.
  check_bare(!path_exists(perch / ".idle-ready"), R"(!perch.join(".idle-ready").exists())");

  const auto output = run_hook_idle(home.path(), "test-session-idle-004");
  check_eq(output.exit_code, 0, "hook-idle should always exit 0");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
  return {};
}

// The message goes into the perch's inbox rather than the spool, and hook-idle must neither print
// it nor use it up.
case_api::CaseResult hook_idle_leaves_messages_for_poll() {
  const auto home = fixture::setup_home();
  const auto perch = fixture::setup_perch(home.path(), "idle-drain-agent", "test-session-idle-drain-005");
  fixture::write_inbox_message(perch);

  const auto output = run_hook_idle(home.path(), "test-session-idle-drain-005");
  check_eq(output.exit_code, 0);
  // Not trimmed, unlike the empty hook-check case: even a lone line end fails here.
  check(output.stdout_text.empty(),
        "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + output.stdout_text);
  const auto messages = fixture::count_msg_entries(perch / "inbox");
  check_eq(static_cast<std::int64_t>(messages), 1, "inbox message should remain for poll to deliver");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle completes");
  return {};
}

case_api::CaseResult session_cache_populated_on_lookup() {
  const auto home = fixture::setup_home();
  fixture::setup_perch(home.path(), "cache-agent", "test-session-cache-006");
  const auto cache = fixture::data_home(home.path()) / "huxery" / ".session-cache";
  // A cache left by the setup would make the existence check below say nothing about the lookup.
  check(!path_exists(cache), "session cache should not pre-exist");

  const auto output = run_hook_check(home.path(), "test-session-cache-006");
  check_eq(output.exit_code, 0);
  check(path_exists(cache), "session cache should be populated after hook-check lookup");
  const auto text = fixture::read_text_file(cache);
  // Both checks look for substrings, so they do not depend on how the cache lays out its entries.
  check(contains(text, "test-session-cache-006"),
        "session cache should contain the session_id, got: " + text);
  check(contains(text, "cache-agent"), "session cache should map session_id to hux_id, got: " + text);
  return {};
}

// All three runs share one home, each starting from the disk state the one before left, so their
// order matters. Deliver addresses the agent by name and the hooks go by session id; the perch is
// set up with both.
case_api::CaseResult full_hook_chain_deliver_check_idle() {
  const auto home = fixture::setup_home();
  const auto perch = fixture::setup_perch(home.path(), "chain-agent", "test-session-chain-007");

  const auto delivered =
      driver::run_deliver(home.path(), "chain-agent", "test-sender", "Chain test message\n");
  check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr_text);
  // Here the tool itself has to set the sentinel, which the drain case writes by hand.
  check(path_exists(perch / ".has-messages"), ".has-messages should be set after deliver");

  const auto checked = run_hook_check(home.path(), "test-session-chain-007");
  check_eq(checked.exit_code, 0);
  check(contains(checked.stdout_text, "Chain test message"),
        "hook-check should output the delivered message, got: " + checked.stdout_text);
  check_bare(!path_exists(perch / ".has-messages"), R"(!perch.join(".has-messages").exists())");
  // Still absent at this point, so the marker found at the end must come from hook-idle.
  check_bare(!path_exists(perch / ".idle-ready"), R"(!perch.join(".idle-ready").exists())");

  const auto idled = run_hook_idle(home.path(), "test-session-chain-007");
  check_eq(idled.exit_code, 0);
  // Bars only the drained message's text; other output from hook-idle would not fail this case.
  check(!contains(idled.stdout_text, "Chain test message"),
        "hook-idle should NOT re-output already drained messages");
  check(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
  return {};
}

}  // namespace hc::cases
