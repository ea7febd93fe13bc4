#!/usr/bin/env bash
# The gadget beside other desktop monitors: conky, GKrellM and xosview (Debian
# packages, scripts/install-deps.sh --bench-peers), all running at once under
# one Xvfb and one private session bus, each set to a small display updating
# once a second; with no keyring on the bus and with gnome-keyring-daemon on it.
# Called by scripts/bench.sh; usable alone:
#
#   bash tests/bench/peers.sh BUILD_DIR [OUT_FILE]
#
# Environment: KESTROW_BENCH_RUNS    runs of each set-up (3)
#              KESTROW_BENCH_SETTLE  seconds from start to the measurement (75: past the
#                                    gadget's start-up trims at 5 s and 60 s, which page its
#                                    code out once, so that the window is of steady running)
#              KESTROW_BENCH_WINDOW  seconds the CPU and wakeups are counted over (60)
#
# Per program, from /proc: RSS (VmRSS) and PSS (smaps_rollup) at the end of the
# window, CPU (schedstat of every thread) and wakeups (voluntary + involuntary
# context switches of every thread) over the window. The table gives min /
# median / max of the runs and the gadget's median against each peer's. The
# gadget's router is kestrow-routersim on 127.0.0.1; every program has a home
# directory of its own in a temporary directory.
set -euo pipefail

build=${1:-build}
out=${2:-/dev/null}
bin=$(cd "$build/bin" && pwd)
runs=${KESTROW_BENCH_RUNS:-3}
settle=${KESTROW_BENCH_SETTLE:-75}
window=${KESTROW_BENCH_WINDOW:-60}

for exe in kestrow kestrow-routersim; do
  [ -x "$bin/$exe" ] || { echo "peers: $bin/$exe is not built; skipped"; exit 0; }
done
for cmd in Xvfb dbus-daemon conky gkrellm xosview; do
  command -v "$cmd" >/dev/null || {
    echo "peers: no $cmd (bash scripts/install-deps.sh --bench-peers); skipped"; exit 0; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do   # the bus and the X server last
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

start() { "$@" & pids+=($!); started=$!; }

# "cpu_ns switches" of a process, summed over its threads.
sample() {
  local pid=$1 cpu=0 sw=0 t a b c
  for t in /proc/"$pid"/task/*; do
    read -r a b c <"$t/schedstat" 2>/dev/null || continue
    cpu=$((cpu + a))
    sw=$((sw + $(awk '/^(non)?voluntary_ctxt_switches/{s+=$2} END{print s+0}' "$t/status" 2>/dev/null || echo 0)))
  done
  echo "$cpu $sw"
}

# The peers' settings: a display about the gadget's size, redrawn once a second
# (xosview's below, on its command line).
write_configs() {
  local home=$1
  mkdir -p "$home/.gkrellm2"
  cat >"$home/conky.conf" <<'EOF'
conky.config = {
  out_to_x = true, own_window = true, own_window_type = 'normal',
  update_interval = 1, double_buffer = true, minimum_width = 186, minimum_height = 102,
  maximum_width = 186, use_xft = true, font = 'DejaVu Sans:size=8',
}
conky.text = [[
CPU ${cpu}% ${cpubar 6}
RAM ${memperc}% Up ${uptime_short}
Net ${downspeed lo} / ${upspeed lo}
]]
EOF
  printf 'update_HZ 1\n' >"$home/.gkrellm2/user-config"
}

# One run: the four programs on one display and bus; prints "name rss pss cpu_pct wakeups threads".
run_once() {
  local keyring=$1 dir=$2 port name pid
  mkdir -p "$dir/home" "$dir/run" "$dir/gadget"
  chmod 700 "$dir/run"
  write_configs "$dir/home"
  local spids=()
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  spids+=($!); pids+=($!)
  read -r -t 10 dispno <&3 || { echo "peers: Xvfb did not start" >&2; return 1; }
  exec 3<&-
  export DISPLAY=":$dispno" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
  export XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
  dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" >"$dir/bus.log" 2>&1 &
  spids+=($!); pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus")
  export DBUS_SESSION_BUS_ADDRESS
  if [ "$keyring" = keyring ]; then
    # A login keyring made with a password on stdin, unlocked, serving the secrets API.
    printf 'bench' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
    spids+=($!); pids+=($!)
    sleep 1
  fi
  "$bin/kestrow-routersim" --seed 7 >"$dir/sim.port" 2>/dev/null &
  spids+=($!); pids+=($!)
  for _ in $(seq 100); do port=$(head -n1 "$dir/sim.port" 2>/dev/null || true); [ -n "$port" ] && break; sleep 0.05; done
  printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\n' "$port" >"$dir/gadget/Kestrow.INI"

  declare -A prog
  (cd "$dir/gadget" && exec "$bin/kestrow") >"$dir/kestrow.out" 2>&1 &
  prog[kestrow]=$!; pids+=($!)
  conky -c "$dir/home/conky.conf" >"$dir/conky.out" 2>&1 &
  prog[conky]=$!; pids+=($!)
  gkrellm >"$dir/gkrellm.out" 2>&1 &
  prog[gkrellm]=$!; pids+=($!)
  # xosview's loop runs ten times a second whatever is set; its meters are set to
  # one update a second (a priority is tenths of a second between updates).
  local xrm=() m
  for m in load cpu mem swap page gfx net serial int irqrate lmstemp acpitemp coretemp bsdsensor battery \
           wireless disk RAID; do
    xrm+=(-xrm "xosview*${m}Priority: 10")
  done
  xosview -geometry 186x102 "${xrm[@]}" >"$dir/xosview.out" 2>&1 &
  prog[xosview]=$!; pids+=($!)

  sleep "$settle"
  declare -A s0
  for name in kestrow conky gkrellm xosview; do s0[$name]=$(sample "${prog[$name]}" 2>/dev/null || echo "0 0"); done
  sleep "$window"
  for name in kestrow conky gkrellm xosview; do
    pid=${prog[$name]}
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "peers: $name ended early: $(tail -n2 "$dir/$name.out" | tr '\n' ' ')" >&2
      continue
    fi
    read -r c0 w0 <<<"${s0[$name]}"
    read -r c1 w1 <<<"$(sample "$pid")"
    awk -v n="$name" -v c="$((c1 - c0))" -v s="$((w1 - w0))" -v w="$window" \
        -v rss="$(awk '$1 == "VmRSS:" {print $2}' /proc/"$pid"/status)" \
        -v pss="$(awk '$1 == "Pss:" {print $2}' /proc/"$pid"/smaps_rollup)" \
        -v thr="$(awk '$1 == "Threads:" {print $2}' /proc/"$pid"/status)" \
        'BEGIN { printf "%s %d %d %.4f %.2f %d\n", n, rss, pss, c / 1e9 / w * 100, s / w, thr }'
  done
  for name in xosview gkrellm conky kestrow; do kill "${prog[$name]}" 2>/dev/null || true; wait "${prog[$name]}" 2>/dev/null || true; done
  for ((i = ${#spids[@]} - 1; i >= 0; i--)); do kill "${spids[i]}" 2>/dev/null || true; wait "${spids[i]}" 2>/dev/null || true; done
  unset DBUS_SESSION_BUS_ADDRESS
}

echo "peers: $runs runs per set-up, ${settle}s to settle, ${window}s window"
: >"$work/all"
for keyring in nokeyring keyring; do
  for r in $(seq "$runs"); do
    run_once "$keyring" "$work/$keyring$r" | sed "s/^/$keyring $r /" | tee -a "$work/all"
  done
done

# The table: per set-up and program, min / median / max of each figure, and the
# gadget's medians against each peer's.
{
  echo "peers: rss_kb, pss_kb, cpu_pct (of one core), wakeups_per_s, threads: min / median / max of $runs runs"
  sort -k1,1 -k3,3 "$work/all" | awk -v runs="$runs" '
    function med(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    # Splits the values of key and col into v[1..n], sorted by number; returns n.
    function sorted(key, col, v,    n, i, j, t) {
      n = split(vals[key, col], v, " ")
      for (i = 2; i <= n; i++) {
        t = v[i] + 0
        for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]
        v[j + 1] = t
      }
      return n
    }
    function stat(key, col,    n, v) { n = sorted(key, col, v); return sprintf("%s / %s / %s", v[1], med(v, n), v[n]) }
    function median(key, col,    n, v) { n = sorted(key, col, v); return med(v, n) }
    { key = $1 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
      for (c = 4; c <= 8; c++) vals[key, c] = vals[key, c] " " $c }
    END {
      for (i = 1; i <= k; i++) {
        split(order[i], p, SUBSEP)
        printf "peers: %-9s %-8s rss %s | pss %s | cpu %s | wakeups %s | threads %s\n", p[1], p[2],
               stat(order[i], 4), stat(order[i], 5), stat(order[i], 6), stat(order[i], 7), stat(order[i], 8)
      }
      for (i = 1; i <= k; i++) {
        split(order[i], p, SUBSEP)
        if (p[2] == "kestrow") continue
        g = p[1] SUBSEP "kestrow"
        printf "peers: %-9s kestrow/%-8s rss %.2fx pss %.2fx cpu %.2fx wakeups %.2fx\n", p[1], p[2],
               median(g, 4) / median(order[i], 4), median(g, 5) / median(order[i], 5),
               (median(order[i], 6) > 0 ? median(g, 6) / median(order[i], 6) : 0),
               (median(order[i], 7) > 0 ? median(g, 7) / median(order[i], 7) : 0)
      }
    }'
} | tee -a "$out"
