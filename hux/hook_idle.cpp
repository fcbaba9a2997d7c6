// hook-idle: the hook the host runs when the agent stops (its "Stop" event). It marks the agent
// idle and prints nothing: the host takes no hook output for that event, and messages that
// wait in the inbox are left for another delivery path.
#include <exception>

#include "hux/commands.hpp"
#include "hux/diagnostics.hpp"
#include "hux/hook_session.hpp"

namespace hc::hux {
namespace {

constexpr std::string_view command = "hook-idle";

void run() {
  const HookSession session = open_hook_session(command);
  set_marker(session.perch, idle_ready_marker);
}

}  // namespace

int hook_idle(const std::vector<std::string>& arguments) { return run_hook(command, run, arguments); }

}  // namespace hc::hux
