#!/usr/bin/env python3
"""Bring-up of a fabric against palsim, timed from the simulator's side.

    turnaround.py BINDIR [--topology 8+4] [--cecs 1] [--runs 1]

Draws the fabric with mkfabric.py (CECs started), starts palsim with
--timing and tkrd under a private root, waits for the second "PROCESS_SMAS
-> OPERATIONAL" in "TKR_Init.log" (the boards', then the CECs'), stops both and prints: the bring-up wall time (tkrd start to
OPERATIONAL), the median reply-to-next-request time per frame and cage (a
reply written by palsim to the next request it reads for the same frame and
cage), the median palsim turnaround (request read to reply written), and the
ratio of the wall time to (requests of the busiest frame and cage x one
round trip), the round trip being that median turnaround plus the median
reply-to-next-request floor of the fastest location.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(bindir, topology, cecs, wrap=()):
    root = tempfile.mkdtemp(prefix="turnaround.")
    for d in ("var/lumo/log", "opt/lumo/data", "opt/lumo/bin", "tmp/work"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    fab = subprocess.run([sys.executable, os.path.join(HERE, "mkfabric.py"), topology, "--cecs", str(cecs)],
                         check=True, capture_output=True, text=True).stdout
    fab = "\n".join(l + " sysinfo=224" if l.startswith("cec ") else l for l in fab.splitlines()) + "\n"
    with open(os.path.join(root, "tmp/fabric.fab"), "w") as f:
        f.write(fab)
    nsb, isb = (int(x) for x in topology.split("+")) if "+" in topology else (int(topology), 0)
    with open(os.path.join(root, "opt/lumo/data/tkrSwConfig"), "w") as f:
        f.write("1 1 %d\n" % nsb)
    ready = os.path.join(root, "tmp/palsim.ready")
    timing = os.path.join(root, "tmp/timing.txt")
    sim = subprocess.Popen([os.path.join(bindir, "palsim"), "--fabric", os.path.join(root, "tmp/fabric.fab"),
                            "--port", "0", "--ready-file", ready, "--log", os.path.join(root, "tmp/palsim.log"),
                            "--timing", timing])
    while not os.path.exists(ready):
        time.sleep(0.01)
    port = open(ready).read().split("port=")[1].split()[0]
    env = dict(os.environ, LUMO_ROOT=root, PALUND_PORT=port, TZ="UTC")
    initlog = os.path.join(root, "var/lumo/log/TKR_Init.log")
    t0 = time.monotonic()
    tkrd = subprocess.Popen(list(wrap) + [os.path.join(bindir, "tkrd")], env=env, cwd=os.path.join(root, "tmp/work"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = None
    while time.monotonic() - t0 < 150:
        try:
            with open(initlog, errors="replace") as f:
                # The boards reach it first, the CECs' adapters the second time.
                if f.read().count("PROCESS_SMAS -> OPERATIONAL") >= 2:
                    wall = time.monotonic() - t0
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    tkrd.send_signal(signal.SIGINT)
    tkrd.wait(60)
    sim.send_signal(signal.SIGTERM)
    sim.wait(30)
    return root, wall, timing, t0


def analyse(timing, until):
    last_reply = {}
    gaps = {}
    server = []
    pending = {}
    counts = {}
    for line in open(timing):
        kind, t, frame, cage, seq = line.split()
        t = float(t)
        if t > until:
            break
        loc = (int(frame), int(cage))
        if kind == "Q":
            counts[loc] = counts.get(loc, 0) + 1
            if loc in last_reply:
                gaps.setdefault(loc, []).append(t - last_reply.pop(loc))
            pending[seq] = t
        else:
            last_reply[loc] = t
            if seq in pending:
                server.append(t - pending.pop(seq))
    return gaps, server, counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--topology", default="8+4")
    ap.add_argument("--cecs", type=int, default=1)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--wrap", default="", help="a command tkrd runs under, e.g. 'perf record -g -o F --'")
    a = ap.parse_args()
    a.bindir = os.path.abspath(a.bindir)
    root, wall, timing, t0 = run_once(a.bindir, a.topology, a.cecs, a.wrap.split())
    print("tkrd started at %.6f (monotonic)" % t0)
    gaps, server, counts = analyse(timing, t0 + (wall or 1e9))
    if wall is None:
        print("OPERATIONAL not reached; root kept at", root)
        return 1
    print("bring-up wall time: %.3f s" % wall)
    print("median reply-to-next-request per frame-cage (ms, requests):")
    medians = {}
    for loc in sorted(gaps):
        if len(gaps[loc]) < 5:
            continue
        medians[loc] = statistics.median(gaps[loc]) * 1e3
        print("  f%d-%d %.3f (%d)" % (loc[0], loc[1], medians[loc], counts[loc]))
    allgaps = [g for l in gaps.values() for g in l]
    print("median reply-to-next-request overall: %.3f ms" % (statistics.median(allgaps) * 1e3))
    rt = statistics.median(server)
    floor = min(medians.values()) / 1e3
    busiest = max(counts, key=counts.get)
    print("median palsim turnaround: %.3f ms; busiest f%d-%d with %d requests" %
          (rt * 1e3, busiest[0], busiest[1], counts[busiest]))
    ideal = counts[busiest] * (rt + floor)
    print("ratio wall / (busiest x round trip %.3f ms): %.1f" % ((rt + floor) * 1e3, wall / ideal))
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("root:", root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
