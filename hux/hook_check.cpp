// hook-check: the hook the host runs while the agent works. It hands over every pending
// message of the agent's spool as the host's hook JSON and marks the agent busy.
//
// A message counts as delivered only once its text is fully written: the rows are marked in a
// transaction that commits after the write. A hook killed at any point before that leaves the
// message pending and .has-messages set, and a later check hands it over again.
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "hux/commands.hpp"
#include "hux/diagnostics.hpp"
#include "hux/fault_point.hpp"
#include "hux/hook_output.hpp"
#include "hux/hook_session.hpp"
#include "hux/spool.hpp"
#include "hux/standard_output.hpp"

namespace hc::hux {
namespace {

constexpr std::string_view command = "hook-check";

std::int64_t seconds_since_epoch() {
  if (const auto fixed = test_now()) return *fixed;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

void clear_marker_or_report(const Perch& perch, std::string_view marker) {
  try {
    clear_marker(perch, marker);
  } catch (const Failure& failure) {
    report(command, failure.what());
  }
}

// Sets the sentinel after a failed hand-over, so that nothing that still waits looks
// delivered to whoever watches the markers.
void set_has_messages_or_report(const Perch& perch) {
  try {
    set_marker(perch, has_messages_marker);
  } catch (const Failure& failure) {
    report(command, failure.what());
  }
}

void run() {
  const HookSession session = open_hook_session(command);
  const Perch& perch = session.perch;
  clear_marker_or_report(perch, idle_ready_marker);

  std::error_code ec;
  if (!std::filesystem::exists(perch.spool_db(), ec)) {
    // Nothing was ever sent. The sentinel goes before the second look: a sender that makes the
    // spool meanwhile sets it again after its row, or we see the spool and go on.
    clear_marker_or_report(perch, has_messages_marker);
    if (!std::filesystem::exists(perch.spool_db(), ec)) return;
    set_has_messages_or_report(perch);
  }

  const std::int64_t now = seconds_since_epoch();
  bool handed_over = true;
  try {
    Spool spool(perch.spool_db(), Spool::Open::existing_only);
    spool.hand_over_pending(now, [&](const std::vector<SpoolMessage>& messages) {
      const std::string output =
          render_hook_output(session.hook_event_name.value_or("UserPromptSubmit"), messages);
      if (auto written = write_standard_output(output); !written) {
        report(command, "cannot write the messages to standard output (" + written.error().describe() +
                            "); they stay pending");
        handed_over = false;
        return false;
      }
      fault_point("after-write");
      return true;
    });
    if (!handed_over) {
      set_has_messages_or_report(perch);
      return;
    }
    // The sentinel goes only while the spool's lock shows that nothing waits: a sender's row
    // lands after, and its sentinel with it.
    spool.when_nothing_pending(now, [&] { clear_marker(perch, has_messages_marker); });
  } catch (...) {
    set_has_messages_or_report(perch);
    throw;
  }
}

}  // namespace

int hook_check(const std::vector<std::string>& arguments) { return run_hook(command, run, arguments); }

}  // namespace hc::hux
