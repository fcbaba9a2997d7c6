// The platform-neutral kind of an errno value. POSIX reports every error this way; on Windows
// the standard library still reports some so. Private to platform/.
#pragma once

namespace hc::platform {

// The kind's name ("NotFound", "PermissionDenied", ...) of errno value `code`, as error
// descriptions show it; "Other" for a value with no kind of its own. The text is static.
const char* errno_kind(int code);

}  // namespace hc::platform
