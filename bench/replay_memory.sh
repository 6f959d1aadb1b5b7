#!/usr/bin/env bash
# The memory a replay takes on a file built to be as large as the replay's
# bounds allow: as many statements as a file may hold, blocks of the largest
# size whose data add up to the most a file may produce, made of nested
# repetitions of includes of the largest file an include may read, and
# repetitions of nothing with huge counts. Prints the tool's maximum
# resident set (from /usr/bin/time -v) and fails above 64 MiB.
#
#   bench/replay_memory.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
ktic=$(realpath -m "$build/tools/ktic/ktic")
sim=$build/sim/ktic-sim
for f in "$ktic" "$sim" /usr/bin/time; do
  [ -x "$f" ] || { echo "replay_memory: $f is missing (build ktic_tool and ktic-sim)" >&2; exit 2; }
done
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The largest file an include may read (16 MiB).
head -c $((16 << 20)) /dev/zero | tr '\0' 'Z' > "$work/inc.bin"
# 32 blocks of 1 MiB (the most one block may produce) from different parts
# of it: 32 MiB, the most a file's blocks may produce together. Then small
# statements up to the most a file may hold (100000).
{
  for i in $(seq 0 31); do
    printf 'swr_24c01a(icdev,0,1,*);\n{((<inc.bin>[%d][65536])*4)*4, ()*9999999999, (()*7)*4294967295};\n' $((i * 65536))
  done
  for _ in $(seq 33 100000); do printf 'chk_24c01a(icdev);\n'; done
} > "$work/big.dst"

"$sim" --card 24c01a --link "$work/reader" > /dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/reader" ] && break; sleep 0.1; done

cd "$work"
/usr/bin/time -v "$ktic" --device "$work/reader" replay big.dst > out.txt 2> time.txt || {
  cat out.txt time.txt >&2
  exit 1
}
kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' time.txt)
echo "replay of $(wc -c < big.dst) bytes, 100000 statements, 32 MiB of data: max RSS ${kib} KiB, ${secs} elapsed"
[ "$kib" -lt $((64 * 1024)) ] || { echo "replay_memory: over 64 MiB" >&2; exit 1; }
