#!/usr/bin/env bash
# The running gadget's costs under Xvfb, against kestrow-routersim, beside an
# empty Qt window of the same size. Called by scripts/bench.sh; usable alone:
#
#   bash tests/bench/gadget.sh BUILD_DIR [OUT_FILE]
#
# Environment: KESTROW_BENCH_WINDOW  seconds each cost is measured over (60)
#              KESTROW_BENCH_TRIALS  first-paint trials (10)
#              KESTROW_BENCH_ENV     extra NAME=VALUE words for the gadget's
#                                    environment (e.g. QT_XCB_NO_MITSHM=1), to
#                                    try a setting; empty by default
#
# Figures, each from /proc of the process, summed over its threads:
#   CPU      time on a CPU (schedstat, ns), as seconds per minute and %
#   wakeups  voluntary + involuntary context switches per second, per thread
#   RSS      VmRSS at the end of the window (and VmHWM)
# Scenarios: "live" (the simulator redraws its status screen every second),
# "quiet" (the status screen was shown, then the router sends nothing more on
# the standing connection), "bare" (kestrow_bare_window, empty) and "text"
# (kestrow_bare_window --text: the same with one line of text drawn).
# First values: kestrow_paintwatch relays between gadget and simulator and
# times the status screen's arrival to the first changed frame (XDamage).
# Quiet phases (KESTROW_BENCH_PHASES=0 leaves them out): after the others have
# ended, one more quiet gadget measured from its first painted values (the
# mute follows 1.5 s later; the reader counts from its last update, at most a
# second before the mute): "fresh" 3 to 14 s (quiet, not yet stale), "stale"
# 18 to 58 s (counting up), "giveup" 58 to 118 s (the connection given up at
# 60 s; the relay has ended, so the new attempts are refused and back off).
# Every address is 127.0.0.1; the profile in the temporary directory points
# ROUTERIP there.
set -euo pipefail

build=${1:-build}
out=${2:-/dev/null}
bin=$(cd "$build/bin" && pwd)
window=${KESTROW_BENCH_WINDOW:-60}
trials=${KESTROW_BENCH_TRIALS:-10}

for exe in kestrow kestrow-routersim kestrow_paintwatch kestrow_bare_window; do
  if [ ! -x "$bin/$exe" ]; then
    echo "gadget: $bin/$exe is not built; skipping the gadget figures"
    exit 0
  fi
done
command -v Xvfb >/dev/null || { echo "gadget: no Xvfb; skipping"; exit 0; }

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do   # the X server last
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a command in the background, remembers its pid in $started.
start() {
  "$@" &
  started=$!
  pids+=("$started")
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# Xvfb picks a free display and writes its number to fd 3.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 dispno <&3 || { echo "gadget: Xvfb did not start"; exit 1; }
exec 3<&-
export DISPLAY=":$dispno"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# A simulator on an ephemeral port; sets $sim_pid and $sim_port.
start_sim() {
  local dir=$1
  start "$bin/kestrow-routersim" --seed 7 >"$dir/sim.port" 2>"$dir/sim.err"
  sim_pid=$started
  for _ in $(seq 100); do
    sim_port=$(head -n1 "$dir/sim.port" 2>/dev/null || true)
    [ -n "$sim_port" ] && return 0
    sleep 0.05
  done
  echo "gadget: simulator did not start"; exit 1
}

# The gadget in its own directory with a profile pointing at 127.0.0.1:$2.
start_gadget() {
  local dir=$1 port=$2
  printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\n' "$port" >"$dir/Kestrow.INI"
  # shellcheck disable=SC2086  # KESTROW_BENCH_ENV is a list of words
  (cd "$dir" && exec env ${KESTROW_BENCH_ENV:-} "$bin/kestrow") >"$dir/kestrow.out" 2>&1 &
  gadget_pid=$!
  pids+=("$gadget_pid")
}

# A paint watcher relaying to $2; sets $watch_pid and $watch_port.
start_watch() {
  local dir=$1 upstream=$2; shift 2
  start "$bin/kestrow_paintwatch" --upstream "$upstream" "$@" >"$dir/watch.out" 2>"$dir/watch.err"
  watch_pid=$started
  for _ in $(seq 100); do
    watch_port=$(awk '/^port/{print $2}' "$dir/watch.out" 2>/dev/null || true)
    [ -n "$watch_port" ] && return 0
    sleep 0.05
  done
  echo "gadget: paint watcher did not start"; exit 1
}

# A gadget behind a paint watcher that mutes the router 1.5 s after the status
# screen; returns once the first values are painted (or after 10 s).
start_quiet() {
  local dir=$1
  start_sim "$dir"
  start_watch "$dir" "$sim_port" --mute-after-ms 1500 --timeout-ms 20000
  start_gadget "$dir" "$watch_port"
  for _ in $(seq 100); do
    grep -q '^first_values_ms' "$dir/watch.out" && break
    sleep 0.1
  done
}

# "cpu_ns switches" of a process: sums over its threads.
sample() {
  local pid=$1 cpu=0 sw=0 t a b c
  for t in /proc/"$pid"/task/*; do
    read -r a b c <"$t/schedstat" 2>/dev/null || continue   # a thread that has just ended
    cpu=$((cpu + a))
    sw=$((sw + $(awk '/^(non)?voluntary_ctxt_switches/{s+=$2} END{print s+0}' "$t/status" 2>/dev/null || echo 0)))
  done
  echo "$cpu $sw"
}

# "tid name voluntary involuntary" per thread.
threads() {
  local pid=$1 t
  for t in /proc/"$pid"/task/*; do
    echo "$(basename "$t") $(tr ' ' _ <"$t/comm") $(awk '/^voluntary_ctxt_switches/{v=$2} /^nonvoluntary_ctxt_switches/{n=$2} END{print v+0, n+0}' "$t/status")"
  done | sort
}

kb() { awk -v k="$2:" '$1 == k {print $2}' /proc/"$1"/status; }

# Measures pid over the window; prints one result line and the per-thread
# rates (voluntary: the thread slept and was woken; involuntary: preempted).
measure() {
  local name=$1 pid=$2 s0 s1 cpu0 cpu1 sw0 sw1
  threads "$pid" >"$work/$name.t0"
  s0=$(sample "$pid")
  sleep "$window"
  s1=$(sample "$pid")
  threads "$pid" >"$work/$name.t1"
  if ! cmp -s <(cut -d' ' -f1,2 "$work/$name.t0") <(cut -d' ' -f1,2 "$work/$name.t1"); then
    echo "  $name: threads changed during the window:"; { diff "$work/$name.t0" "$work/$name.t1" || true; } | sed 's/^/    /'
  fi
  read -r cpu0 sw0 <<<"$s0"
  read -r cpu1 sw1 <<<"$s1"
  awk -v n="$name" -v c="$((cpu1 - cpu0))" -v s="$((sw1 - sw0))" -v w="$window" \
      -v rss="$(kb "$pid" VmRSS)" -v hwm="$(kb "$pid" VmHWM)" 'BEGIN {
    printf "%-6s cpu_s_per_min %.4f cpu_pct %.4f wakeups_per_s %.2f rss_kb %d hwm_kb %d\n",
           n, c / 1e9 * 60 / w, c / 1e9 / w * 100, s / w, rss, hwm }'
  join "$work/$name.t0" "$work/$name.t1" | awk -v n="$name" -v w="$window" \
    '{ printf "  %-6s thread %-8s %-16s %.2f wakeups/s (voluntary %.2f, involuntary %.2f)\n",
              n, $1, $2, ($6 + $7 - $3 - $4) / w, ($6 - $3) / w, ($7 - $4) / w }'
}

echo "gadget: display $DISPLAY, window ${window}s, $trials first-paint trials${KESTROW_BENCH_ENV:+, gadget run with $KESTROW_BENCH_ENV}"

# ---- first values ------------------------------------------------------------
firsts=()
for i in $(seq "$trials"); do
  d="$work/first$i"; mkdir -p "$d"
  start_sim "$d"
  # The settling time varies over a whole timer period, so that the status
  # screen meets the gadget's one-second tick at every phase.
  start_watch "$d" "$sim_port" --hold-ms 300 --shot "$d/shot.ppm" --settle-ms $((1500 + RANDOM % 1000))
  start_gadget "$d" "$watch_port"
  wait "$watch_pid" 2>/dev/null || true
  v=$(awk '/^first_values_ms/{print $2}' "$d/watch.out")
  stop "$gadget_pid"; stop "$sim_pid"
  firsts+=("${v:-none}")
  [ "$i" -eq 1 ] && [ -f "$d/shot.ppm" ] && cp "$d/shot.ppm" "$build/bench-first-values.ppm"
done
echo "first_values_ms ${firsts[*]}"
printf '%s\n' "${firsts[@]}" | grep -v none | sort -n | awk '
  { v[NR] = $1; s += $1 }
  END { if (NR) printf "first_values_ms min %.1f median %.1f mean %.1f max %.1f of %d\n",
                       v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), s / NR, v[NR], NR }'

# ---- running costs -------------------------------------------------------------
live="$work/live"; quiet="$work/quiet"; bare="$work/bare"
mkdir -p "$live" "$quiet" "$bare"
# The quiet gadget first: its watcher finds its window by title before the
# live gadget's window (of the same title) exists.
start_quiet "$quiet"; quiet_pid=$gadget_pid
start_sim "$live"
start_gadget "$live" "$sim_port"; live_pid=$gadget_pid
sleep 3
geom=$(xwininfo -root -tree | awk '/"Kestrow": \("kestrow"/ { split($0, a, ")  "); split(a[2], g, "+"); print g[1]; exit }')
geom=${geom:-186x106}
start "$bin/kestrow_bare_window" "${geom%x*}" "${geom#*x}"; bare_pid=$started
start "$bin/kestrow_bare_window" --text "${geom%x*}" "${geom#*x}"; text_pid=$started
sleep 5   # everything settled: values shown, the quiet router silent
echo "window size ${geom} (the bare window is the same)"
measure live "$live_pid" >"$work/live.res" &
m1=$!
measure quiet "$quiet_pid" >"$work/quiet.res" &
m2=$!
measure bare "$bare_pid" >"$work/bare.res" &
m3=$!
measure text "$text_pid" >"$work/text.res" &
m4=$!
wait $m1 $m2 $m3 $m4
res=("$work/live.res" "$work/quiet.res" "$work/bare.res" "$work/text.res")
cat "${res[@]}"
awk '$1 ~ /^(live|quiet|bare|text)$/ && $2 == "cpu_s_per_min" { rss[$1] = $9 }
  END { if (rss["bare"] > 0 && rss["text"] > 0)
          printf "rss_ratio live/bare %.3f quiet/bare %.3f (against the window with text: live %.3f quiet %.3f)\n",
                 rss["live"] / rss["bare"], rss["quiet"] / rss["bare"], rss["live"] / rss["text"], rss["quiet"] / rss["text"] }' \
  "${res[@]}"
{
  echo "first_values_ms ${firsts[*]}"
  grep -h -v '^  ' "${res[@]}"
} >>"$out"

# ---- the quiet gadget's phases ---------------------------------------------------
[ "${KESTROW_BENCH_PHASES:-1}" = 0 ] && exit 0
for p in "$live_pid" "$quiet_pid" "$bare_pid" "$text_pid"; do stop "$p"; done
phases="$work/phases"; mkdir -p "$phases"
start_quiet "$phases"; phases_pid=$gadget_pid
t0=$(date +%s.%N)
# Sleeps until `offset` seconds after t0.
sleep_until() { sleep "$(awk -v t0="$t0" -v o="$1" -v now="$(date +%s.%N)" 'BEGIN { d = t0 + o - now; print (d > 0 ? d : 0) }')"; }
sleep_until 3;  window=11 measure fresh "$phases_pid" | tee "$work/fresh.res"
sleep_until 18; window=40 measure stale "$phases_pid" | tee "$work/stale.res"
window=60 measure giveup "$phases_pid" | tee "$work/giveup.res"
grep -h -v '^  ' "$work/fresh.res" "$work/stale.res" "$work/giveup.res" >>"$out"
