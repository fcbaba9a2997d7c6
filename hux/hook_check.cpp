// hook-check: the hook the host runs while the agent works. It hands over every pending
// message of the agent's spool as the host's hook JSON and marks the agent busy.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "hux/commands.hpp"
#include "hux/diagnostics.hpp"
#include "hux/hook_output.hpp"
#include "hux/hook_session.hpp"
#include "hux/spool.hpp"
#include "platform/console.hpp"

namespace hc::hux {
namespace {

constexpr std::string_view command = "hook-check";

std::int64_t seconds_since_epoch() {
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

// Puts the sentinel back after a failed hand-over, so that nothing that still waits looks
// delivered to whoever watches the markers.
void restore_has_messages(const Perch& perch) {
  try {
    set_marker(perch, has_messages_marker);
  } catch (const Failure& failure) {
    report(command, failure.what());
  }
}

void run(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    report(command, "ignoring unexpected argument \"" + argument + "\"");
  }
  const HookSession session = open_hook_session(command);
  const Perch& perch = session.perch;

  // The sentinel goes before the spool is read: a deliver that lands after the read sets it
  // again, so a message is never left pending without it.
  clear_marker_or_report(perch, has_messages_marker);
  clear_marker_or_report(perch, idle_ready_marker);

  std::error_code ec;
  if (!std::filesystem::exists(perch.spool_db(), ec)) return;

  std::vector<SpoolMessage> messages;
  std::optional<Spool> spool;
  try {
    spool.emplace(perch.spool_db(), Spool::Open::existing_only);
    messages = spool->take_deliverable(seconds_since_epoch());
  } catch (const Failure&) {
    restore_has_messages(perch);
    throw;
  }
  if (messages.empty()) return;

  const std::string output =
      render_hook_output(session.hook_event_name.value_or("UserPromptSubmit"), messages);
  if (auto written = platform::write_all(platform::Stream::out, output); !written) {
    report(command, "cannot write the messages to standard output (" + written.error().describe() +
                        "); they stay pending");
    restore_has_messages(perch);
    spool->put_back(messages);
  }
}

}  // namespace

int hook_check(const std::vector<std::string>& arguments) { return run_hook(command, run, arguments); }

}  // namespace hc::hux
