#!/usr/bin/env python3
"""The route manager's download of a fabric's adapter tables against palsim.

    download_ratio.py BINDIR [--topology 8+4] [--cecs 1] [--delays 2,0] [--runs N] [--compare BINDIR2]

Draws the fabric with mkfabric.py (--cecs CECs per node board: 1 gives 8
CECs of 8 adapters on 8+4), CECs started (--booting: booting, each
downloaded in its boot window), starts palsim with
--timing --timing-requester and, for each delay of --delays (ms), every
table write (csp:6/8/19) answered after that delay, then
tkrd under a private root with its default "kavuconfig.def". Once every
CEC's download window was granted and ended, both are stopped and the route
task's requests (requester queue 3) to the CECs are read from the timing:
the download's wall time (its first request to its last reply), the
requests on the busiest CEC, one round trip (that CEC's mean palsim
turnaround plus the smallest per-CEC median reply-to-next-request gap:
what a request costs a CEC whose queue never runs dry), and the ratio of
the wall time to (busiest x round trip). Also: the spread of the CECs'
first requests and, per CEC, the stretches with nothing outstanding
longer than --idle-ms.

With --runs N (and --compare, a second build's tkrd run in turn with the
first against the first's palsim) one line per run and delay, then the
medians. Timing on a busy machine varies: compare medians of runs made in
turn.
"""
import argparse
import os
import shutil
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import turnaround  # noqa: E402

ROUTE_QUEUE = 3
GOAL_DELAYED = 1.2
GOAL_UNDELAYED = 1.5


class Control:
    """palsim's control channel: one line out, one line back."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))
        self.f = self.s.makefile("r")

    def cmd(self, line):
        self.s.sendall((line + "\n").encode())
        return self.f.readline().strip()

    def close(self):
        self.f.close()
        self.s.close()


def field(text, key):
    at = text.find(key)
    if at < 0:
        return -1
    digits = ""
    for c in text[at + len(key):]:
        if not c.isdigit():
            break
        digits += c
    return int(digits) if digits else -1


def run_once(simdir, bindir, topology, cecs, delay_ms, bound, booting=False):
    keys = " sysinfo=160 autoboot=1" if booting else " sysinfo=224"
    root, fab = turnaround.fabric_root("dlratio.", topology, cecs, keys)
    cecs = [l for l in fab.splitlines() if l.startswith("cec ")]
    names = [l.split("name=")[1].split()[0] for l in cecs]
    locs = set((int(l.split("frame=")[1].split()[0]), int(l.split("cage=")[1].split()[0])) for l in cecs)
    timing = os.path.join(root, "tmp/timing.txt")
    sim, text = turnaround.start_palsim(simdir, root, ["--timing-requester"])
    ctl = Control(int(text.split("control=")[1].split()[0]))
    if delay_ms > 0:
        r = ctl.cmd("fault csp:6/8/19 answer delay=%d" % delay_ms)
        if not r.startswith("ok"):
            raise RuntimeError("palsim refused the delay: " + r)
    tkrd = turnaround.start_tkrd(bindir, root, text)
    done = False
    t0 = time.monotonic()
    while time.monotonic() - t0 < bound and not done:
        done = True
        for n in names:
            q = ctl.cmd("query cec " + n)
            grants = field(q, "grants=")
            if "window=closed" not in q or grants <= 0 or field(q, "ends=") < grants:
                done = False
                break
        if not done:
            time.sleep(0.05)
    ctl.close()
    turnaround.stop(tkrd, sim)
    return root, done, timing, locs


def analyse(timing, cecs, idle_ms):
    """The route task's requests to the CECs (frame, cage) in the timing: the figures as a dict, or None."""
    first = last = None
    pending = {}
    counts, turn, gaps, firsts, lastreply = {}, {}, {}, {}, {}
    for line in open(timing):
        parts = line.split()
        if len(parts) < 7 or int(parts[5]) != ROUTE_QUEUE:
            continue
        kind, t, loc, seq = parts[0], float(parts[1]), (int(parts[2]), int(parts[3])), parts[4]
        if loc not in cecs:
            continue
        if kind == "Q":
            counts[loc] = counts.get(loc, 0) + 1
            firsts.setdefault(loc, t)
            if first is None:
                first = t
            if loc in lastreply:
                gaps.setdefault(loc, []).append(t - lastreply.pop(loc))
            pending[(loc, seq)] = t
        else:
            last = t
            lastreply[loc] = t
            if (loc, seq) in pending:
                turn.setdefault(loc, []).append(t - pending.pop((loc, seq)))
    if first is None or last is None or not gaps:
        return None
    # What a CEC whose queue never runs dry costs: its requests' turnarounds
    # and, per request, the smallest median gap of any CEC.
    floor = min(statistics.median(g) for g in gaps.values())
    ideal = {l: sum(turn.get(l, [])) + counts[l] * floor for l in counts}
    busiest = max(ideal, key=ideal.get)
    wall = last - first
    idle = [sum(1 for g in gaps.get(l, []) if g * 1e3 > idle_ms) for l in counts]
    return {
        "wall_s": wall,
        "busiest": counts[busiest],
        "rtt_ms": ideal[busiest] / counts[busiest] * 1e3,
        "floor_ms": floor * 1e3,
        "ideal_s": ideal[busiest],
        "ratio": wall / ideal[busiest],
        "first_spread_ms": (max(firsts.values()) - min(firsts.values())) * 1e3,
        "idle_min": min(idle),
        "idle_max": max(idle),
        "unanswered": len(pending),
    }


KEYS = ("wall_s", "ideal_s", "busiest", "rtt_ms", "floor_ms", "ratio", "first_spread_ms", "idle_min", "idle_max", "unanswered")


def line(name, f):
    return "%-34s " % name + " ".join("%s=%.3f" % (k, f[k]) for k in KEYS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--topology", default="8+4")
    ap.add_argument("--cecs", type=int, default=1, help="CECs per node board")
    ap.add_argument("--delays", default="2,0", help="table-write delays in ms, one measurement each")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--compare", default="", help="a second BINDIR whose tkrd runs in turn with the first")
    ap.add_argument("--idle-ms", type=float, default=1.0, help="an idle stretch: a gap longer than this")
    ap.add_argument("--bound", type=float, default=120.0, help="seconds to wait for the download's end")
    ap.add_argument("--booting", action="store_true",
                    help="the CECs boot under the daemon (their ideal downloads), else they are started")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    simdir = os.path.abspath(a.bindir)
    dirs = [simdir] + ([os.path.abspath(a.compare)] if a.compare else [])
    delays = [int(d) for d in a.delays.split(",")]
    results = {(d, ms): [] for d in dirs for ms in delays}
    for i in range(a.runs):
        for ms in delays:
            for d in dirs:
                root, done, timing, locs = run_once(simdir, d, a.topology, a.cecs, ms, a.bound, a.booting)
                f = analyse(timing, locs, a.idle_ms) if done else None
                if f is None:
                    print("download not ended (delay %d ms, %s); root kept at %s" % (ms, d, root))
                    return 1
                results[(d, ms)].append(f)
                print(line("run %d delay=%dms %s" % (i + 1, ms, d), f))
                if a.keep:
                    print("root:", root)
                else:
                    shutil.rmtree(root, ignore_errors=True)
    for ms in delays:
        goal = GOAL_DELAYED if ms > 0 else GOAL_UNDELAYED
        for d in dirs:
            med = {k: statistics.median(r[k] for r in results[(d, ms)]) for k in KEYS}
            print(line("median of %d delay=%dms %s" % (a.runs, ms, d), med) +
                  " ratio/goal(%.1f)=%.2f" % (goal, med["ratio"] / goal))
    return 0


if __name__ == "__main__":
    sys.exit(main())
