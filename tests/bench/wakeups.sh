#!/usr/bin/env bash
# What wakes the gadget, thread by thread, while it watches kestrow-routersim
# (which redraws its status screen every second): one gadget under Xvfb with a
# private session bus, as on a desktop. Usable alone:
#
#   bash tests/bench/wakeups.sh BUILD_DIR [OUT_FILE]
#
# Environment: KESTROW_BENCH_RUNS    runs, each with a fresh display, bus and gadget (3)
#              KESTROW_BENCH_SETTLE  seconds from the start to the window (20)
#              KESTROW_BENCH_WINDOW  seconds the wakeups are counted over (60)
#
# Wakeups are voluntary + involuntary context switches of every thread
# (/proc/PID/task/*/status) over the window, as tests/bench/peers.sh counts them.
# Each run prints its total and each thread's rate (by thread name); the end
# prints min / median / max over the runs of the total and of each thread name.
# Every address is 127.0.0.1.
set -euo pipefail

build=${1:-build}
out=${2:-/dev/null}
bin=$(cd "$build/bin" && pwd)
runs=${KESTROW_BENCH_RUNS:-3}
settle=${KESTROW_BENCH_SETTLE:-20}
window=${KESTROW_BENCH_WINDOW:-60}

for exe in kestrow kestrow-routersim; do
  [ -x "$bin/$exe" ] || { echo "wakeups: $bin/$exe is not built; skipping"; exit 0; }
done
for cmd in Xvfb dbus-daemon; do
  command -v "$cmd" >/dev/null || { echo "wakeups: no $cmd; skipping"; exit 0; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT

# "tid name voluntary involuntary" per thread of a process: the main thread is
# "main", the others by name (spaces joined by _), and threads of one name told
# apart by the order they started in (name#2, name#3, ...).
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "$(basename "$t") $(tr ' ' _ <"$t/comm" 2>/dev/null) $(awk '/^voluntary_ctxt_switches/{v=$2} /^nonvoluntary_ctxt_switches/{n=$2} END{print v+0, n+0}' "$t/status" 2>/dev/null || echo 0 0)"
  done | sort -n | awk -v main="$1" '
    $1 == main { print $1, "main", $3, $4; next }
    { seen[$2]++; print $1, (seen[$2] > 1 ? $2 "#" seen[$2] : $2), $3, $4 }' | sort
}

for run in $(seq "$runs"); do
  dir="$work/run$run"
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 10 dispno <&3 || { echo "wakeups: Xvfb did not start"; exit 1; }
  exec 3<&-
  export DISPLAY=":$dispno" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
  export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" >"$dir/bus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus")
  export DBUS_SESSION_BUS_ADDRESS
  "$bin/kestrow-routersim" --seed 7 >"$dir/sim.port" 2>"$dir/sim.err" &
  pids+=($!)
  port=
  for _ in $(seq 100); do port=$(head -n1 "$dir/sim.port" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.05; done
  [ -n "$port" ] || { echo "wakeups: simulator did not start"; exit 1; }
  printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\n' "$port" >"$dir/Kestrow.INI"
  (cd "$dir" && exec "$bin/kestrow") >"$dir/kestrow.out" 2>&1 &
  gadget=$!
  pids+=("$gadget")
  sleep "$settle"
  threads "$gadget" >"$dir/t0"
  sleep "$window"
  threads "$gadget" >"$dir/t1"
  if ! cmp -s <(cut -d' ' -f1,2 "$dir/t0") <(cut -d' ' -f1,2 "$dir/t1"); then
    echo "run $run: threads changed during the window"
  fi
  # join: tid name0 vol0 invol0 name1 vol1 invol1
  join "$dir/t0" "$dir/t1" | awk -v r="$run" -v w="$window" '
    { v = ($6 - $3) / w; i = ($7 - $4) / w; total += v + i; vol[$2] += v; inv[$2] += i; n++ }
    END {
      printf "run %d total %.2f threads %d\n", r, total, n
      for (k in vol) printf "run %d thread %s %.2f (voluntary %.2f, involuntary %.2f)\n", r, k, vol[k] + inv[k], vol[k], inv[k]
    }' | tee -a "$dir/res"
  cleanup
done

cat "$work"/run*/res | awk '
  $3 == "total" { key = "total"; v = $4 } $3 == "thread" { key = $4; v = $5 }
  { vals[key] = vals[key] " " v }
  END {
    for (k in vals) {
      n = split(vals[k], a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "wakeups %s min %.2f median %.2f max %.2f of %d\n", k, a[1], a[int((n + 1) / 2)], a[n], n
    }
  }' | sort | tee -a "$out"
