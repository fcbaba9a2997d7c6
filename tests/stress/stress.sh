#!/bin/bash
# make stress: hook_chain run whole RUNS times in a row with the default thread count, then RUNS
# times with --test-threads 7, each run bounded by `timeout`, with a temporary directory of its
# own that must stay empty; then the same runs inside one process (stress_in_process), which
# also checks that no run leaves a descriptor or a thread behind. Runs short of descriptors or
# memory (ulimit) may fail cases, but never leave a home behind without a line naming it.
# Usage: tests/stress/stress.sh BUILD_DIR [RUNS]
set -uo pipefail
build=${1:?usage: stress.sh BUILD_DIR [RUNS]}
runs=${2:-1000}
bound=60
program=$build/bin/hook_chain
in_process=$build/bin/stress_in_process
for p in "$program" "$in_process"; do
  [ -x "$p" ] || { echo "stress: $p is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/hook_chain-stress.XXXXXX")
trap 'rm -rf "$work"' EXIT
temp=$work/temp
mkdir "$temp"
shopt -s nullglob dotglob
problems=0

# runs_of LABEL ARGS...: RUNS runs of the program; counts each kind of failure.
runs_of() {
  local label=$1; shift
  local failed=0 hung=0 leftover=0 cases=0
  for ((i = 1; i <= runs; i++)); do
    TMPDIR=$temp timeout -k 5 "$bound" "$program" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
      hung=$((hung + 1)); echo "stress: $label run $i did not end within ${bound} s" >&2
    elif [ $status -ne 0 ] || ! grep -q '^test result: ok\. 7 passed; 0 failed;' "$work/out"; then
      failed=$((failed + 1)); echo "stress: $label run $i ended with status $status" >&2
      cat "$work/out" "$work/err" >&2
    else
      cases=$((cases + 7))
    fi
    local left=("$temp"/*)
    if [ ${#left[@]} -gt 0 ]; then
      leftover=$((leftover + ${#left[@]})); echo "stress: $label run $i left ${left[*]}" >&2
      rm -rf "${left[@]}"
    fi
  done
  echo "stress: $label: $runs runs, $cases cases passed, $failed failed runs, $hung hung, $leftover leftover entries"
  problems=$((problems + failed + hung + leftover))
}

runs_of "default threads"
runs_of "--test-threads 7" --test-threads 7

# exhaustion_of LABEL LIMIT ARGS...: up to 15 runs under `ulimit LIMIT`. Cases may fail for
# want of descriptors or memory, but a home may stay behind only if standard error names it,
# and the run ends with 0, or with 101 and a word on standard error: never an abort (134) or
# another signal.
exhaustion_of() {
  local label=$1 limit=$2; shift 2
  local count=$((runs < 15 ? runs : 15)) hung=0 said=0 unsaid=0 aborted=0
  for ((i = 1; i <= count; i++)); do
    # shellcheck disable=SC2086 # the limit is an option and its value
    (ulimit $limit && TMPDIR=$temp exec timeout -k 5 "$bound" "$program" "$@") >"$work/out" 2>"$work/err"
    local status=$?
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
      hung=$((hung + 1)); echo "stress: $label run $i did not end within ${bound} s" >&2
    elif [ $status -ne 0 ] && { [ $status -ne 101 ] || [ ! -s "$work/err" ]; }; then
      aborted=$((aborted + 1)); echo "stress: $label run $i ended with status $status: $(head -c 300 "$work/err")" >&2
    fi
    for entry in "$temp"/*; do
      if grep -qF "temporary directory $entry could not be removed" "$work/err"; then
        said=$((said + 1))
      else
        unsaid=$((unsaid + 1)); echo "stress: $label run $i left $entry without saying so" >&2
      fi
      rm -rf "$entry"
    done
  done
  echo "stress: $label: $count runs, $hung hung, $aborted aborted, $said homes left and named, $unsaid left unnamed"
  problems=$((problems + hung + aborted + unsaid))
}

exhaustion_of "ulimit -n 24, 7 threads" "-n 24" --test-threads 7
exhaustion_of "ulimit -n 7, 1 thread" "-n 7" --test-threads 1
exhaustion_of "ulimit -v 24000" "-v 24000"
# So little that the threads of the run, the interruption's among them, cannot start.
exhaustion_of "ulimit -v 12000" "-v 12000"
exhaustion_of "ulimit -v 8000" "-v 8000"
exhaustion_of "ulimit -v 4000" "-v 4000"

for args in "" "--test-threads 7"; do
  # shellcheck disable=SC2086 # the arguments are meant to split
  TMPDIR=$temp "$in_process" "$runs" $args >/dev/null 2>"$work/err"
  status=$?
  grep '^stress:' "$work/err"
  [ $status -eq 0 ] || { problems=$((problems + 1)); cat "$work/err" >&2; }
done

[ $problems -eq 0 ] && echo "stress: passed" || { echo "stress: FAILED" >&2; exit 1; }
