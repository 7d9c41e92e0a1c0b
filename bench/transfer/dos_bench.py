#!/usr/bin/env python3
"""What the safe chunk repeats cost against a DOS PC under loss.

A file on the simulated segment, each side's packets dropped at random (0, 1
and 5 %, several seeds), the receiving side started 0.1 s before the sending
side, whole runs (from the first start until both have exited), for these
pairings:

  ours -> dos      our sending side (--binary: a build that runs on the
                   simulated segment, lanferry-sim) against the strict peer's DOS
                   receiving side (tests/strictpeer, --dos: a DOS PC's driver
                   filling the blocks in the background, the lowest-numbered
                   block served first, one-second waits)
  dos -> ours      the strict peer's DOS sending side against our receiving side
  dos -> dos       the strict peer's own DOS sending side against the same
                   receiving side: the original program's pace
  ours -> ours     our sending and receiving side (--binary)
  before -> ...    the same three with another build of ours (--before,
                   optional): between two of our builds nothing should have
                   changed

Each run's outcome is one of: complete (both sides status 0, the file exact),
wrong (both sides status 0, the file not exact: two DOS PCs can do that on
their own, see BENCHMARKS.md), stuck (a side still running at the run's
limit, or another status). The medians are over the runs in which both sides
ended with status 0, the pace of the dialogue whatever the file came to.
Nothing is sent outside the simulated segment.

usage: bench/transfer/dos_bench.py --binary B --strictpeer P [--before O]
       [--kb 300] [--seeds 5] [--losses 0,1,5] [--limit 300] [--jobs 8]
       [--only ours-dos,dos-ours,dos-dos,ours-ours,before-dos,dos-before,before]
       [--keep DIR]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import threading
import time

from benchutil import median

COMPLETE = b"Transfer complete!\n"
SOCKET = "5000"


def makefile(path, size, seed):
    import random
    r = random.Random(seed)
    with open(path, "wb") as f:
        f.write(bytes(r.getrandbits(8) for _ in range(size)))


def side(kind, a, sending, name, trace):
    """The command line of one side: ours (a build of ours) or dos."""
    role = ["-s", name, SOCKET] if sending else ["-r", SOCKET]
    if kind == "dos":
        return [a.strictpeer, "--dos", "--deadline", str(a.limit), "--trace", trace] + role
    return [kind] + role


def run(a, top, sender, recver, rate, seed):
    """One whole run; returns (outcome, seconds)."""
    base = tempfile.mkdtemp(dir=top)
    sdir, rdir = os.path.join(base, "s"), os.path.join(base, "r")
    os.makedirs(sdir)
    os.makedirs(rdir)
    name = "f.bin"
    makefile(os.path.join(sdir, name), a.kb * 1000, 900 + seed)
    seg = os.path.join(base, "seg")
    net = lambda k: "sim:%s:seed=%d,drop=%g" % (seg, 2 * seed + k, rate) if rate else "sim:" + seg
    common = dict(stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    errs = {k: open(os.path.join(base, k + ".err"), "wb") for k in "sr"}
    t0 = time.monotonic()
    r = subprocess.Popen(side(recver, a, False, name, os.path.join(base, "r.trace")), cwd=rdir,
                         env=dict(os.environ, IPXNET=net(1)), stderr=errs["r"], **common)
    time.sleep(0.1)
    s = subprocess.Popen(side(sender, a, True, name, os.path.join(base, "s.trace")), cwd=sdir,
                         env=dict(os.environ, IPXNET=net(0)), stderr=errs["s"], **common)
    ends = {}

    def wait(p, key):
        try:
            out, _ = p.communicate(timeout=a.limit + 10)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        ends[key] = (time.monotonic() - t0, p.returncode, out)
    ts = [threading.Thread(target=wait, args=(p, k)) for p, k in ((s, "s"), (r, "r"))]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    for f in errs.values():
        f.close()
    both = all(ends[k][1] == 0 and ends[k][2] == COMPLETE for k in "sr")
    try:
        with open(os.path.join(sdir, name), "rb") as x, open(os.path.join(rdir, name), "rb") as y:
            exact = x.read() == y.read()
    except OSError:
        exact = False
    seconds = max(ends["s"][0], ends["r"][0])
    outcome = ("complete" if exact else "wrong") if both else "stuck"
    if outcome == "complete" or not a.keep:
        shutil.rmtree(base, ignore_errors=True)
    else:
        with open(os.path.join(base, "what"), "w") as f:
            f.write("%s -> %s, loss %g%%, seed %d: %s after %.1f s; sender %s %r, receiver %s %r\n" %
                    (sender, recver, rate, seed, outcome, seconds, ends["s"][1], ends["s"][2], ends["r"][1],
                     ends["r"][2]))
    return outcome, seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--strictpeer", required=True)
    ap.add_argument("--before")
    ap.add_argument("--kb", type=int, default=300)
    ap.add_argument("--seeds", type=int, default=5)
    ap.add_argument("--losses", default="0,1,5")
    ap.add_argument("--limit", type=int, default=300, help="seconds a run may take")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--only", help="pairings to run, of ours-dos,dos-ours,dos-dos,ours-ours,before-dos,dos-before,before (all)")
    ap.add_argument("--keep", help="keep the directories (traces, outputs) of runs not complete here")
    a = ap.parse_args()
    a.binary, a.strictpeer = os.path.abspath(a.binary), os.path.abspath(a.strictpeer)
    pairings = [("ours -> dos", a.binary, "dos", "ours-dos"), ("dos -> ours", "dos", a.binary, "dos-ours"),
                ("dos -> dos", "dos", "dos", "dos-dos"), ("ours -> ours", a.binary, a.binary, "ours-ours")]
    if a.before:
        before = os.path.abspath(a.before)
        pairings += [("before -> dos", before, "dos", "before-dos"), ("dos -> before", "dos", before, "dos-before"),
                     ("before -> before", before, before, "before")]
    if a.only:
        pairings = [p for p in pairings if p[3] in a.only.split(",")]
    rates = [float(x) for x in a.losses.split(",")]
    seeds = list(range(1, a.seeds + 1))
    top = tempfile.mkdtemp(prefix="lanferry-dos-", dir=a.keep)
    print("== %d kB on the simulated segment, whole runs, median of the runs ended with status 0, %d seeds" %
          (a.kb, len(seeds)))
    try:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            futures = {(p, rate): [ex.submit(run, a, top, snd, rcv, rate, sd) for sd in seeds]
                       for p, snd, rcv, _ in pairings for rate in rates}
            for p, _, _, _ in pairings:
                cells = []
                for rate in rates:
                    got = [f.result() for f in futures[(p, rate)]]
                    ended = [t for o, t in got if o != "stuck"]
                    wrong = sum(1 for o, _ in got if o == "wrong")
                    stuck = len(got) - len(ended)
                    cell = "%g%%: %.2f s (%d of %d complete" % (rate, median(ended), len(ended) - wrong, len(got))
                    cell += (", %d wrong" % wrong if wrong else "") + (", %d stuck" % stuck if stuck else "") + ")"
                    cells.append(cell)
                print("  %-17s %s" % (p, ", ".join(cells)), flush=True)
    finally:
        if a.keep:
            print("runs not complete are kept in %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
