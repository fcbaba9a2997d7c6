# Two entry points for a fresh machine: `make run` and `make test`. Both install what is missing
# (as root, from Debian's archive), build only what changed and are quick when nothing did.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 1800
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=

.PHONY: run test deps-native deps-all build-native build-asan build-tsan build-windows \
        test-native test-asan test-tsan test-windows wine-prefix fuzz stress clean

run: deps-native
	@test -f build/native/CMakeCache.txt || cmake --preset native >/dev/null
	@cmake --build --preset native --target hook_chain hux -- -j $(JOBS) >/dev/null
	./build/native/bin/hook_chain

test: deps-all test-native test-asan test-tsan test-windows

deps-native:
	@cmake/install-deps.sh native

deps-all:
	@cmake/install-deps.sh all

build/%/CMakeCache.txt:
	cmake --preset $* >/dev/null

build-native build-asan build-tsan build-windows: build-%: build/%/CMakeCache.txt
	cmake --build --preset $* -- -j $(JOBS)

test-native test-asan test-tsan: test-%: build-%
	ctest --preset $* $(CTEST_FLAGS)

# The first wine start makes its prefix; doing it once up front keeps parallel tests apart.
wine-prefix:
	@test -d "$${WINEPREFIX:-$$HOME/.wine}/drive_c" || wineboot -i >/dev/null 2>&1 || true

test-windows: build-windows wine-prefix
	ctest --preset windows $(CTEST_FLAGS)

clean:
	rm -rf build
