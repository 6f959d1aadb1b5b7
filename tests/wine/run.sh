#!/usr/bin/env bash
# Runs the mingw-w64 build under wine: its unit tests, then the COM-port
# program against the virtual reader (a native ktic-sim on a pty that wine
# sees as COM7). Uses a throw-away wine prefix inside the mingw build tree.
#   usage: tests/wine/run.sh NATIVE_BUILD_DIR MINGW_BUILD_DIR
set -euo pipefail
native=$(realpath "$1")
mingw=$(realpath "$2")
data=$(realpath "$(dirname "$0")/../data")

export WINEPREFIX="$mingw/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
timeout 120 wine wineboot -i >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX/dosdevices"

work="$mingw/wine-run"
rm -rf "$work" && mkdir -p "$work/testdata"
cp "$data/des-kat.txt" "$work/testdata/"

"$native/sim/ktic-sim" --link "$work/reader" --state "$work/reader.state" > "$work/sim.out" 2>&1 &
sim=$!
cleanup() { kill "$sim" 2>/dev/null || true; wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pts=$(head -1 "$work/sim.out")
ln -sfn "$pts" "$WINEPREFIX/dosdevices/com7"
echo "== virtual reader on $pts, COM7 under wine"

cd "$work"
echo "== unit tests (frames, error codes, DES) under wine"
timeout 300 wine "$mingw/tests/wine/tests_mingw.exe"
echo "== reader services through COM7 under wine"
timeout 300 wine "$mingw/tests/wine/wine_smoke.exe" 6
