#!/usr/bin/env bash
# Soak run: the gadget and the monitor against chaos routers for SECONDS, sampled
# every 10 s, then checked against the schedules the routers played.
#
#   scripts/soak.sh BUILD SECONDS [ROUTERS] [OUT]
#
# - the gadget (build/bin/kestrow) under its own Xvfb against one
#   kestrow-chaosrouter, with the disconnect log on and the link history kept;
# - kestrow-monitor against ROUTERS chaos routers (default 200), scraped every
#   second by a Prometheus server, with a SIGHUP reload every minute that swaps a
#   tenth of the routers for others;
# - every 10 s: resident memory, open descriptors, threads and CPU time of both,
#   and the routers the monitor reaches, into OUT/samples.tsv;
# - at the end scripts/soak_check.py compares Router.Log, the history and the
#   monitor's drop counters with the schedules, checks that nothing crashed, and
#   checks the growth bounds after the warm-up (OUT/report.txt).
# Everything listens on and talks to 127.0.0.1 only. OUT defaults to BUILD/soak.
#
# A build made with KESTROW_SANITIZE (make soak-asan, make soak-tsan) runs the
# same way. Each program of the run (gadget, monitor, chaos routers and the
# simulators behind them) writes its sanitizer reports to OUT/sanitizer/NAME.PID
# (UBSan's to its standard error); leak checking runs when the gadget, the
# monitor and the chaos routers exit after SIGTERM. ASAN_OPTIONS, UBSAN_OPTIONS,
# LSAN_OPTIONS and TSAN_OPTIONS set by the caller are passed on ahead of the
# soak's own options, which win where both set the same one.
set -euo pipefail
# The whole script is one block, read before it runs: an edit during a run
# cannot change what the running one does next.
{

build=$(cd "${1:?usage: soak.sh BUILD SECONDS [ROUTERS] [OUT]}" && pwd)
seconds=${2:?usage: soak.sh BUILD SECONDS [ROUTERS] [OUT]}
routers=${3:-200}
out=${4:-$build/soak}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
for b in kestrow kestrow-monitor kestrow-chaosrouter kestrow-routersim; do
  [ -x "$bin/$b" ] || { echo "soak: $bin/$b is not built" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "soak: Xvfb is missing" >&2; exit 2; }
[ "$seconds" -ge 60 ] || { echo "soak: at least 60 seconds" >&2; exit 2; }

# Chaos timings: sessions shorter for short runs, so that they see enough faults.
if [ "$seconds" -lt 1200 ]; then chaos_session=10-40; else chaos_session=20-90; fi
swap=$(( routers / 10 > 0 ? routers / 10 : 1 ))   # routers swapped at each reload
core=$(( routers - swap ))                         # routers configured the whole run

# A socket per router in the monitor, the HTTP side's connections beside them:
# the descriptor limit as high as it may go for a large fleet.
want_fds=$(( routers * 2 + 1024 ))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$want_fds" ]; then
  ulimit -n "$want_fds" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi

case "$out" in ""|/|"$HOME") echo "soak: will not empty $out" >&2; exit 2 ;; esac
rm -rf "$out"
mkdir -p "$out/gadget" "$out/monitor" "$out/prometheus" "$out/sanitizer"
out=$(cd "$out" && pwd)   # the programs run in subdirectories and log here

# The sanitizer the programs were built with (none, address or thread), from the
# runtime the gadget links.
sanitizer=none
case $(ldd "$bin/kestrow") in
  *libasan.so*) sanitizer=address ;;
  *libtsan.so*) sanitizer=thread ;;
esac
# ThreadSanitizer cannot see into Debian's Qt and GLib (not built with it): the
# races it reports inside their own synchronisation are skipped, and nothing else.
cat "$here/../tests/monitor/tsan-glib.supp" "$here/../tests/tsan-qt.supp" >"$out/tsan.supp"
# Sets senv to the sanitizers' options for the program NAME: ASan, LSan and TSan
# reports to OUT/sanitizer/NAME.PID, leaks checked at exit, UBSan stack traces
# (GCC's UBSan runtime ignores log_path: its reports stay on standard error,
# which soak_check.py reads too). LSan does not list the suppressions it used,
# so that a file there is always a report. Normal builds ignore these variables.
san_env() {
  local log="log_path=$out/sanitizer/$1"
  senv=(
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:$log"
    "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../tests/lsan-qt.supp:print_suppressions=0"
    "UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
    "TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}second_deadlock_stack=1:suppressions=$out/tsan.supp:$log"
  )
}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Starts a chaos router: NAME SEED; prints its port.
start_chaos() {
  local name=$1 seed=$2 portfile="$out/monitor/$1.port"
  [ "$name" = gadget ] && portfile="$out/gadget/chaos.port"
  local sched="$out/monitor/$name.tsv"
  [ "$name" = gadget ] && sched="$out/gadget/schedule.tsv"
  san_env "chaos-$name"
  env "${senv[@]}" "$bin/kestrow-chaosrouter" --seed "$seed" --password soak --session "$chaos_session" \
    --schedule "$sched" >"$portfile" 2>>"$out/chaos.err" &
  pids+=($!)
  echo $! >"$portfile.pid"
}

# Waits for the port file of each router named and prints nothing; fails after 20 s.
wait_port() {
  local f=$1
  for _ in $(seq 200); do
    [ -s "$f" ] && return 0
    sleep 0.1
  done
  echo "soak: $f: no port" >&2
  exit 1
}

# --- the routers ---------------------------------------------------------------
start_chaos gadget 1
names=()
for i in $(seq 0 $(( core + 2 * swap - 1 ))); do
  names+=("r$i")
  start_chaos "r$i" $(( 100 + i ))
done
wait_port "$out/gadget/chaos.port"
for n in "${names[@]}"; do wait_port "$out/monitor/$n.port"; done

# --- the gadget, under Xvfb ------------------------------------------------------
gport=$(cat "$out/gadget/chaos.port")
printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\nPASS="soak"\nLOG=01000000\nNOTIFY=00000000\n' "$gport" \
  >"$out/gadget/Kestrow.INI"
chmod 600 "$out/gadget/Kestrow.INI"
exec 3>"$out/gadget/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 2>"$out/gadget/xvfb.err" &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$out/gadget/display" ] && break; sleep 0.1; done
display=:$(tr -d '\n' <"$out/gadget/display")
san_env gadget
(cd "$out/gadget" && exec env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "${senv[@]}" "$bin/kestrow" >gadget.out 2>gadget.err) &
gadget=$!
pids+=($gadget)

# --- the monitor -------------------------------------------------------------------
printf 'soak' >"$out/monitor/pw"
chmod 600 "$out/monitor/pw"
# Writes the monitor's config for reload number N: the core routers and one of
# the two groups of swapped ones.
write_config() {
  local n=$1 first=$(( core + ( $1 % 2 ) * swap )) f="$out/monitor/m.toml.new"
  : >"$f"
  for i in $(seq 0 $(( core - 1 ))) $(seq "$first" $(( first + swap - 1 ))); do
    printf '[[router]]\nname = "r%s"\naddress = "127.0.0.1:%s"\npassword_file = "pw"\n\n' \
      "$i" "$(cat "$out/monitor/r$i.port")" >>"$f"
  done
  mv "$f" "$out/monitor/m.toml"
  printf '%s\t%s\n' "$(date +%s%3N)" "$n" >>"$out/monitor/reloads.tsv"
}
write_config 0
san_env monitor
(cd "$out/monitor" && exec env "${senv[@]}" "$bin/kestrow-monitor" --config m.toml --listen 127.0.0.1:0 \
  >monitor.out 2>monitor.err) &
monitor=$!
pids+=($monitor)
mport=
for _ in $(seq 200); do
  # monitor.err may not be there yet: the monitor's shell opens it.
  mport=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/monitor/monitor.err" 2>/dev/null | head -1) || true
  [ -n "$mport" ] && break
  sleep 0.1
done
[ -n "$mport" ] || { echo "soak: the monitor does not listen" >&2; cat "$out/monitor/monitor.err" >&2; exit 1; }

# --- Prometheus, scraping every second ----------------------------------------------
pport=
if command -v prometheus >/dev/null; then
  pport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$out/prometheus/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: kestrow
    static_configs:
      - targets: ['127.0.0.1:$mport']
EOF
  prometheus --config.file="$out/prometheus/prometheus.yml" --storage.tsdb.path="$out/prometheus/data" \
    --web.listen-address="127.0.0.1:$pport" >"$out/prometheus/out" 2>&1 &
  pids+=($!)
fi

# --- the run ---------------------------------------------------------------------
# One sample: TIME NAME PID -> a TSV line: resident kB, descriptors, threads, CPU ticks.
sample() {
  local t=$1 name=$2 pid=$3 rss=- fds=- thr=- cpu=- anon=-
  if [ -r "/proc/$pid/status" ]; then
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")
    thr=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    cpu=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "$name" "$rss" "$fds" "$thr" "$cpu" "$4" "$anon" >>"$out/samples.tsv"
}
printf 'time_s\tprocess\trss_kb\tfds\tthreads\tcpu_ticks\treachable\tanon_kb\n' >"$out/samples.tsv"
start=$(date +%s)
reload=0
scrape_fail=0
echo "soak: $seconds s, sanitizer $sanitizer; gadget on 127.0.0.1:$gport, monitor on 127.0.0.1:$mport with $routers routers${pport:+, Prometheus on 127.0.0.1:$pport}"
while :; do
  now=$(date +%s)
  t=$(( now - start ))
  [ "$t" -ge "$seconds" ] && break
  if [ $(( t % 10 )) -eq 0 ] && [ "${last_sample:-x}" != "$t" ]; then
    last_sample=$t
    reach=$(curl -s --max-time 5 "http://127.0.0.1:$mport/metrics" |
      awk '/^kestrow_router_reachable\{/ {s += $2} END {print s + 0}') || { reach=-; scrape_fail=$((scrape_fail + 1)); }
    sample "$t" gadget "$gadget" -
    sample "$t" monitor "$monitor" "$reach"
  fi
  if [ "$t" -ge 60 ] && [ $(( t / 60 )) -gt "$reload" ]; then
    reload=$(( t / 60 ))
    write_config "$reload"
    kill -HUP "$monitor"
  fi
  sleep 1
done

# --- the end ---------------------------------------------------------------------
curl -s --max-time 5 "http://127.0.0.1:$mport/metrics" >"$out/monitor/metrics.txt" || scrape_fail=$((scrape_fail + 1))
if [ -n "$pport" ]; then
  curl -s --max-time 10 "http://127.0.0.1:$pport/api/v1/query" \
    --data-urlencode "query=count_over_time(up[${seconds}s])" >"$out/prometheus/scrapes.json" || true
  curl -s --max-time 10 "http://127.0.0.1:$pport/api/v1/query" \
    --data-urlencode "query=sum_over_time(up[${seconds}s])" >"$out/prometheus/up.json" || true
fi
# Both end as on a logout: SIGTERM, and each must exit by itself, with status 0.
status() {
  local pid=$1 name=$2 rc=0
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || rc=$?
    echo "$name died early: exit $rc" >>"$out/crashes.txt"
    return
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || rc=$?
  [ "$rc" -eq 0 ] || echo "$name: exit $rc after SIGTERM" >>"$out/crashes.txt"
}
: >"$out/crashes.txt"
status "$gadget" gadget
status "$monitor" monitor
for f in "$out"/gadget/chaos.port.pid "$out"/monitor/r*.port.pid; do
  p=$(cat "$f")
  kill -0 "$p" 2>/dev/null || echo "chaos router $(basename "$f" .port.pid) died" >>"$out/crashes.txt"
done
cleanup
trap - EXIT
echo "scrape_failures	$scrape_fail" >"$out/run.tsv"
printf 'seconds\t%s\nrouters\t%s\ncore\t%s\nend_ms\t%s\nsanitizer\t%s\n' \
  "$seconds" "$routers" "$core" "$(date +%s%3N)" "$sanitizer" >>"$out/run.tsv"
python3 "$here/soak_check.py" "$out"
exit
}
