# The rows of a script test (cmake -P): each row says whether it went as wanted, and the script
# ends by failing when any did not. The count lives in a global property, so that row functions
# need not hand it up through their scopes.

# A row that went wrong is named with its exit code, what it wanted and what came instead.
function(hc_row_outcome name ok result expected got)
  if(ok)
    message(STATUS "ok: ${name}")
  else()
    message(SEND_ERROR "${name}: exit ${result}, expected '${expected}' in:\n${got}")
    set_property(GLOBAL APPEND PROPERTY hc_rows_gone_wrong "${name}")
  endif()
endfunction()

# Judges one run of a row: it went as wanted when its exit code says success exactly when
# `expect_success` does and `expected` appears in `text`, whitespace runs counting as one space
# in both. `also_ok` (ON or OFF) is what else the row demands.
function(hc_judge_row name expect_success also_ok result text expected)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat_text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " flat_expected "${expected}")
  string(FIND "${flat_text}" "${flat_expected}" at)
  set(ok ${also_ok})
  if(expect_success AND NOT result EQUAL 0 OR NOT expect_success AND result EQUAL 0 OR at EQUAL -1)
    set(ok OFF)
  endif()
  hc_row_outcome("${name}" ${ok} "${result}" "${expected}" "${text}")
endfunction()

# Stops the script when a row went wrong: "{count} {rows} went wrong".
function(hc_rows_done rows)
  get_property(gone_wrong GLOBAL PROPERTY hc_rows_gone_wrong)
  list(LENGTH gone_wrong count)
  if(count GREATER 0)
    message(FATAL_ERROR "${count} ${rows} went wrong")
  endif()
endfunction()
