// Reading what the caller hands hux on standard input.
#pragma once

#include <string>

namespace hc::hux {

// Every byte up to the end of standard input, unchanged (binary mode, so a Windows host's
// carriage returns and Ctrl-Z bytes arrive as sent). Throws Failure on a read error.
std::string read_host_input();

}  // namespace hc::hux
