# Two entry points for a fresh machine: `make run` and `make test`. Both install what is missing
# (as root, from Debian's archive), build only what changed and are quick when nothing did.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 1800
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=

.PHONY: run test deps-native deps-all deps-format build-native build-asan build-tsan build-windows \
        test-native test-asan test-tsan test-windows test-examples test-fuzz test-format format wine-prefix \
        build-fuzz fuzz-smoke fuzz stress clean

# `run` is quiet while the build is good; a failed build shows its whole output, compiler errors
# included (Ninja prints them on standard output).
run: deps-native
	@test -f build/native/CMakeCache.txt || cmake --preset native >/dev/null
	@out=$$(cmake --build --preset native --target hook_chain hux -- -j $(JOBS) 2>&1) || { printf '%s\n' "$$out" >&2; exit 1; }
	./build/native/bin/hook_chain

# Each phase alone: `make test-format` (or native, asan, tsan, windows, examples, fuzz). `make test`
# runs them in turn and ends with one line per phase and its wall time.
PHASES := format native asan tsan windows examples fuzz
test: deps-all
	@cmake/timed-phases.sh $(MAKE) $(PHASES)

# The tree's C++ follows .clang-format, with the formatter Debian ships (its output differs
# between versions): `make format` rewrites the files, `make test` first checks them. Both need
# the formatter alone, so they install nothing else.
CLANG_FORMAT ?= clang-format-14
FORMATTED = $(shell git ls-files '*.cpp' '*.hpp' 2>/dev/null || find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print)

format: deps-format
	@command -v $(CLANG_FORMAT) >/dev/null || { echo "CLANG_FORMAT: $(CLANG_FORMAT) is not a program here" >&2; exit 1; }
	$(CLANG_FORMAT) -i $(FORMATTED)

test-format: deps-format
	@command -v $(CLANG_FORMAT) >/dev/null || { echo "CLANG_FORMAT: $(CLANG_FORMAT) is not a program here" >&2; exit 1; }
	@$(CLANG_FORMAT) --dry-run -Werror $(FORMATTED) || { echo "the files above differ from .clang-format; 'make format' rewrites them" >&2; exit 1; }

deps-native:
	@cmake/install-deps.sh native

deps-all:
	@cmake/install-deps.sh all

deps-format:
	@cmake/install-deps.sh format

build/%/CMakeCache.txt:
	cmake --preset $* >/dev/null

build-native build-asan build-tsan build-windows: build-%: build/%/CMakeCache.txt
	cmake --build --preset $* -- -j $(JOBS)

test-native test-asan test-tsan: test-%: build-%
	ctest --preset $* $(CTEST_FLAGS)

# The first wine start makes its prefix; doing it once up front keeps parallel tests apart.
wine-prefix:
	@test -d "$${WINEPREFIX:-$$HOME/.wine}/drive_c" || wineboot -i >/dev/null 2>&1 || true

# Under load, wine's process creation now and then fails with an internal error of its own
# (os error 1359, which real Windows does not give for it): a test whose output names it is run
# once more. Any other failure fails the phase, however it would go a second time.
test-windows: build-windows wine-prefix
	cmake/ctest-wine-retry.py --preset windows $(CTEST_FLAGS)

# hook_chain inside another project's build (examples/): the consumer from scratch, natively and
# under wine, with a passing and a failing tool; install, find_package and the packages.
test-examples: deps-all wine-prefix
	examples/check.sh build/examples native
	examples/check.sh build/examples windows

# libFuzzer targets (clang): a short run of each in `make test`, a long one with `make fuzz`.
FUZZ_SMOKE_SECONDS ?= 12
FUZZ_SECONDS ?= 300

build-fuzz: build/fuzz/CMakeCache.txt
	cmake --build --preset fuzz --target fuzz_targets -- -j $(JOBS)

# The targets run side by side, one per core; each for its full time.
fuzz-smoke: deps-all build-fuzz
	tests/fuzz/run_all.sh build/fuzz $(FUZZ_SMOKE_SECONDS) $(JOBS)

test-fuzz: fuzz-smoke

fuzz: deps-all build-fuzz
	tests/fuzz/run_all.sh build/fuzz $(FUZZ_SECONDS)

# hook_chain run whole 1,000 times with the default thread count and 1,000 times with 7 threads,
# as a program and inside one process; not part of `make test`.
STRESS_RUNS ?= 1000

stress: deps-native build-native
	tests/stress/stress.sh build/native $(STRESS_RUNS)

clean:
	rm -rf build
