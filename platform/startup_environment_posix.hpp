// The process's environment as it was at start-up. Children and environment look-ups read
// this copy, never `environ` itself, which another thread's setenv could change under us.
// Private to platform/.
#pragma once

#include <string>
#include <vector>

namespace hc::platform {

// The "NAME=value" entries of `environ`, copied on the first call.
const std::vector<std::string>& startup_environment();

}  // namespace hc::platform
