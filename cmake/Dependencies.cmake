# Every dependency comes from Debian's archive; nothing is downloaded while building.
find_package(Threads REQUIRED)

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(hc_json INTERFACE)
target_include_directories(hc_json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})
if(WIN32)
  # Only the nlohmann directory: the rest of /usr/include belongs to the host.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/nlohmann_include)
  file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${PROJECT_BINARY_DIR}/nlohmann_include/nlohmann SYMBOLIC)
  set_target_properties(hc_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "")
  target_include_directories(hc_json SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/nlohmann_include)
endif()

if(WIN32 OR HOOK_CHAIN_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/SqliteAmalgamation.cmake)
else()
  find_package(SQLite3 REQUIRED)
  add_library(hc_sqlite INTERFACE)
  target_link_libraries(hc_sqlite INTERFACE SQLite::SQLite3)
endif()

if(HOOK_CHAIN_BUILD_TESTS)
  if(WIN32)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
