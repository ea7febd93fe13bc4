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
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
demo=$build/demo

for p in kestrow kestrow-routersim; do
  if [ ! -x "$bin/$p" ]; then
    echo "demo: $bin/$p is missing; run 'make build' first" >&2
    exit 1
  fi
done
mkdir -p "$demo"

sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# The simulator prints its port on its first line. A headless run is short: its
# one drop comes early.
drop_after=30
[ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || drop_after=5
"$bin/kestrow-routersim" --port 0 --drop-after "$drop_after" --down-for 3 >"$demo/routersim.out" 2>"$demo/routersim.err" &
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
if [ -f "$profile" ] && grep -q '^\[SETTING\]' "$profile"; then
  sed -i -e '/^ROUTERIP=/d' -e '/^LOG=/d' "$profile"
  sed -i -e "/^\[SETTING\]/a ROUTERIP=\"127.0.0.1:$port\"\nLOG=01000000" "$profile"
else
  printf '[SETTING]\nROUTERIP="127.0.0.1:%s"\nLOG=01000000\n' "$port" >"$profile"
fi
chmod 600 "$profile"

echo "demo: router simulator on 127.0.0.1:$port; profile and Router.Log in $demo"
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
