#!/usr/bin/env bash
# Quick start: builds the tool and the virtual reader (nothing else),
# starts the virtual reader on a pseudo-terminal and drives it with the ktic
# tool, printing each step. Installs the packages it needs first when it can
# (see scripts/deps.sh).
# Run it twice: the reader's memory is kept in quickstart-state/ and the
# second run reads back what the first one wrote before it writes again.
set -euo pipefail
cd "$(dirname "$0")"

. scripts/deps.sh
need_packages "${KTIC_BUILD_PACKAGES[@]}"

# A build folder of its own: the test command's build/ keeps its tests and
# benchmarks whichever of the two runs first.
build=${QUICKSTART_BUILD_DIR:-build-quickstart}
echo "== building the tool and the virtual reader (cmake, $build/)"
# Tests and benchmarks are the test command's (run-tests.sh): not built here,
# so the quick start needs no test framework.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTIC_TESTS=OFF -DKTIC_BENCH=OFF >/dev/null
# The build's progress as it goes (a few minutes on two cores): cmake's
# percentage lines, on a terminal as one line that counts up; everything it
# said is kept in the build folder and shown when it fails.
show_progress() {
  if [ -t 1 ]; then
    awk '/^\[ *[0-9]+%\]/ { printf "\r\033[K%s", substr($0, 1, 100); fflush() } END { print "" }'
  else
    awk '/^\[ *[0-9]+%\]/ { print; fflush() }'
  fi
}
build_log="$build/quickstart-build.log"
set +e
cmake --build "$build" -j2 --target ktic_tool ktic-sim 2>&1 | tee "$build_log" | show_progress
built=${PIPESTATUS[0]}
set -e
if [ "$built" != 0 ]; then
  echo "the build failed; what it said is in $build_log:"
  tail -40 "$build_log"
  exit "$built"
fi

state_dir=quickstart-state
mkdir -p "$state_dir"
sim="$build/sim/ktic-sim"
ktic="$build/tools/ktic/ktic"
link="$state_dir/reader"

start_sim() {
  "$sim" --state "$state_dir/reader.state" --link "$link" > "$state_dir/sim.out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$link" ] && [ -s "$state_dir/sim.out" ] && break; sleep 0.1; done
  echo "== virtual reader started on $(head -1 "$state_dir/sim.out") (linked at $link)"
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap stop_sim EXIT

run() {
  echo "\$ ktic $*"
  "$ktic" --device "$link" "$@"
}

start_sim
run ver
run snr
run status
run --trace beep 20
echo "-- the reader's memory as an earlier run left it (a fresh reader reads FF):"
run eeprom read 0 16
stamp=$(date +%H%M%S | sed 's/../& /g')
run eeprom write 0 "CA FE ${stamp}01 02 03 04 05 06 07 08"
run --json eeprom read 0 16
run password read
run password change 112233
run password compare 112233
run counter set 100
run counter inc 5
run counter dec 3
run --json counter read
echo "-- a failing call: the library's code on standard error (-135: the counter would go below zero),"
echo "   exit status 1 (the reader or the library refused; ktic --help lists every status):"
run counter dec 1000 || echo "exit status $?"

echo "== restarting the virtual reader: what was written must read back"
before=$("$ktic" --device "$link" eeprom read 0 16)
stop_sim
start_sim
after=$("$ktic" --device "$link" eeprom read 0 16)
echo "before restart: $before"
echo "after restart:  $after"
if [ "$before" != "$after" ]; then echo "MISMATCH"; exit 1; fi
echo "== quick start done: the reader's memory survived the restart"
