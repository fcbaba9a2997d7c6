#!/bin/bash
# Runs every libFuzzer target of a fuzz build for SECONDS each, keeping each one's corpus in the
# build tree and using its dictionary when it has one. Stops at the first target that fails.
# Usage: tests/fuzz/run_all.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:?usage: run_all.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run_all.sh BUILD_DIR SECONDS}
source_dir=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
shopt -s nullglob
targets=("$bin"/*_fuzz)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $bin" >&2; exit 1; }
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  corpus=$build/tests/fuzz/corpus/$name
  mkdir -p "$corpus"
  dict=()
  [ -f "$source_dir/$name.dict" ] && dict=(-dict="$source_dir/$name.dict")
  echo "fuzzing $name for $seconds s"
  # Inputs that fail are kept in the build tree, not in the caller's directory.
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/tests/fuzz/$name-" \
    "${dict[@]}" "$corpus" 2>"$build/tests/fuzz/$name.log" ||
    { tail -40 "$build/tests/fuzz/$name.log" >&2; echo "fuzz target $name failed; log: $build/tests/fuzz/$name.log" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$build/tests/fuzz/$name.log" | tail -1
done
