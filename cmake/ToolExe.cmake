# TOOL_EXE: the absolute path of the tool the cases run, fixed at build time. It reaches the code
# through a small generated source per executable, so the libraries are built once and a second
# hook_chain (our fault-injecting tool's) only links differently.
set(HOOK_CHAIN_TOOL_EXE "" CACHE STRING "Absolute path of the hux executable the cases run")
option(HOOK_CHAIN_WINE
  "This Windows build runs under wine on the build machine (drive Z: is /): the default tool is the hux built here, and the tests run"
  OFF)

include(${CMAKE_CURRENT_LIST_DIR}/ToolExePath.cmake)

# Where a program of this tree lands, as the built program itself sees it: a cross-compiled
# Windows build runs under wine, which maps / to drive Z:.
function(hook_chain_program_path out name)
  hook_chain_path_for_program(path "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}${CMAKE_EXECUTABLE_SUFFIX}"
                              "${WIN32}" "${hc_host_not_windows}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Binds `target` to the tool at `tool_path`: defines hc::tool_exe() for it. A path holding a
# generator expression ($<TARGET_FILE:tool>) is resolved when the build is generated and checked
# by the build, before the target compiles; the target then depends on the targets it names.
# Only a build that runs under wine may name a path of this machine that way.
function(hook_chain_bind_tool target tool_path)
  set(file ${PROJECT_BINARY_DIR}/generated/${target}_tool_exe.cpp)
  if(NOT tool_path MATCHES "\\$<")
    hook_chain_check_tool_exe("${tool_path}" "${WIN32}")
    hook_chain_write_tool_exe(${file} "${tool_path}")
    target_sources(${target} PRIVATE ${file})
    return()
  endif()
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(file ${PROJECT_BINARY_DIR}/generated/$<CONFIG>/${target}_tool_exe.cpp)
  endif()
  set(value_file ${file}.path)
  file(GENERATE OUTPUT ${value_file} CONTENT "${tool_path}")
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -DVALUE_FILE=${value_file} -DOUTPUT=${file}
            -DWINDOWS=${WIN32} -DWINE=${hc_windows_for_wine}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteToolExe.cmake
    DEPENDS ${value_file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WriteToolExe.cmake
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ToolExePath.cmake
    COMMENT "Checking the tool path of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${file})
  string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*:[^>,:]+>" references "${tool_path}")
  foreach(reference IN LISTS references)
    string(REGEX REPLACE "^\\$<TARGET_[A-Z_]*:([^>,:]+)>$" "\\1" tool_target "${reference}")
    add_dependencies(${target} ${tool_target})
  endforeach()
endfunction()

# Wine, where a Windows program runs on this machine, sees its / as drive Z:.
set(hc_host_not_windows OFF)
if(NOT CMAKE_HOST_WIN32)
  set(hc_host_not_windows ON)
endif()

# A Windows build made here for another machine has no hux of its own it could run there: the
# hux built in this tree sits at a Z: path only wine knows. Such a build names its tool.
set(hc_windows_for_wine OFF)
if(WIN32 AND NOT CMAKE_HOST_WIN32 AND HOOK_CHAIN_WINE)
  set(hc_windows_for_wine ON)
endif()
if(HOOK_CHAIN_TOOL_EXE MATCHES "\\$<")
  set(HC_TOOL_EXE "${HOOK_CHAIN_TOOL_EXE}")
elseif(HOOK_CHAIN_TOOL_EXE)
  hook_chain_check_tool_exe("${HOOK_CHAIN_TOOL_EXE}" "${WIN32}")
  set(HC_TOOL_EXE "${HOOK_CHAIN_TOOL_EXE}")
elseif(WIN32 AND NOT CMAKE_HOST_WIN32 AND NOT hc_windows_for_wine)
  message(FATAL_ERROR
    "A Windows build for Windows machines must name the tool its cases run: configure with "
    "-DHOOK_CHAIN_TOOL_EXE=C:\\path\\to\\hux.exe (the path on the machine that runs hook_chain.exe), "
    "or use the windows preset (HOOK_CHAIN_WINE=ON) for a build that runs under wine here.")
else()
  hook_chain_program_path(HC_TOOL_EXE hux)
endif()
if(WIN32 AND NOT CMAKE_HOST_WIN32 AND NOT hc_windows_for_wine AND HOOK_CHAIN_BUILD_TESTS)
  message(FATAL_ERROR "The tests of a cross-compiled Windows build run only under wine: configure with "
                      "-DHOOK_CHAIN_BUILD_TESTS=OFF, or use the windows preset (HOOK_CHAIN_WINE=ON).")
endif()
if(HC_TOOL_EXE MATCHES "\\$<")
  message(STATUS "The cases run the tool at ${HC_TOOL_EXE}, checked when the build resolves it")
else()
  message(STATUS "The cases run the tool at ${HC_TOOL_EXE}")
endif()
