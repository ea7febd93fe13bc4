#!/usr/bin/env bash
# make bench: every performance figure of docs/performance.md.
#   1. kestrow_bench in full (decoder beside libtelnet, pipeline over
#      loopback, arena, scraper), table and summary;
#   2. the scraper's instructions per line under callgrind;
#   3. the running gadget under Xvfb (tests/bench/gadget.sh), what wakes each of
#      its threads (tests/bench/wakeups.sh), and how long
#      Quit takes with routers that never answer (tests/bench/quit_time.py);
#   4. kestrow-monitor watching 100 to 10,000 simulated routers (tests/bench/monitor_scale.sh),
#      and its scrapes beside 200 slow and 50 idle HTTP clients (tests/bench/monitor_slow_clients.py);
#   5. the link history: a generated year, its journal, span switches in the
#      History window, and the gadget's memory around opening and closing it
#      (tests/bench/history_rss.sh);
#   6. the gadget beside conky, GKrellM and xosview on one display and bus,
#      without and with a keyring (tests/bench/peers.sh; installs them first);
#   7. how long a stop takes to end an open under way (kestrow_stop_bench).
# Usage: bash scripts/bench.sh [BUILD_DIR]   (build by default)
# Results are kept in BUILD_DIR/bench/.
set -euo pipefail

build=${1:-build}
out="$build/bench"
mkdir -p "$out"

echo "== machine"
model=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)
echo "$(nproc) CPUs, ${model:-unknown}; $(uname -sr)" | tee "$out/machine.txt"

echo "== kestrow_bench"
"$build/bin/kestrow_bench" --benchmark_out="$out/bench.json" --benchmark_out_format=json | tee "$out/bench.txt"

echo "== scraper under callgrind (instructions per line)"
if command -v valgrind >/dev/null && [ -x "$build/bin/kestrow_scrape_driver" ]; then
  : >"$out/callgrind.txt"
  for mode in all row7; do
    lines=$(valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$mode.out" \
              --toggle-collect='ScrapeLines*' "$build/bin/kestrow_scrape_driver" "$mode" 2>/dev/null |
            awk '/^lines/{print $2}')
    ir=$(awk '/^summary:/{print $2}' "$out/callgrind.$mode.out")
    awk -v m="$mode" -v ir="$ir" -v n="$lines" \
      'BEGIN { printf "scraper %-4s %d lines, %d Ir, %.0f Ir per line\n", m, n, ir, ir / n }' | tee -a "$out/callgrind.txt"
  done
else
  echo "valgrind or kestrow_scrape_driver missing; skipped"
fi

echo "== the running gadget"
: >"$out/gadget.txt"
bash tests/bench/gadget.sh "$build" "$out/gadget.txt"
bash tests/bench/wakeups.sh "$build" "$out/wakeups.txt"

echo "== Quit with a router that never answers"
python3 tests/bench/quit_time.py "$build" 10 "$out/quit.txt"

echo "== the monitor's cost curve"
if [ -x "$build/bin/kestrow-monitor" ]; then
  bash tests/bench/monitor_scale.sh "$build" "$out/monitor.txt"
  KESTROW_BENCH_ROUTERS=500 python3 tests/bench/monitor_slow_clients.py "$build" "$out/monitor_slow_clients.txt"
else
  echo "kestrow-monitor not built; skipped"
fi

echo "== the link history: a generated year, its size and span switches"
if [ -x "$build/bin/kestrow_history_bench" ]; then
  hdir=$(mktemp -d)
  "$build/bin/kestrow_history_bench" --dir "$hdir" | tee "$out/history.txt"
  # The same year in the History window (the generated year ends at 1797811200).
  if [ -x "$build/bin/kestrow-history-shot" ]; then
    QT_QPA_PLATFORM=offscreen "$build/bin/kestrow-history-shot" "$hdir/Kestrow.History" "$out/history-year.png" \
      --span year --now 1797811200 --switch-runs 9 2>/dev/null | tee -a "$out/history.txt"
  fi
  bash tests/bench/history_rss.sh "$build" "$hdir/Kestrow.History" "$out/history.txt"
  rm -rf "$hdir"
else
  echo "kestrow_history_bench missing; skipped"
fi

echo "== a stop ending an open under way (connect and look-up)"
if [ -x "$build/bin/kestrow_stop_bench" ]; then
  "$build/bin/kestrow_stop_bench" | tee "$out/stop.txt"
else
  echo "kestrow_stop_bench missing; skipped"
fi

echo "== the gadget beside the other desktop monitors"
bash scripts/install-deps.sh --bench-peers
bash tests/bench/peers.sh "$build" "$out/peers.txt"
