#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds,
# each from its checked-in seed corpus (new inputs go to a scratch folder).
#   usage: fuzz/run.sh BUILD_DIR SECONDS      e.g. fuzz/run.sh build-fuzz 600
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for exe in "$build"/fuzz/fuzz_*; do
  name=$(basename "$exe" | sed 's/^fuzz_//')
  mkdir -p "$scratch/$name"
  seeds="$here/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  echo "== fuzz_$name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -print_final_stats=1 "$scratch/$name" $seeds 2>&1 |
    grep -E '^(Done|stat::number_of_executed_units|==[0-9]+==|SUMMARY)' || true
  # A finding makes the fuzzer exit non-zero and leave a crash file.
  if ls crash-* leak-* timeout-* oom-* >/dev/null 2>&1; then echo "finding in fuzz_$name"; exit 1; fi
done
