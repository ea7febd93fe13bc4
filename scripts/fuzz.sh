#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan+UBSan) and runs each for
# SECONDS on a copy of its committed corpus and regression inputs, so the
# committed files stay as they are. Fails on any finding: a crash, a broken
# invariant, a sanitizer report, a leak, a time-out or running out of memory.
#
#   scripts/fuzz.sh [BUILD_DIR [SECONDS]]     (make fuzz FUZZ_SECONDS=60)
#
# For a long campaign, from the environment:
#   FUZZ_TARGETS="decoder scraper"   the targets to run (default: all ten)
#   FUZZ_FORK=N                      libFuzzer's fork mode with N workers per
#                                    target, all targets at the same time
#                                    (default 0: one process, one after another)
#   FUZZ_SANITIZE=undefined          the build's sanitizers (default
#                                    address,undefined; UBSan alone runs about
#                                    twice as fast); use its own BUILD_DIR
#   FUZZ_CORPUS=DIR                  start from DIR/<name>/ (a grown corpus)
#                                    besides the committed inputs
#
# A target with a dictionary, tests/fuzz/<name>.dict, is run with it.
# Per target, BUILD_DIR/run/<name>/ keeps the log, the grown corpus and any
# crashing input (crash-*, timeout-*, leak-*, oom-*); a finding's input goes
# to tests/fuzz/regressions/<name>/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
seconds=${2:-60}
fork=${FUZZ_FORK:-0}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a number" >&2; exit 2 ;; esac
case $fork in '' | *[!0-9]*) echo "fuzz.sh: FUZZ_FORK must be a number" >&2; exit 2 ;; esac

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DKESTROW_UI=OFF -DKESTROW_BENCH=OFF -DKESTROW_FUZZ=ON \
  -DKESTROW_FUZZ_SANITIZE="${FUZZ_SANITIZE:-address,undefined}" >/dev/null

targets=()
for name in ${FUZZ_TARGETS:-decoder scraper session profile monitorconfig webconfig csv definition command capture}; do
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
cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target "${targets[@]/#/fuzz_}"

# run NAME: one target on a copy of its inputs, log and findings in run/NAME.
run() {
  local name=$1 work=$build/run/$1 rc=0 mode=()
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$name"/* "$work/corpus/"
  if [ -d tests/fuzz/regressions/"$name" ]; then
    cp tests/fuzz/regressions/"$name"/* "$work/corpus/" 2>/dev/null || true
  fi
  if [ -n "${FUZZ_CORPUS:-}" ] && [ -d "$FUZZ_CORPUS/$name" ]; then
    cp "$FUZZ_CORPUS/$name"/* "$work/corpus/" 2>/dev/null || true
  fi
  [ "$fork" -gt 0 ] && mode=(-fork="$fork")
  # A target's dictionary, when it has one: the words its input format gives meaning to.
  [ -f tests/fuzz/"$name".dict ] && mode+=(-dict=tests/fuzz/"$name".dict)
  "$build/bin/fuzz_$name" "${mode[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

for name in "${targets[@]}"; do
  seeds=$({ find tests/fuzz/corpus/"$name" tests/fuzz/regressions/"$name" ${FUZZ_CORPUS:+"$FUZZ_CORPUS/$name"} \
              -type f 2>/dev/null || true; } | wc -l)
  workers=""; [ "$fork" -gt 0 ] && workers=", $fork workers"
  echo "fuzz.sh: $name for ${seconds}s from $seeds inputs$workers"
  if [ "$fork" -gt 0 ]; then run "$name" & else run "$name"; fi
done
wait

failed=()
for name in "${targets[@]}"; do
  work=$build/run/$name
  rc=$(cat "$work/rc")
  # One process: the final stats; fork mode: the last progress line "#N: ...".
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$work/log" | tail -n 1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  done_line=$(grep -E '^#[0-9]+(:|[[:space:]]+DONE)' "$work/log" | tail -n 1 || true)
  echo "fuzz.sh: $name: exit $rc, ${execs:-?} executions, corpus now $corpus inputs; ${done_line:-no progress line}"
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
