# cmake/ctest-wine-retry.py over a small CTest project of fake tests, each failing the first time
# it runs (a count per test, reset before each row): one that fails on its own fails the run and
# is not run again; one whose output names wine's error 1359 runs once more, and only once.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch directory> -DPYTHON=<python3> -P ctest_wine_retry_test.cmake
cmake_minimum_required(VERSION 3.25)
set(dir ${WORK}/ctest_wine_retry)
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/project ${dir}/counts)

# fake_test.sh <name> <how>: counts its runs in counts/<name>; how it fails the first time:
# "own" (a failure of the test's own), "wine" (wine's error 1359), "wine-always" (every time).
file(WRITE ${dir}/fake_test.sh [=[
runs=$(cat "$COUNTS/$1" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" >"$COUNTS/$1"
case "$2:$runs" in
  own:1) echo "expected 2, got 3"; exit 1 ;;
  wine:1 | wine-always:*) echo "failed to spawn helper: internal error (os error 1359, kind Other)"; exit 1 ;;
esac
echo "passed"
]=])
file(WRITE ${dir}/project/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(fake NONE)
enable_testing()
foreach(test steady:pass flaky:own wine_fault:wine wine_fault_again:wine-always)
  string(REPLACE \":\" \";\" test \"\${test}\")
  list(GET test 0 name)
  list(GET test 1 how)
  add_test(NAME \${name} COMMAND sh ${dir}/fake_test.sh \${name} \${how})
  set_tests_properties(\${name} PROPERTIES ENVIRONMENT COUNTS=${dir}/counts)
endforeach()
add_test(NAME missing COMMAND ${dir}/no-such-program)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir}/project -B ${dir}/build RESULT_VARIABLE configured
                OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fake project did not configure")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/script_rows.cmake)
# One run of the script over the tests `regex` selects; `runs` lists name=count for each test
# that must have run so many times (0: never).
function(row name regex expect_success expected runs)
  file(REMOVE_RECURSE ${dir}/counts)
  file(MAKE_DIRECTORY ${dir}/counts)
  execute_process(
    COMMAND ${PYTHON} ${SOURCE}/cmake/ctest-wine-retry.py --test-dir ${dir}/build -R ${regex}
            --output-on-failure --output-junit ${dir}/junit.xml
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(counted_ok ON)
  foreach(pair IN LISTS runs)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 test)
    list(GET pair 1 want)
    set(got 0)
    if(EXISTS ${dir}/counts/${test})
      file(STRINGS ${dir}/counts/${test} got)
    endif()
    if(NOT got EQUAL want)
      set(counted_ok OFF)
      string(APPEND err "\n${test} ran ${got} times, expected ${want}")
    endif()
  endforeach()
  hc_judge_row("${name}" ${expect_success} ${counted_ok} "${result}" "${out}${err}" "${expected}")
endfunction()

row("a test that fails on its own fails the run" "^(steady|flaky)$" OFF
    "failed on their own, not run again: flaky" "steady=1;flaky=1")
row("wine's error runs the test once more" "^(steady|wine_fault)$" ON
    "wine's error 1359, run once more: wine_fault" "steady=1;wine_fault=2")
# The merged JUnit document gives the second run's result.
file(READ ${dir}/junit.xml junit)
string(REGEX MATCH "<testcase name=\"wine_fault\"[^>]*>" wine_case "${junit}")
hc_judge_row("the JUnit document has the second run" ON ON 0 "${wine_case}" "status=\"run\"")
row("wine's error twice fails the run" "^wine_fault_again$" OFF
    "wine's error 1359, run once more: wine_fault_again" "wine_fault_again=2")
row("wine's error beside a failure of its own fails, nothing run again" "^(wine_fault|flaky)$" OFF
    "failed on their own, not run again: flaky" "wine_fault=1;flaky=1")
row("a test that cannot start fails the run" "^(missing|steady)$" OFF
    "failed on their own, not run again: missing" "steady=1")
file(REMOVE_RECURSE ${dir})
hc_rows_done("retry rows")
