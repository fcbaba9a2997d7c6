# SQLite compiled into the programs (the Windows build, and a static Linux build, for which
# Debian's static archive would bring in the dynamic loader for extensions we never load): the
# amalgamation is made once from Debian's own source package and cached (in the build tree unless
# HOOK_CHAIN_SQLITE_DIR names a place that outlives it), then compiled with the build's compiler.
set(HOOK_CHAIN_SQLITE_DIR ${PROJECT_BINARY_DIR}/sqlite CACHE PATH
    "Where the Windows and static builds make and keep the SQLite amalgamation")
set(HC_SQLITE_DIR ${HOOK_CHAIN_SQLITE_DIR})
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
add_library(hc_sqlite STATIC ${HC_SQLITE_DIR}/sqlite3.c)
target_include_directories(hc_sqlite SYSTEM PUBLIC ${HC_SQLITE_DIR})
target_compile_definitions(hc_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(hc_sqlite PRIVATE -w -O2)
if(NOT WIN32)
  target_link_libraries(hc_sqlite PUBLIC Threads::Threads m)
endif()
