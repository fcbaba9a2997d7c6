# Configures the Windows build meant for Windows machines (no HOOK_CHAIN_WINE) with tool paths
# that could never start there, and with ones that can: the first are refused with a message
# that says what to do, the others get through and name their tool.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch directory> -P windows_configure_test.cmake
cmake_minimum_required(VERSION 3.25)
set(build ${WORK}/windows_configure)
file(REMOVE_RECURSE ${build})
# Configuring only: an empty SQLite stands in for the amalgamation the build would make.
file(WRITE ${build}/sqlite/sqlite3.c "")
file(WRITE ${build}/sqlite/sqlite3.h "")

include(${CMAKE_CURRENT_LIST_DIR}/script_rows.cmake)
# One configure run; `expected` must appear in its output, whitespace runs counting as one space,
# and the optional sixth argument must not. The tool is given through an initial cache script,
# as a project's own set() gives it: on the command line CMake drops a value's trailing spaces.
function(configure_row name tool tests expect_success expected)
  string(REPLACE "\\" "\\\\" quoted "${tool}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  file(WRITE ${WORK}/windows_configure_tool.cmake "set(HOOK_CHAIN_TOOL_EXE \"${quoted}\" CACHE STRING \"\" FORCE)\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -C ${WORK}/windows_configure_tool.cmake -S ${SOURCE} -B ${build} -G Ninja
            --toolchain ${SOURCE}/cmake/mingw-w64.cmake
            -DHOOK_CHAIN_WINE=OFF -DHOOK_CHAIN_BUILD_TESTS=${tests}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(absent_ok ON)
  if(ARGC GREATER 5)
    string(FIND "${out}${err}" "${ARGV5}" at)
    if(NOT at EQUAL -1)
      set(absent_ok OFF)
    endif()
  endif()
  hc_judge_row("${name}" ${expect_success} ${absent_ok} "${result}" "${out}${err}" "${expected}")
endfunction()

set(no_tool "A Windows build for Windows machines must name the tool its cases run: configure with -DHOOK_CHAIN_TOOL_EXE=")
set(not_windows "HOOK_CHAIN_TOOL_EXE must be a Windows absolute path, with a drive letter")
configure_row("no tool" "" OFF OFF "${no_tool}")
configure_row("a POSIX path" "/opt/hux/bin/hux" OFF OFF "${not_windows} (C:\\tools\\hux.exe) or a share (\\\\server\\share\\hux.exe): '/opt/hux/bin/hux'")
configure_row("a relative path" "tools\\hux.exe" OFF OFF "${not_windows}")
configure_row("a path relative to a drive" "C:hux.exe" OFF OFF "${not_windows}")
configure_row("a server without a share" "\\\\server" OFF OFF "${not_windows}")
configure_row("a double quote" "C:\\a\"b\\hux.exe" OFF OFF "must not hold a double quote or a control character")
configure_row("tests without wine" "C:\\tools\\hux.exe" ON OFF "The tests of a cross-compiled Windows build run only under wine")
set(batch "HOOK_CHAIN_TOOL_EXE must not be a batch file (.bat or .cmd): Windows runs it through cmd.exe")
configure_row("a .bat" "C:\\tools\\hux.bat" OFF OFF "${batch}")
configure_row("a .CMD" "C:\\tools\\hux.CMD" OFF OFF "${batch}")
# Windows drops a name's trailing dots and spaces and runs the batch file all the same.
configure_row("a .bat with a trailing dot" "C:\\tools\\hux.bat." OFF OFF "${batch}")
configure_row("a .cmd with a trailing space" "C:\\tools\\hux.cmd " OFF OFF "${batch}")
configure_row("a .Bat with dots and spaces" "C:\\tools\\hux.Bat. . " OFF OFF "${batch}")
configure_row("an .exe with a trailing dot" "C:\\tools\\hux.exe." OFF ON "The cases run the tool at C:\\tools\\hux.exe."
              "has no extension")
configure_row("no extension" "C:\\tools.d\\hux" OFF ON
              "HOOK_CHAIN_TOOL_EXE has no extension: Windows starts a program given by its full path only as it is named (hux.exe, not hux): 'C:\\tools.d\\hux'")
configure_row("a drive path" "C:\\Program Files\\hux\\hux.exe" OFF ON "The cases run the tool at C:\\Program Files\\hux\\hux.exe")
configure_row("a share path" "\\\\server\\share\\hux.exe" OFF ON "The cases run the tool at \\\\server\\share\\hux.exe")
file(REMOVE_RECURSE ${build} ${WORK}/windows_configure_tool.cmake)
hc_rows_done("configure rows")
