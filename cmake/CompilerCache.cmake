# Compiles go through ccache when it is installed, into the user's cache (ccache's own default
# place, outside the clone), so that a second tree, preset or clone compiles only what differs.
# The key holds no path of this clone: ccache makes paths under the source root relative
# (CCACHE_BASEDIR), and the debug information names the source root as "." (ccache hashes the
# build directory into objects that carry debug information, after that mapping). Absolute paths
# of the build are kept out of compile definitions for the same reason (tests/CMakeLists.txt).
option(HOOK_CHAIN_CCACHE "Compile hook_chain's own build through ccache when it is installed" ${PROJECT_IS_TOP_LEVEL})
if(HOOK_CHAIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(HOOK_CHAIN_CCACHE_PROGRAM ccache)
  if(HOOK_CHAIN_CCACHE_PROGRAM)
    set(hc_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${HOOK_CHAIN_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${hc_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${hc_launcher})
  else()
    message(STATUS "ccache not found: compiling without a compiler cache")
  endif()
endif()
# The objects name the source root as ".", with a compiler cache or without one, so that the
# same sources make the same objects in any clone (and the cache finds them).
if(PROJECT_IS_TOP_LEVEL)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.>")
endif()
