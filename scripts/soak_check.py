#!/usr/bin/env python3
"""Checks a soak run's directory (scripts/soak.sh) against the schedules played.

usage: soak_check.py OUT

Writes OUT/report.txt (also printed) and OUT/table.md (the samples, a row a
minute), and exits 1 when a check fails.

The checks:
- every uptime reset (drop or reboot) the gadget's router played is in
  Router.Log exactly once, and in the history as exactly one outage with the
  cause "line drop"; no other line or line-drop outage;
- every time the gadget's router did not listen (refused, rebooting) lies inside
  an outage of the history;
- for each router the monitor had the whole run, kestrow_router_link_drops_total
  equals the resets its schedule played, and no drop was lost;
- nothing crashed or exited badly, no sanitizer report (on a program's standard
  error, or in OUT/sanitizer/, where a sanitized build writes them), the first
  lines of each report in report.txt;
- after the warm-up (10 minutes, or a third of runs shorter than 30 minutes):
  anonymous resident memory (RssAnon: heap and stacks, where a leak shows; code
  read in again is not one) grows by less than 1 MiB, and descriptors and threads do not
  grow. The monitor runs every router on one event loop: its threads are a
  constant and may not grow at all; its descriptors are counted less the routers
  it reaches (which connect and disconnect all the time), at most 10 above their
  warm-up peak; its resident memory may move by PAGE_COPIES /metrics pages more
  (the page of the last scrape, metrics.txt, and its gzip copy are allocated and
  freed at each scrape, and the allocator keeps freed blocks of that size for
  the next one). Under a sanitizer (run.tsv says
  which) resident memory is shown, not bounded: ASan's quarantine of freed
  blocks and TSan's shadow and history grow with every allocation, whatever the
  program does; descriptors and threads keep their bounds.
A reset in the last GRACE_S seconds may not have been seen yet (a reboot is seen
at the next session, after a refusal and the back-off) and is allowed to be missing.
"""
import glob
import json
import os
import re
import sqlite3
import sys
import time

GRACE_S = 180
RSS_BOUND_KB = 1024
MONITOR_SLACK = 10   # descriptors above the warm-up peak, less the routers reached
PAGE_COPIES = 2      # /metrics pages of resident memory the monitor may move by
REPORT_LINES = 8   # of each sanitizer report, into report.txt
LINE_DROP = 1


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def schedule(path):
    """(ms, event, detail) of a chaos router's schedule."""
    return [(int(r[0]), r[1], r[2] if len(r) > 2 else "") for r in read_tsv(path)]


def resets(sched):
    return [ms / 1000 for ms, e, _ in sched if e in ("drop", "reboot")]


def quiet_periods(sched):
    """[start, end] seconds when nothing listened."""
    out, start = [], None
    for ms, e, _ in sched:
        if e in ("refuse", "reboot"):
            start = ms / 1000
        elif e == "listen" and start is not None:
            out.append((start, ms / 1000))
            start = None
    return out


def router_log(path):
    """Times (seconds since the epoch) of Router.Log's lines."""
    if not os.path.exists(path):
        return []
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ", line)
            if m:
                out.append(time.mktime(time.strptime(m.group(1), "%Y/%m/%d %H:%M:%S")))
    return out


def router_metrics(text):
    """{(name, router): value} of the page's samples with the router label alone."""
    return {(m.group(1), m.group(2)): float(m.group(3))
            for m in re.finditer(r'^(\w+)\{router="([^"\\]*)"\} (\S+)$', text, re.M)}


def match_resets(reset_times, seen_times, end_s, what, problems):
    """Each reset before the grace has exactly one seen time after it and before the
    next reset; none is seen before the first. Returns (played, seen)."""
    bounds = reset_times + [float("inf")]
    seen = sorted(seen_times)
    before = [s for s in seen if s < (reset_times[0] - 2 if reset_times else float("inf"))]
    if before:
        problems.append("%s: %d seen before any reset was played" % (what, len(before)))
    for k, r in enumerate(reset_times):
        n = sum(1 for s in seen if r - 2 <= s < bounds[k + 1] - 2)
        late = r > end_s - GRACE_S
        if n > 1 or (n == 0 and not late):
            problems.append("%s: the reset at %s was seen %d times" % (what, time.strftime("%H:%M:%S", time.localtime(r)), n))
    return len(reset_times), len(seen)


def check_gadget(out, end_s, problems, lines):
    sched = schedule(os.path.join(out, "gadget", "schedule.tsv"))
    rs = resets(sched)
    log = router_log(os.path.join(out, "gadget", "Router.Log"))
    played, seen = match_resets(rs, log, end_s, "Router.Log", problems)
    lines.append("gadget: %d uptime resets played, %d lines in Router.Log" % (played, seen))
    kinds = {}
    for _, e, d in sched:
        if e == "session":
            kinds[d] = kinds.get(d, 0) + 1
    lines.append("gadget: sessions played: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    hist = os.path.join(out, "gadget", "Kestrow.History")
    if not os.path.exists(hist):
        problems.append("no Kestrow.History")
        return
    db = sqlite3.connect("file:%s?mode=ro" % hist, uri=True)
    outages = db.execute("SELECT started, ended, cause FROM outages ORDER BY started").fetchall()
    drops = [o for o in outages if o[2] == LINE_DROP]
    # A line-drop outage belongs to the reset inside it, or to the one just before its start.
    owners = []
    for s, e, _ in drops:
        inside = [r for r in rs if s - 2 <= r <= (e if e is not None else float("inf")) + 2]
        owners.append(inside[0] if inside else max([r for r in rs if r <= s + 2], default=None))
    for k, r in enumerate(rs):
        n = owners.count(r)
        if n > 1 or (n == 0 and r <= end_s - GRACE_S):
            problems.append("history: the reset at %s is in %d line-drop outages" % (time.strftime("%H:%M:%S", time.localtime(r)), n))
    if None in owners:
        problems.append("history: %d line-drop outages with no reset played" % owners.count(None))
    quiet = quiet_periods(sched)
    for a, b in quiet:
        if not any(s - 3 <= a and (e is None or e + 3 >= b) for s, e, _ in outages):
            problems.append("history: no outage covers %s to %s, when nothing listened" % (
                time.strftime("%H:%M:%S", time.localtime(a)), time.strftime("%H:%M:%S", time.localtime(b))))
    by_cause = {}
    for o in outages:
        by_cause[o[2]] = by_cause.get(o[2], 0) + 1
    lines.append("gadget: history outages by cause (1 line drop, 2 unreachable, 3 ended): %s; %d times without a listener" % (
        ", ".join("%d: %d" % kv for kv in sorted(by_cause.items())), len(quiet)))


def check_monitor(out, run, end_s, problems, lines):
    values = router_metrics(open(os.path.join(out, "monitor", "metrics.txt")).read())
    played = counted = 0
    for i in range(int(run["core"])):
        name = "r%d" % i
        rs = resets(schedule(os.path.join(out, "monitor", name + ".tsv")))
        got = values.get(("kestrow_router_link_drops_total", name))
        lost = values.get(("kestrow_router_link_drops_lost_total", name))
        if got is None:
            problems.append("monitor: no drop counter for %s" % name)
            continue
        late = sum(1 for r in rs if r > end_s - GRACE_S)
        if not (len(rs) - late <= got <= len(rs)):
            problems.append("monitor: %s counted %d drops, its schedule played %d (%d in the last %d s)" % (
                name, got, len(rs), late, GRACE_S))
        if lost:
            problems.append("monitor: %s lost %d drops" % (name, lost))
        played += len(rs)
        counted += int(got)
    lines.append("monitor: %d routers the whole run: %d uptime resets played, %d counted" % (int(run["core"]), played, counted))


def report_head(text, start=0):
    """The first REPORT_LINES lines of the report in text from line start, less
    the rulers of "=" the sanitizers put around it, each indented for report.txt."""
    lines = [l for l in text.splitlines()[start:] if l.strip() and l.strip("=")]
    return "".join("\n    " + l for l in lines[:REPORT_LINES])


def check_crashes(out, problems):
    crashes = open(os.path.join(out, "crashes.txt")).read().strip()
    if crashes:
        problems.extend(crashes.splitlines())
    for f in [os.path.join(out, "gadget", "gadget.err"), os.path.join(out, "monitor", "monitor.err"), os.path.join(out, "chaos.err")]:
        if os.path.exists(f):
            text = open(f, errors="replace").read()
            if "Sanitizer" in text or "runtime error:" in text:
                first = next(k for k, l in enumerate(text.splitlines()) if "Sanitizer" in l or "runtime error:" in l)
                problems.append("sanitizer report in %s:%s" % (f, report_head(text, first)))
    # Sanitized builds write their reports here, one file per process (NAME.PID).
    for f in sorted(glob.glob(os.path.join(out, "sanitizer", "*"))):
        text = open(f, errors="replace").read()
        if text.strip():
            n = len(re.findall(r"^(?:==\d+==)?(?:ERROR|WARNING): \w*Sanitizer", text, re.M))
            problems.append("sanitizer report in %s (%d in the file):%s" % (f, n, report_head(text)))


def check_growth(out, seconds, sanitizer, problems, lines):
    rows = read_tsv(os.path.join(out, "samples.tsv"))[1:]
    page_kb = os.path.getsize(os.path.join(out, "monitor", "metrics.txt")) // 1024
    warm = 600 if seconds >= 1800 else (seconds // 3) // 10 * 10
    lines.append("growth after a warm-up of %d s:" % warm)
    for proc in ("gadget", "monitor"):
        s = [r for r in rows if r[1] == proc and r[2] != "-"]
        if not s:
            problems.append("%s: no samples" % proc)
            continue
        t = [int(r[0]) for r in s]
        rss, fds, thr = ([int(r[i]) for r in s] for i in (2, 3, 4))
        # The bound is on anonymous memory (heap, stacks): a leak grows it. The
        # code and read-only data the gadget gave back after start-up are read in
        # again when a path runs for the first time (a login after a flood, a
        # dialog): they grow the resident set, not the program's own memory.
        anon = [int(r[7]) if len(r) > 7 and r[7] not in ("-", "") else None for r in s]
        if all(a is not None for a in anon):
            total, rss, kind = rss, anon, "anonymous resident"
        else:
            total, kind = rss, "resident"   # samples of a run without the anon_kb column
        bound = RSS_BOUND_KB
        if proc == "monitor":
            reach = [int(r[6]) if r[6] not in ("-", "") else 0 for r in s]
            fds = [f - n for f, n in zip(fds, reach)]
            bound += PAGE_COPIES * page_kb
        before = [k for k in range(len(t)) if t[k] < warm]
        after = [k for k in range(len(t)) if t[k] >= warm]
        if not before or not after:
            problems.append("%s: too few samples" % proc)
            continue
        base = rss[after[0]]
        grow = max(rss[k] for k in after) - base
        total_grow = max(total[k] for k in after) - total[after[0]]
        slack = MONITOR_SLACK if proc == "monitor" else 0   # descriptors; threads get none
        f_peak, f_after = max(fds[k] for k in before), max(fds[k] for k in after)
        t_peak, t_after = max(thr[k] for k in before), max(thr[k] for k in after)
        what = " (less the routers reached)" if proc == "monitor" else ""
        lines.append("  %s: %s %d kB at the warm-up's end, at most +%d kB after (bound %d kB; all resident %d kB, at most +%d kB); descriptors%s peak %d, then %d; threads peak %d, then %d" % (
            proc, kind, base, grow, bound, total[after[0]], total_grow, what, f_peak, f_after, t_peak, t_after))
        if grow >= bound and sanitizer != "none":
            lines.append("  %s: resident memory not bounded under the %s sanitizer (its own memory grows)" % (proc, sanitizer))
        elif grow >= bound:
            problems.append("%s: %s memory grew by %d kB after the warm-up" % (proc, kind, grow))
        if f_after > f_peak + slack:
            problems.append("%s: descriptors grew from %d to %d" % (proc, f_peak, f_after))
        if t_after > t_peak:
            problems.append("%s: threads grew from %d to %d" % (proc, t_peak, t_after))
    write_table(out, rows)


def write_table(out, rows):
    """A row a minute: time, and for each process resident kB, descriptors, threads,
    CPU % of one core over the minute before."""
    tick = os.sysconf("SC_CLK_TCK")
    by = {}
    for r in rows:
        by.setdefault(int(r[0]), {})[r[1]] = r
    times = sorted(t for t in by if t % 60 == 0 or t == max(by))
    md = ["| min | gadget kB | fds | threads | CPU % | monitor kB | fds | threads | CPU % | reached |",
          "|---|---|---|---|---|---|---|---|---|---|"]
    prev = None
    for t in times:
        cells = ["%g" % (t / 60)]
        for proc in ("gadget", "monitor"):
            r = by[t].get(proc)
            if not r or r[2] == "-":
                cells += ["-"] * 4
                continue
            cpu = "-"
            if prev is not None and by[prev].get(proc) and by[prev][proc][5] != "-":
                cpu = "%.2f" % (100.0 * (int(r[5]) - int(by[prev][proc][5])) / tick / (t - prev))
            cells += [r[2], r[3], r[4], cpu]
        m = by[t].get("monitor")
        cells.append(m[6] if m else "-")
        md.append("| " + " | ".join(cells) + " |")
        prev = t
    with open(os.path.join(out, "table.md"), "w") as f:
        f.write("\n".join(md) + "\n")


def check_prometheus(out, problems, lines):
    try:
        n = json.load(open(os.path.join(out, "prometheus", "scrapes.json")))["data"]["result"]
        u = json.load(open(os.path.join(out, "prometheus", "up.json")))["data"]["result"]
    except (OSError, ValueError, KeyError):
        lines.append("prometheus: no figures")
        return
    if not n or not u:
        problems.append("prometheus: no scrapes recorded")
        return
    total, up = float(n[0]["value"][1]), float(u[0]["value"][1])
    lines.append("prometheus: %d scrapes, %d of them answered" % (total, up))
    if up < total:
        problems.append("prometheus: %d scrapes not answered" % (total - up))


def main():
    out = sys.argv[1]
    run = dict(r[:2] for r in read_tsv(os.path.join(out, "run.tsv")))
    seconds = int(run["seconds"])
    end_s = int(run["end_ms"]) / 1000
    problems, lines = [], ["soak of %d s, %s routers for the monitor" % (seconds, run["routers"])]
    if int(run.get("scrape_failures", 0)):
        problems.append("%s /metrics requests of the sampler failed" % run["scrape_failures"])
    for check in (lambda: check_gadget(out, end_s, problems, lines),
                  lambda: check_monitor(out, run, end_s, problems, lines),
                  lambda: check_crashes(out, problems),
                  lambda: check_growth(out, seconds, run.get("sanitizer", "none"), problems, lines),
                  lambda: check_prometheus(out, problems, lines)):
        try:
            check()
        except (OSError, ValueError, sqlite3.Error) as e:
            problems.append("cannot check: %s" % e)
    lines += ["FAIL: " + p for p in problems] or ["all checks passed"]
    with open(os.path.join(out, "report.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
