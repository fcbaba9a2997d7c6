#!/usr/bin/env bash
# Makes sqlite3.c and sqlite3.h in $1 from Debian's sqlite3 source package.
# Needs a deb-src entry (cmake/install-deps.sh adds one), dpkg-dev, tclsh and a native C compiler.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/build" "$out"
(cd "$work/src" && apt-get source --only-source sqlite3 >/dev/null 2>"$work/source.log") || {
  cat "$work/source.log" >&2
  echo "apt-get source sqlite3 failed: run 'make test' as root once, or add a deb-src entry" >&2
  exit 1
}
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
(cd "$work/build" && "$src/configure" >/dev/null && make sqlite3.c >/dev/null)
# The header last and each file renamed into place: the build takes both files being there as
# the amalgamation being whole.
for f in sqlite3.c sqlite3.h; do
  cp "$work/build/$f" "$out/.$f.part" && mv "$out/.$f.part" "$out/$f"
done
