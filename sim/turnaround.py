#!/usr/bin/env python3
"""Bring-up of a fabric against palsim, timed from the simulator's side.

    turnaround.py BINDIR [--topology 8+4] [--cecs 1] [--runs N] [--compare BINDIR2]

Draws the fabric with mkfabric.py (CECs started), starts palsim with
--timing and tkrd under a private root, waits for the second "PROCESS_SMAS
-> OPERATIONAL" in "TKR_Init.log" (the boards', then the CECs'), stops both and prints: the bring-up wall time (tkrd start to
OPERATIONAL), the median reply-to-next-request time per frame and cage (a
reply written by palsim to the next request it reads for the same frame and
cage), the median palsim turnaround (request read to reply written), and the
ratio of the wall time to (requests of the busiest frame and cage x one
round trip), the round trip being that median turnaround plus the median
reply-to-next-request floor of the fastest location (and the same against a
nominal round trip, --rtt-ms). With --runs N (and --compare, a second build
run in turn with the first, e.g. before and after a change) it prints one
line of figures per run and their medians: wall_s, cpu_s (tkrd's CPU time
until OPERATIONAL), median_ms (all gaps), loc_median_ms (the median of the
per-location medians), sim_ms (palsim's median turnaround), busiest (its
requests) and both ratios, then each
frame and cage's median gap (the median over the runs). Timing on a
loaded machine varies by a factor of two: compare medians of runs made in
turn, never a single run. A single run also prints each tkrd thread's run
time (main, Input and INIT carry the requests); --wrap and --sim-wrap run
tkrd or palsim under a command (e.g. perf record). init_us is the INIT
thread's CPU time until OPERATIONAL over the requests palsim read until then
(every request of the bring-up, the communication task's few among them).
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


def fabric_root(prefix, topology, cecs, cec_keys):
    """A private root with the fabric drawn by mkfabric.py, each CEC line
    given `cec_keys`, and tkrSwConfig: (root, the fabric's text)."""
    root = tempfile.mkdtemp(prefix=prefix)
    for d in ("var/lumo/log", "opt/lumo/data", "opt/lumo/bin", "tmp/work"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    fab = subprocess.run([sys.executable, os.path.join(HERE, "mkfabric.py"), topology, "--cecs", str(cecs)],
                         check=True, capture_output=True, text=True).stdout
    fab = "\n".join(l + cec_keys if l.startswith("cec ") else l for l in fab.splitlines()) + "\n"
    with open(os.path.join(root, "tmp/fabric.fab"), "w") as f:
        f.write(fab)
    nsb = int(topology.split("+")[0])
    with open(os.path.join(root, "opt/lumo/data/tkrSwConfig"), "w") as f:
        f.write("1 1 %d\n" % nsb)
    return root, fab


def start_palsim(simdir, root, extra=(), wrap=(), bound=30.0):
    """palsim on root's fabric, timing into tmp/timing.txt: (process, the
    ready file's text) once it is ready."""
    ready = os.path.join(root, "tmp/palsim.ready")
    sim = subprocess.Popen(list(wrap) + [os.path.join(simdir, "palsim"), "--fabric", os.path.join(root, "tmp/fabric.fab"),
                           "--port", "0", "--ready-file", ready, "--log", os.path.join(root, "tmp/palsim.log"),
                           "--timing", os.path.join(root, "tmp/timing.txt")] + list(extra))
    t0 = time.monotonic()
    while not os.path.exists(ready):
        if time.monotonic() - t0 > bound:
            raise RuntimeError("palsim not ready")
        time.sleep(0.01)
    return sim, open(ready).read()


def start_tkrd(bindir, root, ready_text, wrap=()):
    env = dict(os.environ, LUMO_ROOT=root, PALUND_PORT=ready_text.split("port=")[1].split()[0], TZ="UTC")
    return subprocess.Popen(list(wrap) + [os.path.join(bindir, "tkrd")], env=env, cwd=os.path.join(root, "tmp/work"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(tkrd, sim):
    tkrd.send_signal(signal.SIGINT)
    tkrd.wait(60)
    sim.send_signal(signal.SIGTERM)
    sim.wait(30)


def run_once(bindir, topology, cecs, wrap=(), simwrap=(), at_operational=None):
    """at_operational(pid, root), when given, runs at OPERATIONAL before tkrd is stopped."""
    root, _ = fabric_root("turnaround.", topology, cecs, " sysinfo=224")
    timing = os.path.join(root, "tmp/timing.txt")
    sim, ready_text = start_palsim(bindir, root, wrap=simwrap)
    initlog = os.path.join(root, "var/lumo/log/TKR_Init.log")
    t0 = time.monotonic()
    tkrd = start_tkrd(bindir, root, ready_text, wrap)
    wall = None
    cpu = None
    threads = []
    marker = b"PROCESS_SMAS -> OPERATIONAL"
    seen, tail, f = 0, b"", None
    # Read only what is new, every millisecond: the wall time is the moment
    # the record reaches the file (tkrd writes its state changes at once).
    while time.monotonic() - t0 < 150:
        if f is None:
            try:
                f = open(initlog, "rb")
            except FileNotFoundError:
                pass
        if f is not None:
            data = tail + f.read()
            seen += data.count(marker)
            tail = data[-(len(marker) - 1):]
            # The boards reach it first, the CECs' adapters the second time.
            if seen >= 2:
                wall = time.monotonic() - t0
                cpu = cpu_seconds(tkrd.pid)
                threads = thread_seconds(tkrd.pid)
                break
        time.sleep(0.001)
    if f is not None:
        f.close()
    if at_operational and wall is not None:
        at_operational(tkrd.pid, root)
    stop(tkrd, sim)
    return root, wall, timing, t0, cpu, threads


def thread_seconds(pid):
    """CPU seconds of each thread of a process so far, in the order the threads were started."""
    out = []
    try:
        tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
    except OSError:
        return out
    for tid in tids:
        try:
            # Run time in nanoseconds (stat counts in clock ticks only).
            with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as f:
                out.append((tid, int(f.read().split()[0]) / 1e9))
        except (OSError, IndexError, ValueError):
            pass
    return out


# The INIT task's thread among the live ones in start order: the main thread
# and the log writer's come first, then the tasks Input, Sys, Comm, Ext, Init.
INIT_THREAD = 6


def init_seconds(threads):
    return threads[INIT_THREAD][1] if len(threads) > INIT_THREAD else float("nan")


def cpu_seconds(pid):
    """User and system time of a process so far, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def first_request(timing):
    """Monotonic time of the first request palsim read, or None."""
    for line in open(timing):
        kind, t = line.split()[:2]
        if kind == "Q":
            return float(t)
    return None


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


def measure(bindir, a, verbose):
    """One run; the figures as a dict, or None when OPERATIONAL was not reached."""
    root, wall, timing, t0, cpu, threads = run_once(bindir, a.topology, a.cecs, a.wrap.split(), a.sim_wrap.split())
    gaps, server, counts = analyse(timing, t0 + (wall or 1e9))
    if wall is None:
        print("OPERATIONAL not reached; root kept at", root)
        return None
    medians = {}
    for loc in sorted(gaps):
        if len(gaps[loc]) >= 5:
            medians[loc] = statistics.median(gaps[loc]) * 1e3
    allgaps = [g for l in gaps.values() for g in l]
    rt = statistics.median(server)
    floor = min(medians.values()) / 1e3
    busiest = max(counts, key=counts.get)
    first = first_request(timing)
    f = {
        "first_ms": (first - t0) * 1e3 if first is not None else float("nan"),
        "wall_s": wall,
        "cpu_s": cpu if cpu is not None else float("nan"),
        "median_ms": statistics.median(allgaps) * 1e3,
        "loc_median_ms": statistics.median(medians.values()),
        "sim_ms": rt * 1e3,
        "busiest": counts[busiest],
        "init_us": init_seconds(threads) / max(1, sum(counts.values())) * 1e6,
        "ratio": wall / (counts[busiest] * (rt + floor)),
        "ratio_nominal": wall / (counts[busiest] * a.rtt_ms / 1e3),
        "locations": medians,
    }
    if verbose:
        print("tkrd started at %.6f (monotonic)" % t0)
        print("exec to first request: %.2f ms (ratio to the 2 ms goal %.2f)" % (f["first_ms"], f["first_ms"] / 2.0))
        print("INIT cpu per request: %.1f us over %d requests (ratio to the 6 us goal %.2f)" %
              (f["init_us"], sum(counts.values()), f["init_us"] / 6.0))
        print("bring-up wall time: %.3f s" % wall)
        if cpu is not None:
            print("tkrd cpu time until then: %.3f s" % cpu)
        if threads:
            print("  per thread (in the order started): " + " ".join("%.3f" % t for _, t in threads))
        print("median reply-to-next-request per frame-cage (ms, requests):")
        for loc in sorted(medians):
            print("  f%d-%d %.3f (%d)" % (loc[0], loc[1], medians[loc], counts[loc]))
        print("median reply-to-next-request overall: %.3f ms" % f["median_ms"])
        print("median palsim turnaround: %.3f ms; busiest f%d-%d with %d requests" %
              (rt * 1e3, busiest[0], busiest[1], counts[busiest]))
        print("ratio wall / (busiest x round trip %.3f ms): %.1f" % ((rt + floor) * 1e3, f["ratio"]))
        print("ratio wall / (busiest x nominal round trip %.3f ms): %.1f" % (a.rtt_ms, f["ratio_nominal"]))
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("root:", root)
    return f


KEYS = ("first_ms", "wall_s", "cpu_s", "init_us", "median_ms", "loc_median_ms", "sim_ms", "busiest", "ratio",
        "ratio_nominal")


def line(name, f):
    return "%-28s " % name + " ".join("%s=%.3f" % (k, f[k]) for k in KEYS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--topology", default="8+4")
    ap.add_argument("--cecs", type=int, default=1)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--wrap", default="", help="a command tkrd runs under, e.g. 'perf record -g -o F --'")
    ap.add_argument("--sim-wrap", default="", help="the same for palsim")
    ap.add_argument("--runs", type=int, default=1, help="runs; with more than one, one line each and the medians")
    ap.add_argument("--compare", default="", help="a second BINDIR, run in turn with the first (before/after)")
    ap.add_argument("--rtt-ms", type=float, default=0.05,
                    help="the nominal round trip of the second ratio (the issue's 0.05 ms)")
    a = ap.parse_args()
    dirs = [os.path.abspath(a.bindir)] + ([os.path.abspath(a.compare)] if a.compare else [])
    if a.runs == 1 and len(dirs) == 1:
        return 0 if measure(dirs[0], a, True) else 1
    results = {d: [] for d in dirs}
    for i in range(a.runs):
        for d in dirs:
            f = measure(d, a, False)
            if f is None:
                return 1
            results[d].append(f)
            print(line("run %d %s" % (i + 1, d), f))
    for d in dirs:
        med = {k: statistics.median(r[k] for r in results[d]) for k in KEYS}
        print(line("median of %d: %s" % (a.runs, d), med))
    # Per frame and cage: the median over the runs of its median gap (ms).
    locs = sorted(set(l for d in dirs for r in results[d] for l in r["locations"]))
    print("median reply-to-next-request per frame-cage (ms), median of the runs: " +
          " | ".join(os.path.basename(os.path.dirname(d)) + "/" + os.path.basename(d) for d in dirs))
    for loc in locs:
        cells = []
        for d in dirs:
            v = [r["locations"][loc] for r in results[d] if loc in r["locations"]]
            cells.append("%.3f" % statistics.median(v) if v else "-")
        print("  f%d-%d " % loc + " | ".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
