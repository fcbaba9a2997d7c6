// hux: the stand-in messaging tool that hook_chain checks. This file only picks the command.
#include <string>
#include <string_view>
#include <vector>

#include "hux/commands.hpp"
#include "hux/diagnostics.hpp"
#include "hux/standard_output.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/process.hpp"
#include "platform/standard_input.hpp"
#include "platform/stdio_mode.hpp"

namespace {

// Goes to standard output when help asks for it, and to standard error with usage_status when the
// command is missing or unknown.
constexpr std::string_view usage_text =
    "usage: hux <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  hook-check                   hook for a working agent: prints the agent's pending\n"
    "                               messages as the host's hook JSON, marks them delivered,\n"
    "                               removes the .has-messages and .idle-ready markers\n"
    "  hook-idle                    hook for the host's Stop event: marks the agent idle\n"
    "                               (.idle-ready); prints nothing\n"
    "  deliver <agent-id> <sender>  queues the message read from standard input for the\n"
    "                               agent (one trailing line end is dropped) and sets\n"
    "                               .has-messages\n"
    "  help                         prints this text\n"
    "\n"
    "Hooks find their agent by session id: the \"session_id\" of the JSON event on standard\n"
    "input, else HUX_SESSION_ID; the agent is the one whose info.json records that session.\n"
    "Hooks always exit 0 and report trouble on standard error.\n"
    "\n"
    "Data home: QEM_HOME, else HOME (or USERPROFILE) joined with .qem; one perch per agent\n"
    "in <data home>/huxery/<agent-id>. An agent id must be a valid file name on every system\n"
    "(no device name such as CON or NUL, none of <>:\"/\\|?*, no trailing dot or space);\n"
    "on Windows ids that differ only in case name the same agent.\n"
    "\n"
    "Exit status: 0 done, 1 deliver failed, 2 usage error.\n";

}  // namespace

// Start-up runs in a fixed order: note the state of standard output, fill closed descriptors,
// switch to binary mode, and only then pick a command, whose return value becomes the exit status.
int hc::program_main(std::vector<std::string> arguments) {
  // Asked first: start-up puts the null device on a closed descriptor, and an answer written
  // there would count as handed over.
  hc::hux::note_standard_output(hc::platform::standard_stream_is_open(hc::platform::Stream::out));
  // Has to come before a command opens files: a POSIX system gives a new file the lowest free
  // descriptor, so with descriptor 1 closed the next file opened would become standard output.
  if (auto prepared = hc::platform::prepare_process(); !prepared) {
    // Going on would let the spool's database take the place of a closed standard descriptor.
    (void)hc::platform::write_all(
        hc::platform::Stream::err,
        "hux: a closed standard input, output or error could not be given /dev/null: " +
            prepared.error().describe() + "\n");
    return 1;
  }
  // Precedes the reads and writes of the commands, because Windows text mode would put a carriage
  // return before each line feed written.
  hc::platform::set_binary_stdio();
  // The first entry is the program's own name, so a command needs two. The check also keeps
  // arguments[1] and begin() + 2 below within the vector.
  if (arguments.size() < 2) {
    (void)hc::platform::write_all(hc::platform::Stream::err, usage_text);
    return hc::hux::usage_status;
  }
  const std::string& command = arguments[1];
  // With exactly two entries begin() + 2 equals end(), and rest is empty.
  const std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
  if (command == "hook-check") return hc::hux::hook_check(rest);
  if (command == "hook-idle") return hc::hux::hook_idle(rest);
  if (command == "deliver") return hc::hux::deliver(rest);
  // Words after help are not looked at.
  if (command == "help" || command == "--help" || command == "-h") {
    (void)hc::hux::write_standard_output(usage_text);
    return 0;
  }
  (void)hc::platform::write_all(
      hc::platform::Stream::err,
      "hux: unknown command " + hc::hux::in_quotes(command) + "\n\n" + std::string(usage_text));
  // Names are compared exactly, so Hook-Check or an empty command also ends here.
  return hc::hux::usage_status;
}
