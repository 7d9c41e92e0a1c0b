#!/usr/bin/env python3
"""How lanferry's timing does: start-up, loss, and the messages per chunk.

Runs a build of lanferry (--binary) side by side with a build that has fixed
one-second timeouts (--fixed, the code before adaptive timing), and tftp-hpa
where a figure compares with it. Loss and messages run on the simulated
segment, which only the tests' build of the program has: give lanferry-sim
of each build (a build older than lanferry-sim has the segment in lanferry
itself). Everything is sent on loopback, on the
simulated segment, or inside a network namespace this script makes (for
tftp-hpa under loss, with an nftables rule that drops packets at random).

  startup   a 1-byte file over udp on loopback, receiver started 0.1 s before
            the sender: when the sender and the receiver end (from the
            receiver's start), and the sender's own time; each build.
  loss      a 500 kB file on the simulated segment with random loss of 0.1,
            1 and 5 % of each side's packets (several seeds), whole run from
            the first start until both have exited, as a fraction of the
            lossless whole run; each build; tftp-hpa side by side in a
            namespace with the same loss.
  meeting   a 1-byte file between two of our builds over udp on loopback
            (the TCP path allowed), in three start orders: receiver first by
            0.1 s, sender first by 0.1 s, both at once; when each side ends,
            from the second side's start (--binary only).
  messages  messages on the wire per chunk, counted by a silent station
            (wirecount): 20 MB over udp on loopback, plain and with the
            receiving side stopped for 100 ms every 0.3 s; 200 kB on the
            simulated segment with every packet delayed 20 ms and 200 ms.
            Each for new-new, new sender with fixed receiver, fixed sender
            with new receiver and fixed-fixed; the messages per chunk over
            the first and the second half of the file show whether copies
            pile up.

usage: bench/transfer/timing_bench.py --binary B --fixed F --wirecount W
       [--only startup,loss,meeting,messages] [--rounds N] [--jobs N]
       bench/transfer/timing_bench.py --binary B --only meeting [--rounds N]
"""
import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from benchutil import freeport, median

COMPLETE = b"Transfer complete!\n"


def makefile(path, size, seed):
    import random
    r = random.Random(seed)
    with open(path, "wb") as f:
        f.write(bytes(r.getrandbits(8) for _ in range(size)) if size < 1 << 20 else os.urandom(size))


def pair(sbin, rbin, snet, rnet, sdir, rdir, name, limit, gap=0.1, stall=None):
    """One transfer, receiver first. Returns the sender's and the receiver's
    end (seconds from the receiver's start) and the sender's own time."""
    common = dict(stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                  start_new_session=True)
    t0 = time.monotonic()
    r = subprocess.Popen([rbin, "-r", "5000"], cwd=rdir, env=dict(os.environ, IPXNET=rnet), **common)
    time.sleep(gap)
    t1 = time.monotonic()
    s = subprocess.Popen([sbin, "-s", name, "5000"], cwd=sdir, env=dict(os.environ, IPXNET=snet), **common)
    stopper = None
    if stall:
        halt = threading.Event()

        def stalls():
            period, held = stall
            while not halt.wait(period - held):
                try:
                    os.kill(r.pid, signal.SIGSTOP)
                    time.sleep(held)
                    os.kill(r.pid, signal.SIGCONT)
                except ProcessLookupError:
                    return
        stopper = threading.Thread(target=stalls, daemon=True)
        stopper.start()
    ends = {}

    def wait(p, key):
        try:
            out, _ = p.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        ends[key] = (time.monotonic() - t0, p.returncode, out)
    ws = threading.Thread(target=wait, args=(s, "s"))
    wr = threading.Thread(target=wait, args=(r, "r"))
    ws.start(); wr.start(); ws.join(); wr.join()
    if stopper:
        halt.set()
        try:
            os.kill(r.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    ok = all(ends[k][1] == 0 and ends[k][2] == COMPLETE for k in "sr")
    with open(os.path.join(sdir, name), "rb") as a, open(os.path.join(rdir, name), "rb") as b:
        ok = ok and a.read() == b.read()
    os.unlink(os.path.join(rdir, name))
    if not ok:
        raise RuntimeError("transfer failed: %r" % ({k: v[1:] for k, v in ends.items()},))
    return ends["s"][0], ends["r"][0], ends["s"][0] - (t1 - t0)


class Work:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="lanferry-timing-")
        os.chmod(self.top, 0o755)  # tftp-hpa's server reads as its own user
        self.n = 0
        self.lock = threading.Lock()

    def dirs(self):
        with self.lock:
            self.n += 1
            n = self.n
        base = os.path.join(self.top, str(n))
        s, r = os.path.join(base, "s"), os.path.join(base, "r")
        os.makedirs(s)
        os.makedirs(r)
        return base, s, r


def startup(a, w, builds):
    print("== start-up: a 1-byte file over udp on loopback, receiver first by 0.1 s (%d rounds)" % a.rounds)
    for label, b in builds:
        se, re_, own = [], [], []
        for i in range(a.rounds):
            base, sdir, rdir = w.dirs()
            makefile(os.path.join(sdir, "one.bin"), 1, i)
            net = "udp:lo:%d" % freeport()
            x = pair(b, b, net, net, sdir, rdir, "one.bin", 60)
            se.append(x[0]); re_.append(x[1]); own.append(x[2])
        print("  %-6s sender ends %.2f s (its own time %.2f s), receiver ends %.2f s  [medians; sender own %.2f to %.2f]" %
              (label, median(se), median(own), median(re_), min(own), max(own)))


def meetonce(b, sdir, rdir, order):
    """One 1-byte transfer in a start order ("r", "s", "both"): each side's
    end from the second side's start."""
    net = "udp:lo:%d" % freeport()
    common = dict(stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                  start_new_session=True, env=dict(os.environ, IPXNET=net))
    ends, starts = {}, {}

    def launch(key):
        argv = [b, "-r", "5000"] if key == "r" else [b, "-s", "one.bin", "5000"]
        starts[key] = time.monotonic()
        return subprocess.Popen(argv, cwd=rdir if key == "r" else sdir, **common)
    first, second = ("s", "r") if order == "s" else ("r", "s")
    p = {first: launch(first)}
    if order != "both":
        time.sleep(0.1)
    p[second] = launch(second)

    def wait(key):
        try:
            out, _ = p[key].communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p[key].kill()
            out, _ = p[key].communicate()
        ends[key] = (time.monotonic(), p[key].returncode, out)
    ts = [threading.Thread(target=wait, args=(k,)) for k in "sr"]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    if not all(ends[k][1] == 0 and ends[k][2] == COMPLETE for k in "sr"):
        raise RuntimeError("transfer failed: %r" % ({k: v[1:] for k, v in ends.items()},))
    os.unlink(os.path.join(rdir, "one.bin"))
    at = max(starts.values())
    return ends["s"][0] - at, ends["r"][0] - at


def meeting(a, w):
    print("== meeting: a 1-byte file between two of our builds over udp on loopback, "
          "each side's end after the second side's start (%d rounds)" % a.rounds)
    for order, label in (("r", "receiver first"), ("s", "sender first"), ("both", "at once")):
        se, re_ = [], []
        for i in range(a.rounds):
            base, sdir, rdir = w.dirs()
            makefile(os.path.join(sdir, "one.bin"), 1, i)
            x = meetonce(a.binary, sdir, rdir, order)
            se.append(x[0]); re_.append(x[1])
        print("  %-14s sender %.3f s, receiver %.3f s  [medians; slowest side %.3f to %.3f]" %
              (label, median(se), median(re_), min(max(x, y) for x, y in zip(se, re_)),
               max(max(x, y) for x, y in zip(se, re_))))


def tftpunderloss(a, w, size, percent, seed):
    """tftp-hpa fetching size bytes inside a namespace of our own whose
    loopback drops percent of the packets at random."""
    base, sdir, rdir = w.dirs()
    ns = "lfbench%d-%s" % (os.getpid(), os.path.basename(base))
    makefile(os.path.join(sdir, "f.bin"), size, seed)
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        # in.tftpd resolves its address only where the host has a non-loopback
        # IPv4 address: a veth pair of the namespace's own gives it one.
        subprocess.run(["ip", "-n", ns, "link", "add", "lfa", "type", "veth", "peer", "name", "lfb"], check=True)
        subprocess.run(["ip", "-n", ns, "addr", "add", "10.99.0.1/24", "dev", "lfa"], check=True)
        subprocess.run(["ip", "-n", ns, "link", "set", "lfa", "up"], check=True)
        if percent > 0:
            # Dropped where a packet comes in: dropped on its way out, the
            # sender's send would fail instead.
            rule = ("table inet lfbench {\n chain in {\n  type filter hook input priority 0;\n"
                    "  meta l4proto udp numgen random mod 100000 < %d drop\n }\n}\n" % int(percent * 1000))
            subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=rule.encode(), check=True)
        port = 6969
        server = subprocess.Popen(["ip", "netns", "exec", ns, "in.tftpd", "-L", "-a", "127.0.0.1:%d" % port,
                                   "-s", sdir], stdin=subprocess.DEVNULL, start_new_session=True)
        time.sleep(0.3)
        out = os.path.join(rdir, "f.bin")
        t0 = time.monotonic()
        # The client's own defaults: a repeat after 5 s without an answer, and
        # it gives up after 25 s; it may take as long as the transfer needs.
        script = "mode binary\ntimeout 900\nget f.bin %s\nquit\n" % out
        c = subprocess.run(["ip", "netns", "exec", ns, "tftp", "127.0.0.1", str(port)], input=script.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=950)
        took = time.monotonic() - t0
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
        with open(os.path.join(sdir, "f.bin"), "rb") as x, open(out, "rb") as y:
            if c.returncode != 0 or x.read() != y.read():
                raise RuntimeError("tftp transfer failed (%g%%): %r" % (percent, c.stdout[-200:]))
        return took
    finally:
        subprocess.run(["ip", "netns", "del", ns])


def loss(a, w, builds):
    size = 500_000
    rates = [0, 0.1, 1, 5]
    seeds = list(range(1, a.rounds + 1))
    print("== loss: %d kB on the simulated segment, whole run (first start to both ended), %d seeds" %
          (size // 1000, len(seeds)))

    def one(b, rate, seed):
        base, sdir, rdir = w.dirs()
        makefile(os.path.join(sdir, "f.bin"), size, 500 + seed)
        seg = os.path.join(base, "seg")
        opts = lambda side: "sim:%s:seed=%d,drop=%g" % (seg, 2 * seed + side, rate) if rate else "sim:" + seg
        s_end, r_end, _ = pair(b, b, opts(0), opts(1), sdir, rdir, "f.bin", 900)
        return max(s_end, r_end)

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        for label, b in builds if not a.tftponly else []:
            futures = {rate: [ex.submit(one, b, rate, s) for s in seeds] for rate in rates}
            whole = {rate: median([f.result() for f in fs]) for rate, fs in futures.items()}
            base = whole[0]
            print("  %-6s " % label + ", ".join(
                "%g%%: %.2f s (%.2f of lossless)" % (r, whole[r], base / whole[r]) for r in rates))
        if shutil.which("in.tftpd") and shutil.which("nft"):
            futures = {rate: [ex.submit(tftpunderloss, a, w, size, rate, s) for s in seeds] for rate in rates}
            whole = {rate: median([f.result() for f in fs]) for rate, fs in futures.items()}
            print("  %-6s " % "tftp" + ", ".join(
                "%g%%: %.2f s (%.2f of lossless)" % (r, whole[r], whole[0] / whole[r]) for r in rates))
        else:
            print("  tftp-hpa or nft not installed: left out")


def counted(a, w, sbin, rbin, where, size, stall=None):
    """Messages per chunk of one transfer, counted by a silent station."""
    base, sdir, rdir = w.dirs()
    makefile(os.path.join(sdir, "f.bin"), size, size)
    if where == "udp":
        port = freeport()
        net = "udp:lo:%d" % port
        counter = [a.wirecount, "udp", str(port)]
        nets = (net, net)
    else:
        seg = os.path.join(base, "seg")
        os.makedirs(seg)
        counter = [a.wirecount, "sim", seg]
        nets = ("sim:%s:delay=%d" % (seg, where), "sim:%s:delay=%d" % (seg, where))
    # Our builds would move the file over TCP: this build keeps to the
    # dialogue, whose messages are counted.
    keep = lambda b, n: n + ",ipxonly" if b == a.binary else n
    c = subprocess.Popen(counter, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    c.stderr.readline()  # ready
    pair(sbin, rbin, keep(sbin, nets[0]), keep(rbin, nets[1]), sdir, rdir, "f.bin", 1800, stall=stall)
    time.sleep(0.5)
    c.send_signal(signal.SIGTERM)
    out, _ = c.communicate()
    got = {}
    for line in out.splitlines():
        name, _, value = line.rpartition(" ")
        got[name] = float(value)
    chunks = got.get("distinct", 0)
    return got.get("messages", 0) / max(chunks, 1), got.get("firsthalf", 0), got.get("secondhalf", 0)


def messages(a, w, new, fixed):
    print("== messages on the wire per chunk (all of them / over the first half / over the second half)")
    scenarios = [
        ("20 MB, udp on loopback", "udp", 20_000_000, None),
        ("20 MB, receiver stopped 100 ms every 0.3 s", "udp", 20_000_000, (0.3, 0.1)),
        ("200 kB, every packet delayed 20 ms", 20, 200_000, None),
        ("200 kB, every packet delayed 200 ms", 200, 200_000, None),
    ]
    combos = [("new-new", new, new), ("new sender, fixed receiver", new, fixed),
              ("fixed sender, new receiver", fixed, new), ("fixed-fixed", fixed, fixed)]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        jobs = [(sc, co, ex.submit(counted, a, w, co[1], co[2], sc[1], sc[2], sc[3]))
                for sc in scenarios for co in combos]
        last = None
        for sc, co, f in jobs:
            if sc is not last:
                print("  " + sc[0])
                last = sc
            try:
                per, first, second = f.result()
                print("    %-28s %.3f  (%.3f / %.3f)" % (co[0], per, first, second))
            except RuntimeError as e:
                print("    %-28s failed: %s" % (co[0], e))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--fixed")
    ap.add_argument("--wirecount")
    ap.add_argument("--only", default="startup,loss,meeting,messages")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--tftponly", action="store_true", help="loss: only tftp-hpa's figures")
    a = ap.parse_args()
    if set(a.only.split(",")) - {"meeting"} and not (a.fixed and a.wirecount):
        ap.error("--fixed and --wirecount are needed for all but --only meeting")
    a.binary, a.fixed, a.wirecount = (os.path.abspath(x) if x else x for x in (a.binary, a.fixed, a.wirecount))
    builds = [("new", a.binary), ("fixed", a.fixed)]
    w = Work()
    try:
        only = a.only.split(",")
        if "startup" in only:
            startup(a, w, builds)
        if "loss" in only:
            loss(a, w, builds)
        if "meeting" in only:
            meeting(a, w)
        if "messages" in only:
            messages(a, w, a.binary, a.fixed)
    finally:
        shutil.rmtree(w.top, ignore_errors=True)


if __name__ == "__main__":
    main()
