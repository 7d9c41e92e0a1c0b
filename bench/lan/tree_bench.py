#!/usr/bin/env python3
"""Whole trees on the two links of lan_bench.py (a veth pair, and the same
with a forwarder that holds each frame DELAY microseconds each way):

  lanferry   lanferry -r 5000 started first (0.1 s before), then
             lanferry -s TREE 5000, two builds of ours over udp:IFACE: the
             dialogue's meeting, then the whole tree over one TCP connection;
  tar        socat TCP-LISTEN | tar -x in the receiving directory followed by
             sync -f (one syncfs, the guarantee lanferry gives), started
             first (0.2 s before), then tar -c TREE | socat TCP.

Each round moves each tree with both, in alternating order; a run is timed
from the sending side's start until both sides (every process of them) have
ended, and the tree that arrived is compared with the one sent (names,
sizes, contents; lanferry's also modes and times). The trees:

  small   10 000 files of 1 kB, in 10 directories of 1 000
  big     one tree of 1 GB: 64 files of 16 MB in 4 directories (with
          --big-mb another total)

Nothing here sends on the host's network: every process runs inside the
namespaces of lan_bench.py's Lab, which have no route out and are removed at
the end, also after an error, Ctrl+C or SIGTERM. Needs root, a C compiler,
socat and tar.

usage: bench/lan/tree_bench.py [--binary build/lanferry] [--rounds 3]
       [--big-rounds 1] [--big-mb 1024] [--delay-us 50] [--links plain,delay]
       [--trees small,big]
"""
import argparse
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lan_bench as lb  # noqa: E402
from benchutil import median  # noqa: E402


def maketree(top, dirs, files_per_dir, size):
    os.mkdir(top)
    for d in range(dirs):
        sub = os.path.join(top, "d%02d" % d)
        os.mkdir(sub)
        for f in range(files_per_dir):
            with open(os.path.join(sub, "f%04d" % f), "wb") as out:
                left = size
                while left > 0:
                    n = min(left, 1 << 24)
                    out.write(os.urandom(n))
                    left -= n


def sametree(a, b, times):
    """The trees at a and b hold the same names and bytes (and, when times,
    the same modes and modification times)."""
    for root, dirs, files in os.walk(a):
        rel = os.path.relpath(root, a)
        other = os.path.join(b, rel)
        if sorted(os.listdir(other)) != sorted(dirs + files):
            return False
        for f in files:
            x, y = os.path.join(root, f), os.path.join(other, f)
            if not filecmp.cmp(x, y, shallow=False):
                return False
            if times:
                sx, sy = os.stat(x), os.stat(y)
                if (sx.st_mode, sx.st_mtime_ns) != (sy.st_mode, sy.st_mtime_ns):
                    return False
    return True


class TreeBench:
    def __init__(self, a, lab, work):
        self.a, self.lab = a, lab
        self.sdir = os.path.join(work, "s")
        self.rdir = os.path.join(work, "r")
        for d in (self.sdir, self.rdir):
            os.mkdir(d)
            os.chmod(d, 0o777)

    def clear(self, name):
        shutil.rmtree(os.path.join(self.rdir, name), ignore_errors=True)

    def lanferry(self, link, name, limit):
        sif, rif = lb.IFACE[link]
        r = lb.Proc(self.lab.b, [self.a.binary, "-r", "5000"], cwd=self.rdir,
                    env=dict(os.environ, IPXNET="udp:%s" % rif))
        time.sleep(0.1)
        s = lb.Proc(self.lab.a, [self.a.binary, "-s", name, "5000"], cwd=self.sdir,
                    env=dict(os.environ, IPXNET="udp:%s" % sif))
        ok = s.wait(limit)
        ok = r.wait(limit if ok else 1) and ok
        done = b"Transfer complete!\n"
        if not ok or (s.status, r.status, s.out, r.out) != (0, 0, done, done) or \
                not sametree(os.path.join(self.sdir, name), os.path.join(self.rdir, name), True):
            raise lb.Failed("lanferry %s on %s failed: %r" % (name, link, (
                ok, s.status, r.status, s.out, r.out, s.err[-300:], r.err[-300:])))
        self.clear(name)
        return max(s.ended, r.ended) - s.started

    def tar(self, link, name, limit):
        raddr = lb.ADDR[link][1]
        r = lb.Proc(self.lab.b, ["sh", "-c", "socat -u -b 131072 TCP-LISTEN:%d,bind=%s,reuseaddr STDOUT "
                                 "| tar -x -f - && sync -f ." % (lb.TCPPORT, raddr)], cwd=self.rdir)
        time.sleep(0.2)  # until it listens
        s = lb.Proc(self.lab.a, ["sh", "-c", "tar -c -f - %s | socat -u -b 131072 STDIN TCP:%s:%d"
                                 % (name, raddr, lb.TCPPORT)], cwd=self.sdir)
        ok = s.wait(limit)
        ok = r.wait(limit if ok else 1) and ok
        if not ok or (s.status, r.status) != (0, 0) or \
                not sametree(os.path.join(self.sdir, name), os.path.join(self.rdir, name), False):
            raise lb.Failed("tar over socat on %s failed: %r" % (link, (ok, s.status, r.status, s.err, r.err)))
        self.clear(name)
        return max(s.ended, r.ended) - s.started


def spread(values, fmt):
    if len(values) == 1:
        return fmt(values[0])
    return "%s (%s to %s)" % (fmt(median(values)), fmt(min(values)), fmt(max(values)))


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(top, "build", "lanferry"))
    ap.add_argument("--rounds", type=int, default=3, help="rounds of the small tree")
    ap.add_argument("--big-rounds", type=int, default=1, help="rounds of the big tree")
    ap.add_argument("--big-mb", type=int, default=1024, help="the big tree's size, MiB")
    ap.add_argument("--delay-us", type=int, default=50)
    ap.add_argument("--links", default="plain,delay")
    ap.add_argument("--trees", default="small,big")
    a = ap.parse_args()
    a.binary = os.path.abspath(a.binary)
    a.rounds = max(1, min(a.rounds, 10))
    a.big_rounds = max(1, min(a.big_rounds, 5))
    a.big_mb = max(64, min(a.big_mb, 4096))
    links = [x for x in a.links.split(",") if x]
    trees = [x for x in a.trees.split(",") if x]
    if os.geteuid() != 0:
        sys.exit("tree_bench: needs root for its network namespaces")
    for tool in ("socat", "tar"):
        if not shutil.which(tool):
            sys.exit("tree_bench: needs %s" % tool)

    def stop(sig, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    work = tempfile.mkdtemp(prefix="lanferry-tree-")
    os.chmod(work, 0o755)
    lab = lb.Lab("t%d" % os.getpid())
    fwd = None
    results = {}
    try:
        tools = os.path.join(work, "tools")
        os.mkdir(tools)
        lb.compile_helpers(os.path.dirname(os.path.abspath(__file__)), tools)
        lab.build()
        b = TreeBench(a, lab, work)
        if "small" in trees:
            maketree(os.path.join(b.sdir, "small"), 10, 1000, 1000)
        if "big" in trees:
            maketree(os.path.join(b.sdir, "big"), 4, 16, a.big_mb * (1 << 20) // 64)
        for link in links:
            if link == "delay":
                fwd = lb.Helper(lab.m, [os.path.join(tools, "delayfwd"), "tap2a", "tap2b", str(a.delay_us),
                                        str(3600)])
                time.sleep(0.5)  # the taps' carrier comes up, the bridges forward
            for tree in trees:
                rounds = a.rounds if tree == "small" else a.big_rounds
                limit = 600
                lf, tr = [], []
                for i in range(rounds):
                    order = (b.lanferry, b.tar) if i % 2 == 0 else (b.tar, b.lanferry)
                    for f in order:
                        t = f(link, tree, limit)
                        (lf if f == b.lanferry else tr).append(t)
                    print("%s %s round %d: lanferry %.2f s, tar %.2f s" % (link, tree, i + 1, lf[-1], tr[-1]),
                          file=sys.stderr)
                results[(link, tree)] = (lf, tr)
            if fwd:
                fwd.stop()
                fwd = None
    except lb.Failed as e:
        sys.exit("tree_bench: %s" % e)
    except KeyboardInterrupt:
        sys.exit("tree_bench: stopped")
    finally:
        if fwd:
            fwd.stop()
        lb.killall_started()
        lab.remove()
        shutil.rmtree(work, ignore_errors=True)

    print("| link | tree | lanferry, whole run | tar c \\| socat \\| tar x + sync | lanferry / tar |")
    print("|---|---|---|---|---|")
    for (link, tree), (lf, tr) in results.items():
        print("| %s | %s | %s | %s | %s |" % (
            link if link == "plain" else "+%d us" % a.delay_us, tree,
            spread(lf, lambda v: "%.2f s" % v), spread(tr, lambda v: "%.2f s" % v),
            spread([x / y for x, y in zip(lf, tr)], lambda v: "%.2f" % v)))


if __name__ == "__main__":
    main()
