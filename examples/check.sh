#!/usr/bin/env bash
# The ways into hook_chain from another project's build:
#   - the example consumer (examples/consumer), configured from nothing: its cases as seven CTest
#     tests that pass, named in CTest's JUnit file; then with a tool whose deliver fails: exactly
#     that case's test fails;
#   - (natively) hook_chain installed into an empty prefix and taken by examples/installed,
#     configured from nothing, through find_package; and its .tar.gz, packed anew;
#   - (for Windows) the consumer under wine, and the .zip of a Windows build.
# The build trees stay in the work directory between runs and build only what changed (through
# ccache when it is installed): what is proven from nothing is the configuring, the install and
# the packages, not the compiling.
# Usage: examples/check.sh <work directory> native|windows
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
platform=${2:?native or windows}

cases=(full_hook_chain_deliver_check_idle hook_check_clears_idle_ready hook_check_drains_pending_message
       hook_check_no_messages_returns_empty hook_idle_leaves_messages_for_poll hook_idle_sets_idle_ready
       session_cache_populated_on_lookup)
# The SQLite amalgamation and its libraries (Windows and static builds): the presets' own, so that
# a compiler's library is compiled once for all the trees.
sqlite="$tree/build/sqlite"
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DHOOK_CHAIN_SQLITE_DIR=$sqlite")
exe=""
consumer_flags=()
# The consumer's own targets compile through ccache too, keyed as hook_chain's build keys them.
if ccache=$(command -v ccache); then
  launcher="cmake;-E;env;CCACHE_BASEDIR=$tree;$ccache"
  consumer_flags+=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
fi
ctest=(ctest)
if [ "$platform" = windows ]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  configure+=(--toolchain "$tree/cmake/mingw-w64.cmake")
  consumer_flags+=(-DHOOK_CHAIN_WINE=ON)  # its tests run here, under wine
  # wine's process creation fails now and then under load with an internal error of its own
  # (os error 1359): a test that fails so runs once more, as in `make test-windows`; no other.
  ctest=("$tree/cmake/ctest-wine-retry.py")
  exe=.exe
fi

fail() { echo "examples/check.sh ($platform): $*" >&2; exit 1; }

# quiet <command...>: runs it silently, but a failure shows its whole output (Ninja prints
# compiler errors on standard output) and the command.
quiet() {
  local out
  out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; fail "failed: $*"; }
}

# check_junit <file> <test name prefix> <failing case or "">: every case has its test, and only
# the named one failed.
check_junit() {
  python3 - "$@" "${cases[@]}" <<'PY'
import sys, xml.etree.ElementTree as ET
path, prefix, failing, cases = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tests = {t.get("name"): t for t in ET.parse(path).getroot().iter("testcase")}
expected = {prefix + c for c in cases}
if set(tests) != expected:
    sys.exit(f"{path}: tests {sorted(tests)}, expected {sorted(expected)}")
failed = sorted(n for n, t in tests.items() if t.get("status") != "run" or t.find("failure") is not None)
want = [prefix + failing] if failing else []
if failed != want:
    sys.exit(f"{path}: failed {failed}, expected {want}")
PY
}

# The consumer: its tool is a target; hook_chain follows it. Configured from nothing (--fresh: a
# new cache), as a project taking hook_chain in for the first time; its objects are reused.
consumer="$work/consumer-$platform"
quiet cmake --fresh -S "$here/consumer" -B "$consumer" "${configure[@]}" "${consumer_flags[@]}" "-DHOOK_CHAIN_SOURCE=$tree"
# Building hook_chain alone builds the tool it depends on: the tool is made to be missing first.
rm -f "$consumer/hux$exe"
cmake --build "$consumer" --target hook_chain >"$work/build.log"
[ -f "$consumer/hux$exe" ] || fail "building hook_chain did not build the tool target"
quiet cmake --build "$consumer"
"${ctest[@]}" --test-dir "$consumer" -j2 --output-junit "$consumer/junit.xml" >"$consumer/ctest.log" 2>&1 \
  || { cat "$consumer/ctest.log"; fail "the consumer's tests failed"; }
check_junit "$consumer/junit.xml" hook_chain. ""

# The same consumer with a tool whose deliver fails: the full chain case's test alone fails.
quiet cmake "$consumer" -DEXAMPLE_REFUSE_DELIVER=ON
quiet cmake --build "$consumer"
if "${ctest[@]}" --test-dir "$consumer" -j2 --output-junit "$consumer/junit-refused.xml" >"$consumer/ctest-refused.log" 2>&1; then
  cat "$consumer/ctest-refused.log"; fail "a tool whose deliver fails passed every test"
fi
check_junit "$consumer/junit-refused.xml" hook_chain. full_hook_chain_deliver_check_idle

# hook_chain built for a prefix, installed into it empty, packaged anew.
package="$work/package-$platform"
prefix="$work/prefix-$platform"
rm -rf "$prefix" "$package/packages"
if [ "$platform" = native ]; then
  tool="$prefix/bin/hux"
else
  tool='C:\Program Files\hook_chain\bin\hux.exe'
fi
quiet cmake -S "$tree" -B "$package" "${configure[@]}" -DHOOK_CHAIN_BUILD_TESTS=OFF \
  "-DHOOK_CHAIN_TOOL_EXE=$tool" "-DCMAKE_INSTALL_PREFIX=$prefix"
quiet cmake --build "$package"
quiet cmake --install "$package"
for file in "bin/hook_chain$exe" "bin/hux$exe" lib/cmake/hook_chain/hook_chain-config.cmake \
            lib/cmake/hook_chain/HookChainAddTests.cmake; do
  [ -f "$prefix/$file" ] || fail "cmake --install left no $file"
done
quiet cpack --config "$package/CPackConfig.cmake" -B "$package/packages"
if [ "$platform" = native ]; then
  archive="$package/packages/hook_chain-1.0.0-linux-x86_64.tar.gz"
  listing=$(tar -tzf "$archive")
else
  archive="$package/packages/hook_chain-1.0.0-windows-x86_64.zip"
  listing=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$archive")
fi
for file in "bin/hook_chain$exe" "bin/hux$exe" lib/cmake/hook_chain/hook_chain-config.cmake; do
  grep -qx "hook_chain-1.0.0-[a-z0-9_-]*/$file" <<<"$listing" || fail "$archive holds no $file"
done

# A project that finds the installed hook_chain and runs its cases through CTest; natively,
# where the prefix's own hux is the tool.
if [ "$platform" = native ]; then
  installed="$work/installed-$platform"
  rm -rf "$installed"  # from nothing: find_package meets the prefix for the first time
  quiet cmake -S "$here/installed" -B "$installed" -G Ninja "-DCMAKE_PREFIX_PATH=$prefix"
  ctest --test-dir "$installed" -j2 --output-junit "$installed/junit.xml" >"$installed/ctest.log" 2>&1 \
    || { cat "$installed/ctest.log"; fail "the installed hook_chain's tests failed"; }
  check_junit "$installed/junit.xml" installed. ""
fi
echo "examples/check.sh ($platform): consumer, failing tool, install and package: ok"
