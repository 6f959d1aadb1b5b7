#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Installs the packages it
# needs first when it can (see scripts/deps.sh). Extra CMake arguments come
# from KTIC_CMAKE_ARGS (CI: -DKTIC_WERROR=ON), the build folder from BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need_packages "${KTIC_TEST_PACKAGES[@]}"

build=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -DKTIC_TESTS=ON ${KTIC_CMAKE_ARGS:-}
cmake --build "$build" -j"${JOBS:-2}"
ctest --test-dir "$build" -j6 --output-on-failure
