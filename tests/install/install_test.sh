#!/usr/bin/env bash
# Installs the build into an empty folder and follows the README: compiles its
# example program with its lines and runs it against the installed virtual
# reader. Checks what else the install promises (programs, man pages,
# completion, documents).
#   usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A fenced block of the README (or of another document), found by the
# marker line before it.
readme_block() {
  awk -v mark="<!-- example: $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "${2:-$src/README.md}"
}

readme_block status.c > "$work/status.c"
readme_block build > "$work/build.sh"
[ -s "$work/status.c" ] && [ -s "$work/build.sh" ] || { echo "README example not found"; exit 1; }

prefix="$work/ktic"   # the README installs into $HOME/ktic

# The virtual reader that the example talks to comes from the install.
sed -i "s|cmake --install build|cmake --install '$build'|; s|/etc/ktic/reader.cfg|$work/reader.cfg|" "$work/build.sh"
cd "$work"
# Install only first (the first line), then start the installed virtual reader.
head -1 build.sh > install.sh
HOME="$work" bash -e install.sh >/dev/null
"$prefix/bin/ktic-sim" --link "$work/reader" --state "$work/reader.state" > "$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -L "$work/reader" ] && [ -s "$work/sim.out" ] && break; sleep 0.1; done
echo "P=$work/reader" > "$work/reader.cfg"

out=$(HOME="$work" bash -e build.sh)
echo "$out"
case "$out" in
  *"reader "*", card state 0"*) ;;
  *) echo "the example did not report the reader"; exit 1 ;;
esac

# What else the install holds.
for f in include/ktic.h bin/ktic bin/ktic-sim share/man/man1/ktic.1 share/man/man1/ktic-sim.1 \
         share/bash-completion/completions/ktic share/doc/ktic/call-text.md share/doc/ktic/config-file.md \
         share/doc/ktic/pcsc.md share/doc/ktic/virtual-reader.md share/doc/ktic/issuing.md \
         share/doc/ktic/reader-object.md share/doc/ktic/python.md; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib*/libktic.so.1 >/dev/null
"$prefix/bin/ktic" --device "$work/reader" ver

# The reader object's example builds against the install without a warning.
readme_block reader-object.c "$src/docs/reader-object.md" > "$work/reader_object.c"
[ -s "$work/reader_object.c" ] || { echo "docs/reader-object.md example not found"; exit 1; }
pcdir=$(dirname "$(ls "$prefix"/lib*/pkgconfig/ktic.pc | head -1)")
cc -Wall -Wextra -Werror "$work/reader_object.c" $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs ktic) \
  -o "$work/reader_object"
echo "install test passed"
