// Resolving a hook's session to its agent.
#include "hux/hook_session.hpp"

#include <exception>
#include <utility>

#include "hux/data_home.hpp"
#include "hux/diagnostics.hpp"
#include "hux/hook_event.hpp"
#include "hux/host_input.hpp"
#include "hux/session_lookup.hpp"

namespace hc::hux {

HookSession open_hook_session(std::string_view command) {
  // Read the input before anything can fail, so the host never writes into a closed pipe.
  const HookEvent event = parse_hook_event(read_host_input());
  for (const auto& problem : event.problems) report(command, problem);

  auto session_id = hook_session_id(event);
  if (!session_id) {
    throw Failure("no session id: the event on standard input has none and HUX_SESSION_ID is not set");
  }
  const auto huxery_dir = huxery(data_home());
  auto perch = find_perch_for_session(huxery_dir, *session_id);
  if (!perch) {
    throw Failure("no agent records session " + in_quotes(*session_id) + " in an info.json under " +
                  display(huxery_dir));
  }
  try {
    record_session(huxery_dir, *session_id, *perch);
  } catch (const Failure& failure) {
    // Only a cache: the next hook scans again.
    report(command, failure.what());
  }
  return HookSession{std::move(*session_id), event.hook_event_name, huxery_dir, std::move(*perch)};
}

int run_hook(std::string_view command, void (*body)(), const std::vector<std::string>& arguments) {
  try {
    // A hook takes everything from its event; a host that passes arguments is told, not failed.
    for (const auto& argument : arguments) {
      report(command, "ignoring unexpected argument " + in_quotes(argument));
    }
    body();
  } catch (const std::exception& error) {
    report(command, failure_text(error));
  } catch (...) {
    report(command, "unexpected failure");
  }
  return 0;
}

}  // namespace hc::hux
