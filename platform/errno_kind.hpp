// The platform-neutral kind of an errno value. POSIX reports every error this way; on Windows
// the standard library still reports some so. Private to platform/.
#pragma once

namespace hc::platform {

const char* errno_kind(int code);

}  // namespace hc::platform
