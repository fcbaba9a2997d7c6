# SQLite compiled into the programs (the Windows build, and a static Linux build, for which
# Debian's static archive would bring in the dynamic loader for extensions we never load): the
# amalgamation is made once from Debian's own source package and kept (in the build tree unless
# HOOK_CHAIN_SQLITE_DIR names a place that outlives it, as the presets and examples/check.sh
# do). It is compiled once per compiler and flags into a static library kept beside it, which
# every tree with that compiler and those flags links, whatever its build type: SQLite is built
# with its own optimisation and without warnings in any case.
set(HOOK_CHAIN_SQLITE_DIR ${PROJECT_BINARY_DIR}/sqlite CACHE PATH
    "Where the Windows and static builds make and keep the SQLite amalgamation and its libraries")
set(HC_SQLITE_DIR ${HOOK_CHAIN_SQLITE_DIR})
file(MAKE_DIRECTORY ${HC_SQLITE_DIR})
# Trees configured side by side make each file once.
file(LOCK ${HC_SQLITE_DIR}/.lock GUARD FILE TIMEOUT 1800)
if(NOT EXISTS ${HC_SQLITE_DIR}/sqlite3.c OR NOT EXISTS ${HC_SQLITE_DIR}/sqlite3.h)
  message(STATUS "Making the SQLite amalgamation from Debian's sqlite3 source package")
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-sqlite-amalgamation.sh ${HC_SQLITE_DIR}
    RESULT_VARIABLE hc_sqlite_result)
  if(NOT hc_sqlite_result EQUAL 0)
    if(WIN32)
      message(FATAL_ERROR "Could not make the SQLite amalgamation (see the output above)")
    endif()
    message(FATAL_ERROR "Could not make the SQLite amalgamation (see the output above); "
                        "-DHOOK_CHAIN_STATIC=OFF links the system's SQLite instead")
  endif()
endif()

set(hc_sqlite_flags ${CMAKE_C_FLAGS} -O2 -w -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION)
separate_arguments(hc_sqlite_flags)
file(SHA256 ${HC_SQLITE_DIR}/sqlite3.c hc_sqlite_source_hash)
string(SHA256 hc_sqlite_key "${CMAKE_C_COMPILER};${CMAKE_C_COMPILER_VERSION};${CMAKE_C_COMPILER_TARGET};${hc_sqlite_flags};${hc_sqlite_source_hash}")
string(SUBSTRING ${hc_sqlite_key} 0 16 hc_sqlite_key)
set(hc_sqlite_lib ${HC_SQLITE_DIR}/lib-${hc_sqlite_key}/libhc_sqlite.a)
if(NOT EXISTS ${hc_sqlite_lib})
  message(STATUS "Compiling SQLite for ${CMAKE_C_COMPILER} into ${hc_sqlite_lib}")
  set(hc_part ${HC_SQLITE_DIR}/lib-${hc_sqlite_key}/part)
  file(REMOVE_RECURSE ${hc_part})
  file(MAKE_DIRECTORY ${hc_part})
  # From the directory of the amalgamation, so that ccache (when it is the launcher) keys it the
  # same for every tree and clone.
  execute_process(
    COMMAND ${CMAKE_C_COMPILER_LAUNCHER} ${CMAKE_C_COMPILER} ${hc_sqlite_flags} -c sqlite3.c -o lib-${hc_sqlite_key}/part/sqlite3.o
    WORKING_DIRECTORY ${HC_SQLITE_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_AR} qc ${hc_part}/libhc_sqlite.a ${hc_part}/sqlite3.o COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_RANLIB} ${hc_part}/libhc_sqlite.a COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${hc_part}/libhc_sqlite.a ${hc_sqlite_lib})
  file(REMOVE_RECURSE ${hc_part})
endif()
file(LOCK ${HC_SQLITE_DIR}/.lock RELEASE)

add_library(hc_sqlite STATIC IMPORTED GLOBAL)
set_target_properties(hc_sqlite PROPERTIES IMPORTED_LOCATION ${hc_sqlite_lib})
target_include_directories(hc_sqlite SYSTEM INTERFACE ${HC_SQLITE_DIR})
if(NOT WIN32)
  target_link_libraries(hc_sqlite INTERFACE Threads::Threads m)
endif()
