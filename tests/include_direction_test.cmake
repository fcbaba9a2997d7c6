# The includes run one way: runner/ -> runner/cli/ -> runner/report/ -> case_api/ -> platform/.
# Each folder's files may include only the folders listed in its row (its own among them), and in
# runner/report/ only the form table's own source includes the form table: a writer takes its
# settings from the writer interface, never from the factory that makes it.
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
  "runner/cli: runner/cli runner/report case_api platform"
  "runner: runner runner/cli runner/report case_api platform")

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
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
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

if(wrong)
  list(JOIN wrong "\n" message)
  message(FATAL_ERROR "includes that run against the direction:\n${message}")
endif()
message(STATUS "every include runs one way")
