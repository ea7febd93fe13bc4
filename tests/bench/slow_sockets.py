#!/usr/bin/env python3
"""Slow HTTP clients for the monitor's benchmarks: COUNT sockets to 127.0.0.1:PORT,
each sending a GET /metrics request one byte a second (with a long header, so
that the request never completes within a run). Prints "open COUNT" once every
socket is connected, then drips until SIGTERM or SIGINT.

Usage: python3 tests/bench/slow_sockets.py PORT COUNT
"""
import signal
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
print("open", len(socks), flush=True)
at = 0
try:
    while True:
        for s in socks:
            try:
                s.send(request[at:at + 1])
            except OSError:
                pass   # closed by the server: it stays counted as opened
        at = min(at + 1, len(request) - 3)
        time.sleep(1.0)
except KeyboardInterrupt:
    pass
