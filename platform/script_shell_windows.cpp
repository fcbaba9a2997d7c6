// Windows runs a .cmd script with its command interpreter.
#include "platform/script_shell.hpp"

namespace hc::platform {

ScriptShell native_script_shell() { return ScriptShell::windows_cmd; }

}  // namespace hc::platform
