#!/usr/bin/env bash
# Installs from Debian's archive whatever the chosen builds need and this machine lacks.
# Usage: install-deps.sh native|all|format. Without root it prints what to run instead.
# `format` is the formatter alone: formatting needs no compiler and no SQLite source.
set -euo pipefail
what=${1:-native}

format=(clang-format-14)
native=(g++ cmake ninja-build pkg-config libsqlite3-dev nlohmann-json3-dev googletest libgtest-dev dpkg-dev tcl ccache)
all=("${native[@]}" g++-mingw-w64-x86-64-posix wine wine64
     clang libclang-rt-14-dev "${format[@]}" libbenchmark-dev libxml2-utils libxml2-dev python3)
case $what in
  all) wanted=("${all[@]}") ;;
  format) wanted=("${format[@]}") ;;
  *) wanted=("${native[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The static and Windows builds make SQLite from Debian's source package, which needs a deb-src
# entry. It is made from the machine's own apt source, so the tree never names a host.
need_src=no
if [ "$what" != format ] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_src=yes
fi

[ ${#missing[@]} -eq 0 ] && [ $need_src = no ] && exit 0

if [ "$(id -u)" != 0 ]; then
  [ ${#missing[@]} -gt 0 ] && echo "missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  [ $need_src = yes ] && echo "the static and Windows builds need a deb-src entry for 'apt-get source sqlite3'" >&2
  # With the packages there, one way needs neither root nor a source package: the system's
  # SQLite, linked dynamically.
  if [ "$what" = native ] && [ ${#missing[@]} -eq 0 ]; then
    echo "without root: cmake -S . -B build/plain -G Ninja -DHOOK_CHAIN_STATIC=OFF &&" \
      "cmake --build build/plain --target hook_chain hux && ./build/plain/bin/hook_chain" >&2
  fi
  exit 1
fi

if [ $need_src = yes ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/hook-chain-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/hook-chain-src.list
  fi
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[ ${#missing[@]} -gt 0 ] && apt-get install -y -qq --no-install-recommends "${missing[@]}"
exit 0
