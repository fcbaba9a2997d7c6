# The includes run one way: runner/ -> runner/cli/ -> runner/report/ -> case_api/ -> platform/,
# with the runner's shared words (runner/common/) below the command line. Each folder's files may
# include only the folders listed in its row (its own among them), and in runner/report/ only the
# form table's own source includes the form table: a writer takes its settings from the writer
# interface, never from the factory that makes it. A few files have a narrower row of their own.
# A platform header whose opening comment says it is private to platform/ is included only in
# platform/ and by the tests of its piece.
# Run as: cmake -DSOURCE=<source root> -P include_direction_test.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE)
  message(FATAL_ERROR "SOURCE: the source root to check")
endif()

# folder: the folders its files may include
set(rows
  "platform: platform"
  "case_api: case_api platform"
  "runner/report: runner/report case_api platform"
  "runner/common: runner/common case_api platform"
  "runner/cli: runner/cli runner/common runner/report case_api platform"
  "runner: runner runner/cli runner/common runner/report case_api platform")

# file: the folders it may include. The keeper and the failure blocks name the runner's failure
# and the environment, which are shared words, not the command line's settings table.
set(file_rows
  "runner/keep_failed.hpp: runner runner/common case_api platform"
  "runner/failure_block.hpp: runner runner/common case_api platform")

# The paths a source includes with quotes, in its order.
function(quoted_includes source out)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(paths "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
    list(APPEND paths "${path}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

set(wrong "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE ":? +" ";" parts "${row}")
  list(POP_FRONT parts folder)
  set(allowed ${parts})
  list(JOIN allowed ", " allowed_text)
  file(GLOB sources "${SOURCE}/${folder}/*.hpp" "${SOURCE}/${folder}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "${folder}/ has no sources: the table names a folder that is not there")
  endif()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE}" "${source}")
    quoted_includes("${source}" includes)
    foreach(included IN LISTS includes)
      get_filename_component(included_folder "${included}" DIRECTORY)
      if(NOT included_folder IN_LIST allowed)
        list(APPEND wrong "${name} includes ${included}: ${folder}/ may include only ${allowed_text}")
      endif()
      if(folder STREQUAL "runner/report" AND included STREQUAL "runner/report/report_forms.hpp"
         AND NOT name MATCHES "^runner/report/report_forms\\.(cpp|hpp)$")
        list(APPEND wrong "${name} includes the form table: a report file takes what it needs from report_writer.hpp")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(row IN LISTS file_rows)
  string(REGEX REPLACE ":? +" ";" parts "${row}")
  list(POP_FRONT parts name)
  list(JOIN parts ", " allowed_text)
  if(NOT EXISTS "${SOURCE}/${name}")
    message(FATAL_ERROR "${name}: the table names a file that is not there")
  endif()
  quoted_includes("${SOURCE}/${name}" includes)
  foreach(included IN LISTS includes)
    get_filename_component(included_folder "${included}" DIRECTORY)
    if(NOT included_folder IN_LIST parts)
      list(APPEND wrong "${name} includes ${included}: it may include only ${allowed_text}")
    endif()
  endforeach()
endforeach()

# The private headers, by their opening comment (which may wrap the words).
set(private "")
file(GLOB platform_headers "${SOURCE}/platform/*.hpp")
foreach(header IN LISTS platform_headers)
  file(STRINGS "${header}" opening REGEX "^//" LIMIT_COUNT 12)
  list(JOIN opening " " opening)
  string(REGEX REPLACE "[ \t]*//[ \t]*" " " opening "${opening}")
  if(opening MATCHES "Private to platform/")
    file(RELATIVE_PATH header_name "${SOURCE}" "${header}")
    list(APPEND private "${header_name}")
  endif()
endforeach()
if(NOT private)
  message(FATAL_ERROR "no platform header says it is private: the check would check nothing")
endif()
set(outside "")
foreach(folder IN ITEMS case_api runner driver fixture cases hux bench examples)
  file(GLOB_RECURSE found "${SOURCE}/${folder}/*.hpp" "${SOURCE}/${folder}/*.cpp")
  list(APPEND outside ${found})
endforeach()
file(GLOB top_sources "${SOURCE}/*.cpp" "${SOURCE}/*.hpp")
list(APPEND outside ${top_sources})
foreach(source IN LISTS outside)
  file(RELATIVE_PATH name "${SOURCE}" "${source}")
  quoted_includes("${source}" includes)
  foreach(included IN LISTS includes)
    if(included IN_LIST private)
      list(APPEND wrong "${name} includes ${included}, which is private to platform/")
    endif()
  endforeach()
endforeach()

if(wrong)
  list(JOIN wrong "\n" message)
  message(FATAL_ERROR "includes that run against the direction:\n${message}")
endif()
message(STATUS "every include runs one way")
