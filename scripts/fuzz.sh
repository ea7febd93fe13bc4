#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan+UBSan) and runs each for
# SECONDS on a copy of its committed corpus and regression inputs, so the
# committed files stay as they are. Fails on any finding: a crash, a broken
# invariant, a sanitizer report, a leak, a time-out or running out of memory.
#
#   scripts/fuzz.sh [BUILD_DIR [SECONDS]]     (make fuzz FUZZ_SECONDS=60)
#
# Per target, BUILD_DIR/run/<name>/ keeps the log, the grown corpus and any
# crashing input (crash-*, timeout-*, leak-*, oom-*); a finding's input goes
# to tests/fuzz/regressions/<name>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
seconds=${2:-60}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a number" >&2; exit 2 ;; esac

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DKESTROW_UI=OFF -DKESTROW_BENCH=OFF -DKESTROW_FUZZ=ON >/dev/null

targets=()
for name in decoder scraper profile; do
  if grep -q "/fuzz_${name}.dir\$" "$build/CMakeFiles/TargetDirectories.txt"; then
    targets+=("$name")
  else
    echo "fuzz.sh: no target for $name in this tree, skipped"
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets configured" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"

failed=()
for name in "${targets[@]}"; do
  work=$build/run/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$name"/* "$work/corpus/"
  if [ -d tests/fuzz/regressions/"$name" ]; then
    cp tests/fuzz/regressions/"$name"/* "$work/corpus/" 2>/dev/null || true
  fi
  seeds=$(find "$work/corpus" -type f | wc -l)
  echo "fuzz.sh: $name for ${seconds}s from $seeds inputs"
  rc=0
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1 || true)
  echo "fuzz.sh: $name: exit $rc, ${execs:-?} executions, corpus $seeds -> $corpus inputs; ${done_line:-no DONE line}"
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    failed+=("$name")
    echo "fuzz.sh: $name FOUND A PROBLEM; last lines of $work/log:" >&2
    tail -n 40 "$work/log" >&2
    ls -l "$work/artifacts" >&2
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds}s each without a finding"
