#!/bin/bash
# Builds what the comparison needs (Release, in build/bench) and prints one table: full runs
# against a plain shell script, the harness's overhead over the bare tool runs, output
# collection against its floor and a shell pipe, the runner's per-case cost against bare threads,
# and a series of repetitions against as many processes in a shell loop.
# Usage: bench/compare.sh [repeat]   RUNS=21 (timed runs per figure), BUILD_DIR=build/bench,
#                                    REPEATS=1000 (repetitions of the series figure)
# With `repeat`, only the series rows are measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
runs=${RUNS:-21}
heavy_runs=${HEAVY_RUNS:-5}  # for the 1 GiB and the 10,000-case figures
repeats=${REPEATS:-1000}
only=${1:-}
jobs=${JOBS:-2}

missing=()
for tool in cmake ninja sqlite3 /usr/bin/time python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]}; on Debian: apt-get install cmake ninja-build sqlite3 time python3 libbenchmark-dev" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOOK_CHAIN_BUILD_BENCH=ON \
  -DHOOK_CHAIN_SQLITE_DIR="$root/build/sqlite" >/dev/null
targets=(hook_chain hux)
[ "$only" = repeat ] || targets+=(helper_tool hook_chain_bench)
cmake --build "$build" --target "${targets[@]}" -- -j "$jobs" >/dev/null
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/hook_chain-compare.XXXXXX")
# Case homes on tmpfs, where none of SQLite's disk syncs costs anything.
shm=$(mktemp -d /dev/shm/hook_chain-compare.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT

# Microseconds of one run of the command, into $elapsed; any failure stops the comparison.
elapsed=0
time_one() {
  local start=${EPOCHREALTIME/./}
  if ! "$@" >/dev/null 2>"$work/stderr"; then
    echo "failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  elapsed=$(( ${EPOCHREALTIME/./} - start ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

flood() { "$bin/helper_tool" flood 512 2>&1 | cat >/dev/null; }
gbench() {
  local out=$1 repetitions=$2 filter=$3
  shift 3
  "$bin/hook_chain_bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" "$@" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# HOOK_CHAIN_REPEAT: one series of $repeats repetitions of the seven cases against the same
# number of processes in a shell loop, one run each (the figure is long); and the series' peak
# RSS after 10 and after $repeats repetitions, which should be the same.
repeat_rows() {
  time_one "$bin/hook_chain" -q  # warm
  time_one /usr/bin/time -f '%M' -o "$work/peak_series" env HOOK_CHAIN_REPEAT="$repeats" "$bin/hook_chain" -q
  local series_us=$elapsed
  time_one bash -c 'for ((i = 0; i < $1; i++)); do "$0" -q >/dev/null || exit 1; done' "$bin/hook_chain" "$repeats"
  local loop_us=$elapsed
  /usr/bin/time -f '%M' -o "$work/peak_10" env HOOK_CHAIN_REPEAT=10 "$bin/hook_chain" -q >/dev/null
  python3 - "$work" "$repeats" "$series_us" "$loop_us" "$(cat "$work/peak_10")" "$(cat "$work/peak_series")" <<'EOF'
import sys
work, n, series_us, loop_us, peak_10, peak_n = sys.argv[1:]
series_s, loop_s = int(series_us) / 1e6, int(loop_us) / 1e6
with open(f"{work}/rows.tsv", "a") as rows:
    ratio = series_s / loop_s
    rows.write("\t".join((f"HOOK_CHAIN_REPEAT={int(n):,} of the seven cases vs {int(n):,} processes in a shell loop",
                          f"{series_s:.1f} s", f"{loop_s:.1f} s", f"{ratio:.2f}", "-", "-")) + "\n")
    ratio = int(peak_n) / int(peak_10)
    rows.write("\t".join((f"Peak RSS of a series: {int(n):,} repetitions vs 10", f"{int(peak_n) / 1024:.1f} MiB",
                          f"{int(peak_10) / 1024:.1f} MiB", f"{ratio:.2f}", "<= 1.10",
                          "yes" if ratio <= 1.10 else "**no**")) + "\n")
EOF
}

# Prints the rows gathered in rows.tsv as one table.
print_table() {
  python3 - "$work/rows.tsv" <<'EOF'
import sys
rows = [tuple(line.rstrip("\n").split("\t")) for line in open(sys.argv[1])]
header = ("measure", "hook_chain", "baseline", "ratio", "target", "met")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
def line(cells):
    return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
EOF
}

if [ "$only" = repeat ]; then
  repeat_rows
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) logical processors, $(uname -sr)"
  echo "Load average before/after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg); one run each"
  echo
  print_table
  exit 0
fi

# Warm the page cache and the tool once, then alternate the two sides so that a change of load
# on the machine falls on both.
time_one "$bin/hook_chain"; time_one "$root/bench/plain_run.sh" "$bin/hux"
full=(); plain=(); serial=(); serial_shm=()
for ((i = 0; i < runs; i++)); do
  time_one "$bin/hook_chain"; full+=("$elapsed")
  time_one "$root/bench/plain_run.sh" "$bin/hux"; plain+=("$elapsed")
  time_one "$bin/hook_chain" --test-threads 1; serial+=("$elapsed")
  TMPDIR=$shm time_one "$bin/hook_chain" --test-threads 1; serial_shm+=("$elapsed")
done
gbench "$work/nine.json" "$runs" '^BM_NineToolRunsDirectly/'
TMPDIR=$shm gbench "$work/nine_shm.json" "$runs" '^BM_NineToolRunsDirectly/'

pipe=()
for ((i = 0; i < heavy_runs; i++)); do time_one flood; pipe+=("$elapsed"); done
# Interleaved, so that a change of load falls on the collection and its floor alike.
gbench "$work/collect.json" "$heavy_runs" '^BM_Collect(Output|Floor)/' --benchmark_enable_random_interleaving=true
gbench "$work/small.json" "$runs" '^BM_CollectSmall$'
/usr/bin/time -f '%M' -o "$work/peak_kib" "$bin/hook_chain_bench" \
  --benchmark_filter='^BM_CollectOutput/' --benchmark_repetitions=1 >/dev/null 2>&1

gbench "$work/scale.json" "$heavy_runs" '^BM_(RunLoop|BareThreadPerCase)/'
repeat_rows
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) logical processors, $(uname -sr)"
echo "Load average before/after: $load_before / $load_after; medians of $runs runs ($heavy_runs for 1 GiB and the runner)"
echo
python3 - "$work" "$(median "${full[@]}")" "$(median "${plain[@]}")" "$(median "${serial[@]}")" \
  "$(median "${serial_shm[@]}")" "$(median "${pipe[@]}")" "$(cat "$work/peak_kib")" "$(nproc)" <<'EOF'
import json, sys

work, full_us, plain_us, serial_us, serial_shm_us, pipe_us, peak_kib, cpus = sys.argv[1:]
full_ms, plain_ms, serial_ms = int(full_us) / 1e3, int(plain_us) / 1e3, int(serial_us) / 1e3
serial_shm_ms = int(serial_shm_us) / 1e3

def medians(name):
    found = {}
    for b in json.load(open(f"{work}/{name}.json"))["benchmarks"]:
        # One repetition reports the run itself, more report their aggregates.
        if b.get("aggregate_name", "median") == "median":
            found[b["run_name"]] = b
    return found

def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

rows = []
def row(what, ours, base, ratio, target, met):
    # met is None for a row that has no target: it shows a figure, or how far one is from its floor.
    shown = "-" if met is None else ("yes" if met else "**no**")
    rows.append((what, ours, base, "-" if ratio is None else f"{ratio:.2f}", target, shown))

ratio = full_ms / plain_ms
row(f"Full run, default threads ({cpus}), vs bench/plain_run.sh", f"{full_ms:.1f} ms", f"{plain_ms:.1f} ms",
    ratio, "<= 0.25", ratio <= 0.25)

nine = medians("nine")["BM_NineToolRunsDirectly/manual_time"]
nine_ms = ms(nine)
# The floor of a full run: the chain case's three runs follow one another; the other six spread
# over the processors beside them.
floor_ms = max(nine["chain_ms"], nine_ms / int(cpus))
row(f"Full run vs its floor: chain's three runs or the nine over {cpus} processors", f"{full_ms:.1f} ms",
    f"{floor_ms:.1f} ms", full_ms / floor_ms, "-", None)

ratio = serial_ms / nine_ms
row("Harness overhead: --test-threads 1 vs the nine tool runs alone", f"{serial_ms:.1f} ms",
    f"{nine_ms:.1f} ms", ratio, "<= 1.10", ratio <= 1.10)
nine_shm_ms = ms(medians("nine_shm")["BM_NineToolRunsDirectly/manual_time"])
ratio = serial_shm_ms / nine_shm_ms
row("The same, homes on tmpfs (no disk syncs)", f"{serial_shm_ms:.1f} ms", f"{nine_shm_ms:.1f} ms",
    ratio, "<= 1.05", ratio <= 1.05)

gib = 1 << 30
collect = medians("collect")
collect_s = ms(collect["BM_CollectOutput/512/iterations:1"]) / 1e3
collect_floor_s = ms(collect["BM_CollectFloor/512/iterations:1"]) / 1e3
ratio = collect_s / collect_floor_s
row("Collecting 1 GiB (half per stream): run_tool vs draining into fresh buffers of the final size",
    f"{collect_s * 1e3:.0f} ms", f"{collect_floor_s * 1e3:.0f} ms", ratio, "<= 1.25", ratio <= 1.25)
pipe_s = int(pipe_us) / 1e6
row("The same vs a shell pipe to /dev/null, which keeps nothing", f"{gib / collect_s / 2**20:.0f} MiB/s",
    f"{gib / pipe_s / 2**20:.0f} MiB/s", (gib / collect_s) / (gib / pipe_s), "-", None)
small = medians("small")["BM_CollectSmall"]
row("A 200-byte output: one run_tool of the helper, wall (CPU)",
    f"{ms(small) * 1e3:.0f} us ({small['cpu_time'] * ms(small) / small['real_time'] * 1e3:.0f} us)", "-", None, "-", None)

peak_mib = int(peak_kib) / 1024
limit_mib = 1.1 * 1024 + 16
ratio = peak_mib / limit_mib
row("Peak RSS collecting 1 GiB vs 1.1 x 1 GiB + 16 MiB", f"{peak_mib:.0f} MiB", f"{limit_mib:.0f} MiB",
    ratio, "<= 1.00", ratio <= 1.0)

scale = medians("scale")
per_case = {}
for n in (100, 1000, 10000):
    loop = scale[f"BM_RunLoop/{n}/real_time"]["per_case"] * 1e6
    bare = scale[f"BM_BareThreadPerCase/{n}/real_time"]["per_case"] * 1e6
    per_case[n] = loop
    ratio = loop / bare
    row(f"Runner, {n:,} cases: run_loop per case vs a thread per case", f"{loop:.1f} us", f"{bare:.1f} us",
        ratio, "<= 2.00", ratio <= 2.0)
ratio = per_case[10000] / per_case[100]
row("Runner linearity: per-case cost at 10,000 vs at 100 cases", f"{per_case[10000]:.1f} us",
    f"{per_case[100]:.1f} us", ratio, "<= 1.50", ratio <= 1.5)

# The series rows are in the file already: these go before them.
series_rows = open(f"{work}/rows.tsv").read()
with open(f"{work}/rows.tsv", "w") as out:
    for r in rows:
        out.write("\t".join(r) + "\n")
    out.write(series_rows)
EOF
print_table
