# Build step for a tool path given as a generator expression: reads the path the build resolved,
# makes it the built program's view of it, checks it as the configure step checks a plain path
# and writes the source that binds it.
#   cmake -DVALUE_FILE=<resolved path> -DOUTPUT=<source> -DWINDOWS=<bool> -DWINE=<bool> -P WriteToolExe.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ToolExePath.cmake)
file(READ "${VALUE_FILE}" resolved)
hook_chain_path_for_program(tool_path "${resolved}" "${WINDOWS}" "${WINE}")
hook_chain_check_tool_exe("${tool_path}" "${WINDOWS}")
hook_chain_write_tool_exe("${OUTPUT}" "${tool_path}")
