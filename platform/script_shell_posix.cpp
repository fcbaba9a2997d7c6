// POSIX systems run scripts with /bin/sh.
#include "platform/script_shell.hpp"

namespace hc::platform {

ScriptShell native_script_shell() { return ScriptShell::posix_sh; }

}  // namespace hc::platform
