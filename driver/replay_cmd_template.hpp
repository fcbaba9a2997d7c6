// replay.cmd as it is written, with named slots ({{NAME}}) that windows_replay_script fills:
//   UTF8_ON         switches the console to UTF-8 when a value or the command line needs it
//   HOME_VARIABLES  `set` lines pointing the home variables at the copy
//   COMMAND         the program and its arguments, quoted for the C runtime and the interpreter
// Lines end in "\n" here and "\r\n" in the script.
#pragma once

#include <string_view>

namespace hc::driver {

inline constexpr std::string_view kReplayCmdTemplate = R"(@echo off
rem Replays one tool run of a failed case: the same program, arguments, variables and
rem standard input, against a fresh copy of the home as it was just before the run. Run it
rem from any directory; the tool's output and exit code pass through. 125: the replay
rem itself failed.
setlocal EnableExtensions DisableDelayedExpansion
rem The system's own programs by their full path: a bare name is looked for in the current
rem directory first, where anyone may have put an xcopy.cmd.
set "HC_SYSTEM=%SystemRoot%\System32"
set "HC_HERE=%~dp0"
set "HC_CP="
set "HC_TRIES=0"
:fresh
set /a HC_TRIES+=1
if %HC_TRIES% gtr 50 goto failed
set "HC_COPY=%TEMP%\hook_chain-replay-%RANDOM%%RANDOM%"
mkdir "%HC_COPY%" 2>nul
if errorlevel 1 goto fresh
mkdir "%HC_COPY%\home"
if errorlevel 1 goto failed
if exist "%HC_HERE%home-before\*" (
  "%HC_SYSTEM%\xcopy.exe" "%HC_HERE%home-before" "%HC_COPY%\home\" /E /I /H /K /Q /Y >nul
  if errorlevel 2 goto failed
)
rem The input and the variables are read from copies beside the home: a for /f over, or a
rem redirection from, a path with a quote or a non-ASCII letter fails in some interpreters.
"%HC_SYSTEM%\xcopy.exe" "%HC_HERE%stdin" "%HC_COPY%\" /H /K /Q /Y >nul
if errorlevel 1 goto failed
"%HC_SYSTEM%\xcopy.exe" "%HC_HERE%environment" "%HC_COPY%\" /H /K /Q /Y >nul
if errorlevel 1 goto failed
setlocal EnableDelayedExpansion
>&2 echo replay: the home is copied to !HC_COPY!\home
endlocal
rem for /f skips a line that starts with its eol character, ';' unless told otherwise: a name may
rem start with ';', none with '='.
{{UTF8_ON}}for /f "usebackq eol== delims=" %%L in ("%HC_COPY%\environment") do set "%%L"
{{HOME_VARIABLES}}{{COMMAND}} < "%HC_COPY%\stdin"
set "HC_STATUS=%ERRORLEVEL%"
if defined HC_CP "%HC_SYSTEM%\chcp.com" %HC_CP% >nul
exit /b %HC_STATUS%
:failed
>&2 echo replay: the home could not be copied
if defined HC_CP "%HC_SYSTEM%\chcp.com" %HC_CP% >nul
exit /b 125
)";

// What replay.cmd is when the run holds a byte no script of the interpreter can carry safely.
//   WHY  the reason: our own words, never a value of the run
inline constexpr std::string_view kRefusedReplayCmdTemplate = R"(@echo off
rem Written in place of the replay: the run holds what no line of this interpreter carries.
>&2 echo replay: this run cannot be replayed from the command interpreter: {{WHY}}
exit /b 125
)";

}  // namespace hc::driver
