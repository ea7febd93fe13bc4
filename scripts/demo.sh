#!/usr/bin/env bash
# make demo: runs the Kestrow window against the bundled router simulator.
#
# Starts kestrow-routersim on 127.0.0.1 (a free port, changing rates, a link
# drop every 30 seconds), points the demo profile at it (logging on), and
# starts the window in the demo directory, where Kestrow.INI, Router.Log and
# Kestrow.History then live. Closing the window (or Quit from its right-click
# menu) ends both. Without a display it runs the window under Xvfb for a few
# seconds (the link drops once, after 5 seconds) and saves a screenshot of it
# and one of the History window instead.
#
# The second argument picks the router's console: builtin (the default), kv
# (a command line printing "key = value" lines) or table (a command line
# printing a table of downstream/upstream figures). The bundled definitions
# are copied to the demo's own data folder ($XDG_DATA_HOME), so the Settings
# dialog offers their router types without installing anything.
set -euo pipefail

build=${1:-build}
router=${2:-builtin}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
demo=$build/demo
# Each console keeps its own files, so one router's history is not mixed into
# another's.
[ "$router" = builtin ] || demo=$build/demo-$router

for p in kestrow kestrow-routersim; do
  if [ ! -x "$bin/$p" ]; then
    echo "demo: $bin/$p is missing; run 'make build' first" >&2
    exit 1
  fi
done
mkdir -p "$demo"

# The console style the simulator speaks, and the router type and user name the
# profile names for it.
case $router in
  builtin) style=;      type=;             user= ;;
  kv)      style=kv;    type=cli-keyvalue; user=admin ;;
  table)   style=table; type=cli-table;    user= ;;
  *) echo "demo: unknown router '$router' (builtin, kv or table)" >&2; exit 1 ;;
esac
export XDG_DATA_HOME=$demo/data
mkdir -p "$XDG_DATA_HOME/kestrow/routers"
cp "$root"/routers/*.toml "$XDG_DATA_HOME/kestrow/routers/"

sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# The simulator prints its port on its first line. A headless run is short: its
# one drop comes early.
drop_after=30
[ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || drop_after=5
sim_args=(--port 0 --drop-after "$drop_after" --down-for 3)
[ -n "$style" ] && sim_args+=(--style "$style" --user admin --any-password)
"$bin/kestrow-routersim" "${sim_args[@]}" >"$demo/routersim.out" 2>"$demo/routersim.err" &
sim_pid=$!
port=
for _ in $(seq 50); do
  port=$(head -n 1 "$demo/routersim.out" 2>/dev/null | tr -dc 0-9)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the router simulator did not start:" >&2
  cat "$demo/routersim.err" >&2
  exit 1
fi

# The profile: the router address always on loopback, logging on; the place,
# font and bar scales of an earlier demo run are kept.
profile=$demo/Kestrow.INI
# The router type and user name follow the console chosen.
keys="ROUTERIP=\"127.0.0.1:$port\"\nLOG=01000000"
[ -n "$type" ] && keys+="\nROUTERTYPE=\"$type\""
[ -n "$user" ] && keys+="\nROUTERUSER=\"$user\""
if [ -f "$profile" ] && grep -q '^\[SETTING\]' "$profile"; then
  sed -i -e '/^ROUTERIP=/d' -e '/^LOG=/d' -e '/^ROUTERTYPE=/d' -e '/^ROUTERUSER=/d' "$profile"
  sed -i -e "/^\[SETTING\]/a $keys" "$profile"
else
  printf '[SETTING]\n%b\n' "$keys" >"$profile"
fi
chmod 600 "$profile"

echo "demo: router simulator (${style:-built-in} console) on 127.0.0.1:$port; profile and Router.Log in $demo"
echo "demo: other consoles: make demo ROUTER=kv, make demo ROUTER=table (router types in $XDG_DATA_HOME/kestrow/routers)"
cd "$demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: drag the window with the left button, right-click for the menu; Quit ends the demo"
  echo "demo: the link drops every 30 seconds; right-click, History... shows the drops"
  "$bin/kestrow" || true
else
  if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "demo: no display (DISPLAY is not set) and no Xvfb: nothing to show" >&2
    exit 1
  fi
  echo "demo: no display (DISPLAY is not set): running the window under Xvfb for 12 seconds"
  rm -f screenshot.png
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    # A headless session (CI, ssh) has none; Qt wants a private one.
    export XDG_RUNTIME_DIR="$demo/run"
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  fi
  KESTROW_SCREENSHOT=$demo/screenshot.png xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" \
    timeout -s TERM 12 "$bin/kestrow" || true
  if [ -f screenshot.png ]; then
    echo "demo: screenshot of the window: $demo/screenshot.png"
    if [ -x "$bin/kestrow-history-shot" ] && [ -f Kestrow.History ] &&
       QT_QPA_PLATFORM=offscreen "$bin/kestrow-history-shot" Kestrow.History history.png --span hour 2>/dev/null; then
      echo "demo: the History window after the drop: $demo/history.png"
    fi
  else
    echo "demo: the window did not show; see the messages above" >&2
    exit 1
  fi
fi
