#!/usr/bin/env bash
# Runs the phases of `make test` one after another (`make test-<phase>`) and ends with one line
# per phase and its wall time, also when a phase fails (the run stops there, as make would).
# Usage: timed-phases.sh <make> <phase>...
set -uo pipefail
make=$1
shift
lines=()
status=0
start_all=$(date +%s)
for phase in "$@"; do
  start=$(date +%s)
  "$make" --no-print-directory "test-$phase"
  status=$?
  seconds=$(($(date +%s) - start))
  outcome=ok
  [ $status -eq 0 ] || outcome="FAILED (status $status)"
  lines+=("$(printf '%-9s %3d min %02d s  %s' "$phase" $((seconds / 60)) $((seconds % 60)) "$outcome")")
  [ $status -eq 0 ] || break
done
seconds=$(($(date +%s) - start_all))
echo
echo "make test: time per phase (load average now: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown))"
printf '%s\n' "${lines[@]}"
printf '%-9s %3d min %02d s\n' total $((seconds / 60)) $((seconds % 60))
exit $status
