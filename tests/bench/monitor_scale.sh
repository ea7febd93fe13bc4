#!/usr/bin/env bash
# The monitor's cost curve: kestrow-monitor watching 100, 1,000, 5,000 and
# 10,000 routers on 127.0.0.1, served by kestrow-routersim (--count), each
# router redrawing its status screen once a second. For each count: the seconds
# until every router is live, resident memory, CPU over a window, threads, and
# the time of one /metrics request (median and worst of many, with slow HTTP
# clients open beside them), plain and gzip-compressed as Prometheus asks for it.
# Usage: bash tests/bench/monitor_scale.sh [BUILD_DIR] [OUT_FILE]
#   KESTROW_BENCH_COUNTS  router counts (default "100 1000 5000 10000")
#   KESTROW_BENCH_PORT    the first of the simulator's ports (default 20000): below
#                         the ephemeral range, where other programs' connections
#                         and tests' "closed" ports are not
#   KESTROW_BENCH_PER_SIM routers per simulator process (default 5000): each holds
#                         a listener and a session per router, two descriptors
#                         each, under the descriptor limit
#   KESTROW_BENCH_WINDOW  seconds of CPU measurement per count (default 60)
#   KESTROW_BENCH_SCRAPES /metrics requests timed per count (default 200)
#   KESTROW_BENCH_GZIP_SCRAPES  of those again with gzip asked for (default 50)
#   KESTROW_BENCH_SLOW    HTTP sockets open during the requests, each sending a
#                         request a byte a second (tests/bench/slow_sockets.py;
#                         default 200, 0 for none)
#   KESTROW_BENCH_MONITOR_CPUS, KESTROW_BENCH_SIM_CPUS  CPU lists (taskset -c) for
#                         the monitor and for the simulators; default: any
set -euo pipefail

build=${1:-build}
out=${2:-/dev/null}
counts=${KESTROW_BENCH_COUNTS:-100 1000 5000 10000}
window=${KESTROW_BENCH_WINDOW:-60}
scrapes=${KESTROW_BENCH_SCRAPES:-200}
first_port=${KESTROW_BENCH_PORT:-20000}
per_sim=${KESTROW_BENCH_PER_SIM:-5000}
gzip_scrapes=${KESTROW_BENCH_GZIP_SCRAPES:-50}
slow_n=${KESTROW_BENCH_SLOW:-200}
sim="$build/bin/kestrow-routersim"
monitor="$build/bin/kestrow-monitor"
here=$(cd "$(dirname "$0")" && pwd)
# Pinning: the monitor and the simulators on CPUs of their own when given.
mon_pin=()
sim_pin=()
[ -n "${KESTROW_BENCH_MONITOR_CPUS:-}" ] && mon_pin=(taskset -c "$KESTROW_BENCH_MONITOR_CPUS")
[ -n "${KESTROW_BENCH_SIM_CPUS:-}" ] && sim_pin=(taskset -c "$KESTROW_BENCH_SIM_CPUS")

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-monitor-bench.XXXXXX")
sims=()
mon=""
slow=""
cleanup() {
  [ -n "$slow" ] && kill "$slow" 2>/dev/null || true
  [ -n "$mon" ] && kill "$mon" 2>/dev/null || true
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# One socket per router in the monitor, a listener and a session per router in
# the simulator.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

printf 'secret\n' >"$work/pw"
chmod 600 "$work/pw"

# kB of resident memory, thread count and CPU ticks (user + system) of a process.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
# Nanoseconds of CPU time of all of a process's threads (schedstat's first field).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}'; }

# The median and worst of the request times (seconds, a line each) in FILE, in ms.
med_max() { sort -n "$1" | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)] * 1000, v[NR] * 1000; else print "-1 -1"}'; }

echo "slow HTTP sockets open during the requests: $slow_n" | tee "$out"
printf '%-8s %8s %10s %14s %8s %10s %14s %12s %12s %10s %10s %6s\n' routers live_s rss_kB kB/router_more threads cpu_% \
  cpu_%/router metrics_ms metrics_max gzip_ms gzip_max load1 | tee -a "$out"
base_rss=""
base_n=""
for n in $counts; do
  # Simulators of at most per_sim routers each, serving n in all, printing
  # their ports a line each.
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  sims=()
  : >"$work/ports"
  for ((from = 0; from < n; from += per_sim)); do
    k=$((n - from < per_sim ? n - from : per_sim))
    "${sim_pin[@]}" "$sim" --count "$k" --port "$((first_port + from))" --seed "$from" --password secret >"$work/ports.$from" &
    sims+=($!)
    until [ "$(wc -l <"$work/ports.$from")" -ge "$k" ]; do
      kill -0 "${sims[-1]}" 2>/dev/null || { echo "the simulator could not listen on ports from $((first_port + from))" >&2; exit 1; }
      sleep 0.1
    done
    cat "$work/ports.$from" >>"$work/ports"
  done
  awk '{printf "[[router]]\nname = \"r%d\"\naddress = \"127.0.0.1:%d\"\npassword_file = \"pw\"\n\n", NR - 1, $1}' \
    "$work/ports" >"$work/m.toml"

  start=$(date +%s.%N)
  # Room for the slow sockets beside the requests (they all come from 127.0.0.1).
  "${mon_pin[@]}" "$monitor" --config "$work/m.toml" --listen 127.0.0.1:0 \
    --web.max-connections "$((slow_n + 16))" --web.max-connections-per-address "$((slow_n + 16))" \
    2>"$work/mon.err" >/dev/null &
  mon=$!
  until port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/mon.err" | cut -d: -f2) && [ -n "$port" ]; do
    sleep 0.1
  done
  # Every router live before measuring.
  until [ "$(curl -s "http://127.0.0.1:$port/metrics" | grep -c '^kestrow_router_link_up{.*} 1$')" -eq "$n" ]; do
    sleep 0.5
  done
  live=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  sleep 5   # settle: the sessions' first screens are drawn and scraped

  c0=$(cpu_ns "$mon")
  t0=$(date +%s.%N)
  sleep "$window"
  c1=$(cpu_ns "$mon")
  t1=$(date +%s.%N)
  rss=$(rss_kb "$mon")
  thr=$(threads "$mon")
  load=$(cut -d' ' -f1 /proc/loadavg)   # the machine's load over the window's last minute

  : >"$work/slow.out"
  if [ "$slow_n" -gt 0 ]; then
    python3 "$here/slow_sockets.py" "$port" "$slow_n" >"$work/slow.out" &
    slow=$!
    until grep -q '^open' "$work/slow.out"; do
      kill -0 "$slow" 2>/dev/null || { echo "the slow sockets could not connect" >&2; exit 1; }
      sleep 0.1
    done
    sleep 2   # every socket has sent its first bytes
  fi
  : >"$work/times"
  for ((k = 0; k < scrapes; k++)); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/metrics" >>"$work/times"
  done
  read -r med max < <(med_max "$work/times")
  : >"$work/gzip_times"
  for ((k = 0; k < gzip_scrapes; k++)); do
    curl -s -o /dev/null --compressed -w '%{time_total}\n' "http://127.0.0.1:$port/metrics" >>"$work/gzip_times"
  done
  read -r gmed gmax < <(med_max "$work/gzip_times")
  if [ -n "$slow" ]; then
    kill "$slow" 2>/dev/null || true
    wait "$slow" 2>/dev/null || true
    slow=""
  fi

  # kB/router_more: the memory each router adds beyond the first count's.
  awk -v n="$n" -v live="$live" -v rss="$rss" -v thr="$thr" -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" \
      -v med="$med" -v max="$max" -v gmed="$gmed" -v gmax="$gmax" -v load="$load" -v brss="${base_rss:-$rss}" -v bn="${base_n:-$n}" 'BEGIN {
    cpu = 100 * c / 1e9 / (t1 - t0)
    more = n > bn ? sprintf("%.1f", (rss - brss) / (n - bn)) : "-"
    printf "%-8d %8s %10d %14s %8d %10.3f %14.5f %12.2f %12.2f %10.2f %10.2f %6s\n", n, live, rss, more, thr, cpu, cpu / n, med, max, gmed, gmax, load
  }' | tee -a "$out"
  base_rss=${base_rss:-$rss}
  base_n=${base_n:-$n}

  kill -TERM "$mon"
  wait "$mon" || true
  mon=""
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out"
