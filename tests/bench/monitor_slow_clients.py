#!/usr/bin/env python3
"""The monitor's scrape time beside slow and idle HTTP clients.

Starts ROUTERS kestrow-routersim processes on 127.0.0.1 and one
kestrow-monitor watching them, waits until every link is up, then times
SCRAPES GET /metrics requests (one at a time, a new connection each): first
alone, then with SLOW sockets open that each send a request one byte a
second and IDLE sockets that send nothing. Prints the median and worst of
each run in milliseconds.

Usage: python3 tests/bench/monitor_slow_clients.py [BUILD_DIR [OUT_FILE]]
  KESTROW_BENCH_ROUTERS  simulated routers (default 100)
  KESTROW_BENCH_SLOW     slow sockets (default 200); KESTROW_BENCH_IDLE idle ones (default 50)
  KESTROW_BENCH_SCRAPES  timed scrapes per run (default 200)
"""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build"
out_file = sys.argv[2] if len(sys.argv) > 2 else None
routers = int(os.environ.get("KESTROW_BENCH_ROUTERS", "100"))
slow_n = int(os.environ.get("KESTROW_BENCH_SLOW", "200"))
idle_n = int(os.environ.get("KESTROW_BENCH_IDLE", "50"))
scrapes = int(os.environ.get("KESTROW_BENCH_SCRAPES", "200"))

work = tempfile.mkdtemp(prefix="kestrow-slow-clients.")
procs = []


def start_sims():
    ports = []
    for i in range(routers):
        p = subprocess.Popen([f"{build}/bin/kestrow-routersim", "--port", "0", "--password", "secret",
                              "--seed", str(i)], stdout=subprocess.PIPE, text=True)
        procs.append(p)
        ports.append(int(p.stdout.readline()))
    return ports


def start_monitor(ports):
    with open(f"{work}/pw", "w") as f:
        f.write("secret\n")
    os.chmod(f"{work}/pw", 0o600)
    with open(f"{work}/m.toml", "w") as f:
        for i, port in enumerate(ports):
            f.write(f'[[router]]\nname = "r{i}"\naddress = "127.0.0.1:{port}"\npassword_file = "pw"\n\n')
    err = open(f"{work}/mon.err", "w+")
    limit = str(slow_n + idle_n + 16)
    mon = subprocess.Popen([f"{build}/bin/kestrow-monitor", "--config", f"{work}/m.toml", "--listen",
                            "127.0.0.1:0", "--web.max-connections", limit,
                            "--web.max-connections-per-address", limit],
                           stdout=subprocess.DEVNULL, stderr=err)
    procs.append(mon)
    while True:
        err.seek(0)
        m = re.search(r"listening on [^ ]*:(\d+),", err.read())
        if m:
            return int(m.group(1))
        time.sleep(0.05)


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=60) as r:
        return r.read().decode()


def timed(port):
    times = []
    for _ in range(scrapes):
        t0 = time.perf_counter()
        body = scrape(port)
        times.append((time.perf_counter() - t0) * 1000)
        assert "kestrow_build_info" in body
    return statistics.median(times), max(times)


def main():
    port = start_monitor(start_sims())
    while len(re.findall(r"^kestrow_router_link_up\{.*\} 1$", scrape(port), re.M)) < routers:
        time.sleep(0.5)   # every link up before timing
    lines = [f"{routers} routers, {scrapes} scrapes each"]
    med, worst = timed(port)
    lines.append(f"alone:                          median {med:.2f} ms, worst {worst:.2f} ms")

    stop = threading.Event()
    request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"
    slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(slow_n)]
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(idle_n)]

    def drip():
        at = 0
        while not stop.wait(1.0):
            for s in slow:
                try:
                    s.send(request[at:at + 1])
                except OSError:
                    pass
            at = min(at + 1, len(request) - 3)

    t = threading.Thread(target=drip)
    t.start()
    med, worst = timed(port)
    stop.set()
    t.join()
    lines.append(f"{slow_n} slow + {idle_n} idle sockets: median {med:.2f} ms, worst {worst:.2f} ms")
    lines.append("load average: " + " ".join(open("/proc/loadavg").read().split()[:3]))
    for s in slow + idle:
        s.close()
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if out_file:
        with open(out_file, "w") as f:
            f.write(text)


try:
    main()
finally:
    for p in procs:
        p.terminate()
    for p in procs:
        p.wait()
