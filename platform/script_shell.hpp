// The shell a script written for this system is run by: the POSIX shell, or the Windows
// command interpreter. Implemented in script_shell_posix.cpp and script_shell_windows.cpp.
#pragma once

namespace hc::platform {

enum class ScriptShell { posix_sh, windows_cmd };

ScriptShell native_script_shell();

}  // namespace hc::platform
