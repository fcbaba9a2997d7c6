# The build step that checks a tool path known only to the build ($<TARGET_FILE:tool>): the
# resolved path is turned into the program's view of it and refused with the configure step's
# messages when it could never start.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch directory> -P tool_exe_script_test.cmake
cmake_minimum_required(VERSION 3.25)
set(dir ${WORK}/tool_exe_script)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})

include(${CMAKE_CURRENT_LIST_DIR}/script_rows.cmake)
# One run of the step; `expected` must appear in its output (a refusal) or in the written source.
function(row name resolved windows wine expect_success expected)
  file(WRITE ${dir}/value "${resolved}")
  file(REMOVE ${dir}/tool_exe.cpp)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DVALUE_FILE=${dir}/value -DOUTPUT=${dir}/tool_exe.cpp
            -DWINDOWS=${windows} -DWINE=${wine} -P ${SOURCE}/cmake/WriteToolExe.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(EXISTS ${dir}/tool_exe.cpp)
    file(READ ${dir}/tool_exe.cpp written)
    string(APPEND text "${written}")
  endif()
  # A refusal writes no source.
  set(also_ok ON)
  if(NOT expect_success AND EXISTS ${dir}/tool_exe.cpp)
    set(also_ok OFF)
  endif()
  hc_judge_row("${name}" ${expect_success} ${also_ok} "${result}" "${text}" "${expected}")
endfunction()

row("a POSIX path" "/build/hux" OFF OFF ON "return \"/build/hux\";")
row("relative" "build/hux" OFF OFF OFF "HOOK_CHAIN_TOOL_EXE must be an absolute path: 'build/hux'")
row("nothing" "" OFF OFF OFF "HOOK_CHAIN_TOOL_EXE must be an absolute path: ''")
row("a double quote" "/a\"b/hux" OFF OFF OFF "must not hold a double quote or a control character: '/a\"b/hux'")
row("a control character" "/a\tb/hux" OFF OFF OFF "must not hold a double quote or a control character")
row("under wine" "/build/x/hux.exe" ON ON ON "return \"Z:\\\\build\\\\x\\\\hux.exe\";")
row("this machine's path for Windows machines" "/build/x/hux.exe" ON OFF OFF
    "HOOK_CHAIN_TOOL_EXE must be a Windows absolute path, with a drive letter (C:\\tools\\hux.exe) or a share (\\\\server\\share\\hux.exe): '\\build\\x\\hux.exe'")
row("a batch file" "C:/tools/hux.cmd" ON OFF OFF "must not be a batch file (.bat or .cmd)")
row("a batch file with a trailing dot" "C:/tools/hux.bat." ON OFF OFF "must not be a batch file (.bat or .cmd)")
row("a batch file with a trailing space" "C:/tools/hux.cmd " ON OFF OFF "must not be a batch file (.bat or .cmd)")
row("a Windows host's path" "C:/tools/hux.exe" ON OFF ON "return \"C:\\\\tools\\\\hux.exe\";")
file(REMOVE_RECURSE ${dir})
hc_rows_done(rows)
