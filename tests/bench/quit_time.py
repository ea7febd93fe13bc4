#!/usr/bin/env python3
"""How long Quit takes: SIGTERM (which ends the gadget as Quit does, the window
hidden at once) to the process's exit, with a router on 127.0.0.1 that
  accepts   takes the connection and never says anything,
  connect   never accepts and has a full queue, so the connect stays under way,
  live      is kestrow-routersim, redrawing its status screen.
Each case runs TRIALS times under one Xvfb; prints min/median/max in ms.

  python3 tests/bench/quit_time.py BUILD_DIR [TRIALS] [OUT_FILE]
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.01)
    return False


def start_xvfb():
    for n in range(90, 120):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10):
            return xvfb, f":{n}"
        xvfb.kill()
    sys.exit("quit_time: no free display for Xvfb")


def router(kind, bin_dir):
    """The peer for `kind`: (port, things to close)."""
    if kind == "live":
        sim = subprocess.Popen([os.path.join(bin_dir, "kestrow-routersim"), "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return int(sim.stdout.readline()), [sim]
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(4 if kind == "accepts" else 0)
    keep = [lst]
    if kind == "connect":
        filler = socket.create_connection(lst.getsockname())
        keep.append(filler)
    return lst.getsockname()[1], keep


def one_run(kind, bin_dir, display, tmp):
    port, keep = router(kind, bin_dir)
    with open(os.path.join(tmp, "Kestrow.INI"), "w") as f:
        f.write(f'[SETTING]\nROUTERIP="127.0.0.1:{port}"\n')
    shot = os.path.join(tmp, "shot.png")
    if os.path.exists(shot):
        os.unlink(shot)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", KESTROW_SCREENSHOT=shot,
               XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_STATE_HOME=os.path.join(tmp, "state"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    gadget = subprocess.Popen([os.path.join(bin_dir, "kestrow")], cwd=tmp, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: os.path.exists(shot) and os.path.getsize(shot) > 0, 30):
            sys.exit("quit_time: the gadget did not paint")
        if kind == "accepts":
            keep[0].settimeout(30)
            keep.append(keep[0].accept()[0])
        elif kind == "live":
            time.sleep(1.5)   # logged in and following the screen
        else:
            time.sleep(0.3)   # inside the connect
        t0 = time.monotonic()
        gadget.send_signal(signal.SIGTERM)
        code = gadget.wait(timeout=30)
        ms = (time.monotonic() - t0) * 1000
        if code != 0:
            sys.exit(f"quit_time: exit status {code}")
        return ms
    finally:
        if gadget.poll() is None:
            gadget.kill()
        for k in keep:
            if isinstance(k, subprocess.Popen):
                k.kill()
                k.wait()
            else:
                k.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    trials = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    out = sys.argv[3] if len(sys.argv) > 3 else None
    bin_dir = os.path.abspath(os.path.join(build, "bin"))
    xvfb, display = start_xvfb()
    lines = [f"Quit: SIGTERM to exit, ms, {trials} runs (min / median / max)"]
    try:
        with tempfile.TemporaryDirectory(prefix="kestrow-quit-") as tmp:
            for kind in ("accepts", "connect", "live"):
                ms = [one_run(kind, bin_dir, display, tmp) for _ in range(trials)]
                lines.append(f"  {kind:8} {min(ms):7.1f} {statistics.median(ms):7.1f} {max(ms):7.1f}")
    finally:
        xvfb.kill()
        xvfb.wait()
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if out:
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
