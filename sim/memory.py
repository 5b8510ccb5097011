#!/usr/bin/env python3
"""tkrd's memory on a fabric against palsim, and its growth per adapter.

    memory.py BINDIR [--topology 8+4] [--cecs 1,2] [--runs N] [--compare BINDIR2]

Brings the fabric up as turnaround.py does, once per CEC count of --cecs
(CECs per node board), and reads tkrd's VmRSS at the second "PROCESS_SMAS ->
OPERATIONAL" and again once the route log has been quiet for --settle
seconds (the adapters' route download done). The growth per adapter is the
difference of the after-download RSS of the largest and the smallest CEC
count over the difference of their adapters; beyond the tables is that less
the route and path table one adapter holds (--tables-kb, the route model's
AdapterRoutes, PathTable and RouteStatus). Prints one line per run and the
medians, with the ratios to the goals (10 MB at OPERATIONAL with the first
CEC count, 20 KB per adapter beyond the tables). With --compare a second
build runs in turn with the first.

With --flood N each run instead brings up the first CEC count, waits for the
download, pushes N switch-chip attentions at once on one board (palsim's
swerr count=N) and prints the time until the last is acknowledged (the
recovery log's ACK lines), the peak RSS meanwhile, and the RSS once tkrd has
been idle for --idle seconds after it.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import turnaround  # noqa: E402

GOAL_RSS_MB = 10.0
GOAL_PER_ADAPTER_KB = 20.0


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for l in f:
            if l.startswith("VmRSS:"):
                return int(l.split()[1])
    return 0


def adapters_of(topology, cecs):
    import subprocess
    fab = subprocess.run([sys.executable, os.path.join(turnaround.HERE, "mkfabric.py"), topology, "--cecs", str(cecs)],
                         check=True, capture_output=True, text=True).stdout
    return sum(1 for l in fab.splitlines() if l.startswith("adapter "))


def one(bindir, topology, cecs, settle, bound=60.0):
    got = {}

    def sample(pid, root):
        got["op_kb"] = rss_kb(pid)
        one_settle(root, settle, bound)
        got["dl_kb"] = rss_kb(pid)

    root, wall, *_ = turnaround.run_once(bindir, topology, cecs, at_operational=sample)
    shutil.rmtree(root, ignore_errors=True)
    if wall is None:
        return None
    return got


ACK = b"ACKed Switch Chip Attention Packet"


class AckCounter:
    """ACK lines of the recovery log, followed across its renames to .old
    (at 10 MB): call often enough that it is renamed at most once between."""

    def __init__(self, root):
        self.path = os.path.join(root, "var/lumo/log/TKR_Recov.log")
        self.ino, self.off, self.n, self.tail = None, 0, 0, b""

    def _feed(self, data):
        data = self.tail + data
        self.n += data.count(ACK)
        self.tail = data[-(len(ACK) - 1):]

    def _read(self, path):
        with open(path, "rb") as f:
            f.seek(self.off)
            data = f.read()
        self.off += len(data)
        self._feed(data)

    def count(self):
        try:
            ino = os.stat(self.path).st_ino
        except OSError:
            return self.n
        if self.ino is not None and ino != self.ino:
            try:
                self._read(self.path + ".old")
            except OSError:
                pass
            self.off, self.tail = 0, b""
        self.ino = ino
        self._read(self.path)
        return self.n


def flood(bindir, topology, cecs, settle, count, idle, bound=300.0):
    got = {}

    def sample(pid, root):
        one_settle(root, settle)
        got["before_MB"] = rss_kb(pid) / 1024.0
        counter = AckCounter(root)
        base = counter.count()
        ready = os.path.join(root, "tmp/palsim.ready")
        import subprocess
        t0 = time.monotonic()
        subprocess.run([os.path.join(bindir, "palctl"), "--ready", ready,
                        "swerr", "frame=1", "cage=1", "chip=2", "rows=9:1", "count=%d" % count],
                       check=True, capture_output=True)
        peak, n, last_check = 0, 0, 0.0
        while time.monotonic() - t0 < bound:
            peak = max(peak, rss_kb(pid))
            if time.monotonic() - last_check > 0.1:
                last_check = time.monotonic()
                n = counter.count() - base
                if n >= count:
                    break
            time.sleep(0.02)
        got["ack_s"] = time.monotonic() - t0 if n >= count else float("nan")
        got["acked"] = n
        got["peak_MB"] = peak / 1024.0
        time.sleep(idle)
        got["after_MB"] = rss_kb(pid) / 1024.0

    root, wall, *_ = turnaround.run_once(bindir, topology, cecs, at_operational=sample)
    shutil.rmtree(root, ignore_errors=True)
    return got if wall is not None and "after_MB" in got else None


def one_settle(root, settle, bound=60.0):
    log = os.path.join(root, "var/lumo/log/TKR_Route.log")
    last, since, t0 = -1, time.monotonic(), time.monotonic()
    while time.monotonic() - t0 < bound:
        size = os.path.getsize(log) if os.path.exists(log) else 0
        if size != last:
            last, since = size, time.monotonic()
        elif time.monotonic() - since >= settle:
            break
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bindir")
    ap.add_argument("--topology", default="8+4")
    ap.add_argument("--cecs", default="1,2", help="CECs per node board of each bring-up, comma-separated")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=2.0, help="route log quiet that ends the download (s)")
    ap.add_argument("--tables-kb", type=float, default=40.6,
                    help="route and path tables of one adapter (KB): route_bench's per_adapter_KB on TOP_128")
    ap.add_argument("--compare", default="", help="a second BINDIR, run in turn with the first (before/after)")
    ap.add_argument("--flood", type=int, default=0, help="attentions pushed at once (0: the memory figures)")
    ap.add_argument("--idle", type=float, default=17.0, help="idle time after the flood before the last RSS (s)")
    a = ap.parse_args()
    dirs = [os.path.abspath(a.bindir)] + ([os.path.abspath(a.compare)] if a.compare else [])
    counts = [int(c) for c in a.cecs.split(",")]
    nads = {c: adapters_of(a.topology, c) for c in counts}
    res = {d: [] for d in dirs}
    if a.flood:
        for i in range(a.runs):
            for d in dirs:
                g = flood(d, a.topology, counts[0], a.settle, a.flood, a.idle)
                if g is None:
                    print("OPERATIONAL not reached:", d)
                    return 1
                res[d].append(g)
                print("run %d %s " % (i + 1, d) + " ".join("%s=%.1f" % kv for kv in g.items()))
        for d in dirs:
            med = {k: statistics.median(x[k] for x in res[d]) for k in res[d][0]}
            print("median of %d %s " % (a.runs, d) + " ".join("%s=%.1f" % kv for kv in med.items()))
        return 0
    for i in range(a.runs):
        for d in dirs:
            r = {}
            for c in counts:
                g = one(d, a.topology, c, a.settle)
                if g is None:
                    print("OPERATIONAL not reached:", d, "cecs", c)
                    return 1
                r[c] = g
            lo, hi = counts[0], counts[-1]
            f = {"op_MB": r[lo]["op_kb"] / 1024.0, "dl_MB": r[lo]["dl_kb"] / 1024.0}
            if hi != lo:
                f["per_adapter_KB"] = (r[hi]["dl_kb"] - r[lo]["dl_kb"]) / float(nads[hi] - nads[lo])
                f["op_per_adapter_KB"] = (r[hi]["op_kb"] - r[lo]["op_kb"]) / float(nads[hi] - nads[lo])
            res[d].append(f)
            print("run %d %s " % (i + 1, d) + " ".join("%s=%.1f" % kv for kv in f.items()))
    print("adapters: " + ", ".join("%d CECs per board %d" % (c, nads[c]) for c in counts))
    for d in dirs:
        keys = res[d][0].keys()
        med = {k: statistics.median(x[k] for x in res[d]) for k in keys}
        print("median of %d %s " % (a.runs, d) + " ".join("%s=%.1f" % kv for kv in med.items()))
        print("  RSS at OPERATIONAL %.1f MB, ratio to the 10 MB goal %.2f" % (med["op_MB"], med["op_MB"] / GOAL_RSS_MB))
        if "per_adapter_KB" in med:
            beyond = med["per_adapter_KB"] - a.tables_kb
            print("  growth per adapter %.1f KB (%.1f KB beyond %.1f KB of tables), ratio to the 20 KB goal %.2f" %
                  (med["per_adapter_KB"], beyond, a.tables_kb, beyond / GOAL_PER_ADAPTER_KB))
    return 0


if __name__ == "__main__":
    sys.exit(main())
