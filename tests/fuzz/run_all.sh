#!/bin/bash
# Runs every libFuzzer target of a fuzz build for SECONDS each, keeping each one's corpus in the
# build tree and using its dictionary when it has one; up to JOBS targets at a time (default 1),
# since each one uses a single core. Fails when a target fails, after the others have run.
# Usage: tests/fuzz/run_all.sh BUILD_DIR SECONDS [JOBS]
set -euo pipefail
build=${1:?usage: run_all.sh BUILD_DIR SECONDS [JOBS]}
seconds=${2:?usage: run_all.sh BUILD_DIR SECONDS [JOBS]}
jobs=${3:-1}
# libFuzzer reads a time that is not a number as 0, which is no limit at all.
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "run_all.sh: SECONDS must be a positive whole number: '$seconds'" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run_all.sh: JOBS must be a positive whole number: '$jobs'" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
shopt -s nullglob
targets=("$bin"/*_fuzz)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $bin" >&2; exit 1; }

# fuzz_one <target>: its run, then its summary line or, when it failed, the end of its log.
fuzz_one() {
  local target=$1 name corpus
  name=$(basename "$target" _fuzz)
  corpus=$build/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  local dict=()
  [ -f "$source_dir/$name.dict" ] && dict=(-dict="$source_dir/$name.dict")
  # Inputs that fail are kept in the build tree, not in the caller's directory.
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/tests/fuzz/$name-" \
      "${dict[@]}" "$corpus" 2>"$build/tests/fuzz/$name.log"; then
    tail -40 "$build/tests/fuzz/$name.log" >&2
    echo "fuzz target $name failed; log: $build/tests/fuzz/$name.log" >&2
    return 1
  fi
  echo "fuzzed $name for $seconds s: $(grep -E '^stat::number_of_executed_units|^Done' "$build/tests/fuzz/$name.log" | tail -1)"
}

failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  echo "fuzzing $(basename "$target" _fuzz) for $seconds s"
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
