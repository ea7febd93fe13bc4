#!/usr/bin/env bash
# What the History window leaves behind: the gadget's memory before the window
# is opened, while it is open, and after it was closed (at 5 s and at 60 s),
# under Xvfb against kestrow-routersim on 127.0.0.1 ("before" after 135 s of running,
# KESTROW_BENCH_SETTLE: 75 s after start-up's trim at one minute, so that the pages the
# panel's ticks and the minute's write use are back, as they are 60 s after the close).
# Called by scripts/bench.sh;
# usable alone:
#
#   bash tests/bench/history_rss.sh BUILD_DIR [HISTORY_FILE] [OUT_FILE]
#
# HISTORY_FILE (a generated year in make bench) is copied beside the gadget's
# profile; without it the gadget starts a history of its own. Figures from
# /proc/PID/status (VmRSS) and /proc/PID/smaps_rollup (Pss, Anonymous); the
# mappings that grew most between "before" and "closed 60 s" from /proc/PID/smaps.
# The window is opened from the popup menu (xdotool) and closed with a
# WM_DELETE_WINDOW message (kestrow_xclose), as a window manager's close button.
set -euo pipefail

build=${1:-build}
history=${2:-}
out=${3:-/dev/null}
bin=$(cd "$build/bin" && pwd)
settle=${KESTROW_BENCH_SETTLE:-135}
after=${KESTROW_BENCH_AFTER:-60}

for exe in kestrow kestrow-routersim kestrow_xclose; do
  [ -x "$bin/$exe" ] || { echo "history_rss: $bin/$exe is not built; skipped"; exit 0; }
done
for cmd in Xvfb xdotool; do
  command -v "$cmd" >/dev/null || { echo "history_rss: no $cmd; skipped"; exit 0; }
done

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

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 dispno <&3 || { echo "history_rss: Xvfb did not start"; exit 1; }
exec 3<&-
export DISPLAY=":$dispno"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

"$bin/kestrow-routersim" --seed 7 >"$work/sim.port" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 100); do
  port=$(head -n1 "$work/sim.port" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "${port:-}" ] || { echo "history_rss: simulator did not start"; exit 1; }

printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\n' "$port" >"$work/Kestrow.INI"
[ -n "$history" ] && cp "$history" "$work/Kestrow.History"
(cd "$work" && exec "$bin/kestrow") >"$work/kestrow.out" 2>&1 &
gadget=$!
pids+=("$gadget")

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
# Waits up to $2 seconds for `visible $1` to give a window (or none, with $3 = gone).
wait_window() {
  local i
  for i in $(seq $(($2 * 10))); do
    if [ -n "$(visible "$1")" ]; then [ "${3:-}" != gone ] && return 0
    else [ "${3:-}" = gone ] && return 0; fi
    sleep 0.1
  done
  return 1
}

# "History..." from the popup menu: the fourth item (Disconnect, Settings, Font..., History...).
open_history() {
  local attempt
  for attempt in 1 2 3; do   # the menu may come late on a loaded machine
    xdotool click 3
    sleep 0.5
    xdotool key Down Down Down Down Return
    wait_window '^Kestrow History$' 5 && return 0
  done
  return 1
}

wait_window '^Kestrow$' 20 || { echo "history_rss: the gadget's window did not appear"; exit 1; }

# "rss_kb pss_kb anon_kb threads" of the gadget.
mem() {
  local rss pss anon thr
  rss=$(awk '$1 == "VmRSS:" {print $2}' /proc/"$gadget"/status)
  thr=$(awk '$1 == "Threads:" {print $2}' /proc/"$gadget"/status)
  pss=$(awk '$1 == "Pss:" {print $2}' /proc/"$gadget"/smaps_rollup)
  anon=$(awk '$1 == "Anonymous:" {print $2}' /proc/"$gadget"/smaps_rollup)
  echo "$rss $pss $anon $thr"
}
# Rss of each mapping's name (file, [heap], [anon]) in kB, one "name kB" a line.
maps() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anon]") }
       $1 == "Rss:" { rss[name] += $2 }
       END { for (n in rss) print n, rss[n] }' /proc/"$gadget"/smaps | sort
}

# The gadget's threads by name, on one line.
thread_names() { cat /proc/"$gadget"/task/*/comm | sort | uniq -c | awk '{printf "%s%s x%d", (NR > 1 ? ", " : ""), $2, $1}'; }

sleep "$settle"
read -r rss0 pss0 anon0 thr0 <<<"$(mem)"
maps >"$work/maps.before"
thread_names >"$work/threads.before"

win=$(visible '^Kestrow$')
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
open_history || { echo "history_rss: the History window did not open"; exit 1; }
sleep 5
read -r rss1 pss1 anon1 thr1 <<<"$(mem)"

"$bin/kestrow_xclose" 'Kestrow History'
wait_window '^Kestrow History$' 10 gone || { echo "history_rss: the History window did not close"; exit 1; }
sleep 5
read -r rss2 pss2 anon2 thr2 <<<"$(mem)"
sleep $((after > 5 ? after - 5 : 0))
read -r rss3 pss3 anon3 thr3 <<<"$(mem)"
maps >"$work/maps.after"
thread_names >"$work/threads.after"

# Opened again after the module was unloaded: it loads again and the gadget runs on.
reopened=no
open_history && reopened=yes
kill -0 "$gadget" 2>/dev/null || reopened="no, the gadget has ended"

{
  echo "history_rss: display $DISPLAY${history:+, history $(du -k "$history" | cut -f1) kB}"
  printf 'history_rss: %-16s rss_kb %6d pss_kb %6d anon_kb %6d threads %d\n' \
    before "$rss0" "$pss0" "$anon0" "$thr0" \
    open "$rss1" "$pss1" "$anon1" "$thr1" \
    closed_5s "$rss2" "$pss2" "$anon2" "$thr2" \
    "closed_${after}s" "$rss3" "$pss3" "$anon3" "$thr3"
  echo "history_rss: mappings that grew most from before to closed_${after}s (kB):"
  join -a1 -a2 -e 0 -o 0,1.2,2.2 "$work/maps.before" "$work/maps.after" |
    awk '{ d = $3 - $2; if (d != 0) printf "history_rss:   %+6d %s\n", d, $1 }' | sort -k2,2 -n -r | head -n 12
  echo "history_rss: threads before: $(cat "$work/threads.before")"
  echo "history_rss: threads closed_${after}s: $(cat "$work/threads.after")"
  echo "history_rss: opened again after the unload: $reopened"
  d=$((rss3 - rss0))
  printf 'history_rss: summary: after the History window closed, resident %+d kB (%s 1024 kB)\n' "$d" \
    "$([ "$d" -le 1024 ] && echo "target met: within" || echo "TARGET MISSED: over")"
} | tee -a "$out"
