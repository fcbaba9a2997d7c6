// The commands of hux. Each takes the arguments after the command word and returns the exit
// status.
#pragma once

#include <string>
#include <vector>

namespace hc::hux {

// Exit 0 always: a hook must never break the host. Trouble goes to standard error.
int hook_check(const std::vector<std::string>& arguments);
int hook_idle(const std::vector<std::string>& arguments);
// Exit 0 when the message is queued, 1 when it is not, 2 for wrong arguments.
int deliver(const std::vector<std::string>& arguments);

// Exit status for a command line hux does not understand.
inline constexpr int usage_status = 2;

}  // namespace hc::hux
