#!/usr/bin/env python3
"""Writes a palsim fabric description of one plane of a standard topology.

    mkfabric.py TOPOLOGY [--cecs N] [--planes P] [--out FILE]

TOPOLOGY is 1, 2 or 3 (node boards only) or 4+2 / 8+4 (node boards +
intermediate boards). The intermediate boards come first in the logical
numbering (boards 1..ISBs), then the node boards; frame f holds up to eight
boards in cages 1, 3, ..., 15, with BPA vport 0x100 + f. Node boards cable
chips 0-3 ports 0-3 to each other (or to the intermediate boards) by the
standard wiring; each node board gets N CECs (default 1, at most 2) in
frames 101..., cages 1-15, whose adapter a is cabled from its port 0 to chip
4 + a/2, port 2j + a%2 of the board (CEC j of the board), and adapters 2k
and 2k+1 are partners on their ports 1.

With --planes 2 the plane is drawn twice (the second plane's boards follow
the first's in the numbering, with no cable between the planes) and the
CECs are shared: adapter a goes to plane 1 + a % 2, so the partners of a
pair reach the two planes of one network.
"""
import argparse
import sys

R = [3, 4, 1, 2]
X = [6, 7, 4, 5, 2, 3, 0, 1]
BOARDS_PER_FRAME = 8


def topology(name):
    if name in ("1", "2", "3"):
        return int(name), 0
    if name == "4+2":
        return 4, 2
    if name == "8+4":
        return 8, 4
    raise SystemExit("topology is 1, 2, 3, 4+2 or 8+4")


def place(board):
    """Frame and cage of logical board 1..n."""
    i = board - 1
    return 1 + i // BOARDS_PER_FRAME, 1 + 2 * (i % BOARDS_PER_FRAME)


def port(board, chip, p):
    f, c = place(board)
    return "%d/%d/%d/%d" % (f, c, chip, p)


def s2s_cables(nsb, isb):
    """(logical board, chip, port) pairs of the switch-to-switch cables."""
    out = []
    for b in range(isb + 1, isb + nsb + 1):
        m = b - isb - 1
        for c in range(4):
            for p in range(4):
                if isb == 0 and nsb == 2:
                    if b == 1:
                        out.append(((b, c, p), (3 - b, c, p)))
                elif isb == 0 and nsb == 3:
                    if p < 2:
                        out.append(((b, c, p), ((b % 3) + 1, c, p + 2)))
                elif isb == 2:
                    out.append(((b, c, p), (1 + p % 2, X[c] if p < 2 else c, (m + 2) % 4)))
                elif isb == 4:
                    out.append(((b, c, p), (R[p], c if m < 4 else X[c], (m + 2) % 4)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("topology")
    ap.add_argument("--cecs", type=int, default=1, choices=[0, 1, 2])
    ap.add_argument("--planes", type=int, default=1, choices=[1, 2])
    ap.add_argument("--out")
    a = ap.parse_args()
    nsb, isb = topology(a.topology)
    per_plane = nsb + isb
    total = per_plane * a.planes
    what = "One plane" if a.planes == 1 else "%d planes" % a.planes
    lines = ["# %s of %d node board(s) and %d intermediate board(s), drawn by sim/mkfabric.py %s%s%s."
             % (what, nsb, isb, a.topology, " --cecs %d" % a.cecs if a.cecs != 1 else "",
                " --planes %d" % a.planes if a.planes != 1 else ""), ""]
    frames = sorted({place(b)[0] for b in range(1, total + 1)})
    cec_count = nsb * a.cecs
    cec_frames = [101 + i // 15 for i in range(cec_count)]
    for f in frames + sorted(set(cec_frames)):
        lines.append("frame num=%d" % f)
    for f in frames:
        lines.append("bpa vport=0x%x frame=%d code=0x00012345" % (0x100 + f, f))
    lines.append("")
    for b in range(1, total + 1):
        f, c = place(b)
        kind = "isb" if (b - 1) % per_plane < isb else "nsb"
        lines.append("switch frame=%d cage=%d type=%s code=0x00030201" % (f, c, kind))
    lines.append("")
    for k in range(cec_count):
        name = "cec%d" % (k + 1)
        lines.append("cec name=%s frame=%d cage=%d serial=10A%04d" % (name, cec_frames[k], 1 + k % 15, k + 1))
        lines.append("csp vport=0x%x cec=%s code=SP230101" % (0x201 + k, name))
        for ad in range(8):
            lines.append("adapter cec=%s chip=%d" % (name, ad))
    lines.append("")
    if cec_count:
        lines.append("# adapters: port 0 to a node port, port 1 to the partner adapter")
    for k in range(cec_count):
        name = "cec%d" % (k + 1)
        board = isb + 1 + k // a.cecs
        j = k % a.cecs
        for ad in range(8):
            plane_base = per_plane * (ad % a.planes)
            lines.append("cable a=%s:%d/0 b=%s" % (name, ad, port(plane_base + board, 4 + ad // 2, 2 * j + ad % 2)))
        for ad in range(0, 8, 2):
            lines.append("cable a=%s:%d/1 b=%s:%d/1" % (name, ad, name, ad + 1))
    cables = [((b1 + base, c1, p1), (b2 + base, c2, p2))
              for base in range(0, total, per_plane) for (b1, c1, p1), (b2, c2, p2) in s2s_cables(nsb, isb)]
    if cables:
        lines.append("")
        lines.append("# switch to switch")
    for (b1, c1, p1), (b2, c2, p2) in cables:
        lines.append("cable a=%s b=%s" % (port(b1, c1, p1), port(b2, c2, p2)))
    lines += ["", "console ip=10.0.0.1 name=kavu1", "console ip=10.0.0.2 name=kavu2", "", "registration order=first", ""]
    text = "\n".join(lines)
    if a.out:
        with open(a.out, "w") as fh:
            fh.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
