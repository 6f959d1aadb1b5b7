#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Installs the packages it
# needs first when it can (see scripts/deps.sh). Extra CMake arguments come
# from KTIC_CMAKE_ARGS (CI: -DKTIC_WERROR=ON), the build folder from BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages "${KTIC_TEST_PACKAGES[@]}"

build=${BUILD_DIR:-build}
# Tests and benchmarks on, whatever an earlier configuration of the folder said.
# shellcheck disable=SC2086
cmake -S . -B "$build" -DKTIC_TESTS=ON -DKTIC_BENCH=ON ${KTIC_CMAKE_ARGS:-}
cmake --build "$build" -j"${JOBS:-2}"
status=0
ctest --test-dir "$build" -j6 --output-on-failure || status=$?

# Why each skipped test was skipped (its GTEST_SKIP message), which ctest
# shows only with -V.
log="$build/Testing/Temporary/LastTest.log"
if [ -f "$log" ]; then
  reasons=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3 }
    /: Skipped$/ { getline why; printf "  %s: %s\n", name, why }' "$log")
  if [ -n "$reasons" ]; then
    echo "Skipped, and why:"
    echo "$reasons"
  fi
fi
exit "$status"
