#!/usr/bin/env python3
"""Whole transfers: lanferry against tftp-hpa on loopback, and lanferry's
goodput under random loss on the simulated segment.

Moves the same file with lanferry (IPXNET=udp:lo:PORT, receiver started first,
both sides headless) and with tftp-hpa (in.tftpd on 127.0.0.1 and a high port,
the tftp client fetching into a temporary directory), alternately, and prints
bytes per second and CPU seconds per MB for both, and their ratio. A whole
run is from the first process's start (lanferry's receiving side) until both
have exited. The CPU time is that of every process of a tool: both lanferry
sides, or the tftp client and the server with the per-transfer processes it
forks. in.tftpd ignores SIGCHLD, so the kernel reaps those processes and
their time never reaches the server's children's time: the server runs in
a control group of its own, whose CPU usage covers every process in it
(cgroup v2 cpu.stat, or v1 cpuacct.usage). Without one the script stops.

Everything is sent on loopback or on the simulated segment only. The runs
on the simulated segment take the tests' build of the program (--sim-binary,
lanferry-sim of a build with the tests), since the program has no segment.

usage: bench/transfer/transfer_bench.py [--binary build/lanferry]
       [--sim-binary build/lanferry-sim] [--mb 20] [--rounds 3] [--loss-mb 1]
       [--loss 1]

Each round moves the file with lanferry, then with tftp-hpa, then an empty
file with lanferry (the fixed cost of a run: finding the peer and announcing
the file); the data phase of a round is its whole run minus its empty run.
The figures are medians over the rounds, the ratios too (each round's ratio,
then their median). --loss-mb 0 leaves out the run under loss.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchutil import freeport, median, spread



def cpu(ru):
    return ru.ru_utime + ru.ru_stime


def reap(pid):
    """Waits for pid; returns (status, cpu seconds)."""
    _, status, ru = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), cpu(ru)


def lanferry(binary, net, sdir, rdir, name, limit=900):
    """One transfer, receiver started first. Returns (the whole run: from the
    receiver's start until both have exited; the sender's own time; the cpu
    seconds of both)."""
    env = dict(os.environ, IPXNET=net)
    common = dict(env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                  stdin=subprocess.DEVNULL, start_new_session=True)
    t0 = time.monotonic()
    r = subprocess.Popen([binary, "-r", "5000"], cwd=rdir, **common)
    time.sleep(0.1)
    t1 = time.monotonic()
    s = subprocess.Popen([binary, "-s", name, "5000"], cwd=sdir, **common)
    sout = s.stdout.read()
    sstatus, scpu = reap(s.pid)
    own = time.monotonic() - t1
    rout = r.stdout.read()
    rstatus, rcpu = reap(r.pid)
    whole = time.monotonic() - t0
    ok = (sstatus, rstatus, sout, rout) == (0, 0, b"Transfer complete!\n", b"Transfer complete!\n")
    if not ok or not same(os.path.join(sdir, name), os.path.join(rdir, name)):
        sys.exit("lanferry transfer failed: %r" % ((sstatus, rstatus, sout, rout),))
    os.unlink(os.path.join(rdir, name))
    return whole, own, scpu + rcpu


class CpuGroup:
    """A control group of our own: the CPU seconds of every process in it,
    the reaped and the auto-reaped ones included."""

    def __init__(self):
        name = "lanferry-bench-%d" % os.getpid()
        for root, usage in (("/sys/fs/cgroup/unified", "cpu.stat"), ("/sys/fs/cgroup", "cpu.stat"),
                            ("/sys/fs/cgroup/cpuacct", "cpuacct.usage")):
            path = os.path.join(root, name)
            try:
                os.mkdir(path)
            except OSError:
                continue
            if os.path.exists(os.path.join(path, usage)):
                self.path, self.usage = path, usage
                return
            os.rmdir(path)
        sys.exit("no control group can be made here (needs root and cgroup v2 or v1 cpuacct): "
                 "the CPU of tftp-hpa's per-transfer processes could not be counted")

    def join(self):
        """For preexec_fn: the child joins the group before it runs."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def seconds(self):
        with open(os.path.join(self.path, self.usage)) as f:
            text = f.read()
        if self.usage == "cpuacct.usage":
            return int(text) / 1e9
        return int(dict(l.split() for l in text.splitlines())["usage_usec"]) / 1e6

    def close(self):
        try:
            os.rmdir(self.path)
        except OSError:
            pass


def tftp(port, sdir, name, outdir, group):
    """One fetch. Its cpu is the client's and the server's, the server's
    per-transfer process included (all of the server's group)."""
    out = os.path.join(outdir, name)
    before = group.seconds()
    t0 = time.monotonic()
    c = subprocess.Popen(["tftp", "-m", "binary", "127.0.0.1", str(port), "-c", "get", name, out],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    status, ccpu = reap(c.pid)
    wall = time.monotonic() - t0
    time.sleep(0.2)  # the transfer's process has ended
    scpu = group.seconds() - before
    if status != 0 or not same(os.path.join(sdir, name), out):
        sys.exit("tftp transfer failed")
    os.unlink(out)
    return wall, ccpu + scpu


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def makefile(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    os.chmod(path, 0o644)


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(top, "build", "lanferry"))
    ap.add_argument("--sim-binary", default=os.path.join(top, "build", "lanferry-sim"))
    ap.add_argument("--mb", type=float, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--loss-mb", type=float, default=1)
    ap.add_argument("--loss", type=float, default=1)
    a = ap.parse_args()
    binary, simbinary = os.path.abspath(a.binary), os.path.abspath(a.sim_binary)

    work = tempfile.mkdtemp(prefix="lanferry-bench-")
    os.chmod(work, 0o755)
    try:
        sdir, rdir, tdir = (os.path.join(work, d) for d in ("s", "r", "t"))
        for d in (sdir, rdir, tdir):
            os.mkdir(d)
            os.chmod(d, 0o777)
        size = int(a.mb * 1e6)
        makefile(os.path.join(sdir, "big.bin"), size)
        makefile(os.path.join(sdir, "empty.bin"), 0)
        tport = freeport()
        group = CpuGroup()
        server = subprocess.Popen(["in.tftpd", "-L", "-a", "127.0.0.1:%d" % tport, "-s", sdir],
                                  stdin=subprocess.DEVNULL, preexec_fn=group.join)
        time.sleep(0.3)
        net = "udp:lo:%d" % freeport()

        lf, lfown, lfcpu, tf, tfcpu, base = [], [], [], [], [], []
        for i in range(a.rounds):
            w, own, c = lanferry(binary, net, sdir, rdir, "big.bin")
            lf.append(w); lfown.append(own); lfcpu.append(c)
            w, c = tftp(tport, sdir, "big.bin", tdir, group)
            tf.append(w); tfcpu.append(c)
            w, _, _ = lanferry(binary, net, sdir, rdir, "empty.bin")
            base.append(w)
            print("round %d: lanferry %.2f s whole (sender %.2f s, empty file %.2f s whole), tftp %.2f s, "
                  "ratio whole %.2f, data phase %.2f" %
                  (i + 1, lf[-1], lfown[-1], base[-1], tf[-1], tf[-1] / lf[-1],
                   tf[-1] / max(lf[-1] - base[-1], 1e-6)))
        server.terminate()
        server.wait()
        group.close()

        mb = size / 1e6
        lfw, tfw, b = median(lf), median(tf), median(base)
        data = max(lfw - b, 1e-6)
        print()
        print("file %.0f MB, %d rounds, medians:" % (mb, a.rounds))
        print("  lanferry whole run  %10.0f bytes/s  %.4f CPU s/MB  (%.2f s: receiver's start until both ended;"
              " the sender's own %.2f s)" % (size / lfw, median(lfcpu) / mb, lfw, median(lfown)))
        print("  lanferry data phase %10.0f bytes/s  (whole run minus the %.2f s of an empty file)" % (size / data, b))
        print("  tftp-hpa            %10.0f bytes/s  %.4f CPU s/MB  (%.2f s; CPU of client and server)" %
              (size / tfw, median(tfcpu) / mb, tfw))
        print("  speed lanferry/tftp-hpa: whole run %s, data phase %s; CPU per MB lanferry/tftp-hpa %s"
              " (each round's ratio: median [min to max])" %
              (spread([t / l for t, l in zip(tf, lf)]),
               spread([t / max(l - e, 1e-6) for t, l, e in zip(tf, lf, base)]),
               spread([c / t for c, t in zip(lfcpu, tfcpu)])))
        datarates = [size / max(l - e, 1e-6) for l, e in zip(lf, base)]
        print("  lanferry data phase, median of the rounds %10.0f bytes/s" % median(datarates))

        if a.loss_mb <= 0:
            return

        # Goodput under random loss on the simulated segment.
        lsize = int(a.loss_mb * 1e6)
        makefile(os.path.join(sdir, "loss.bin"), lsize)
        seg = os.path.join(work, "seg")
        clean, _, _ = lanferry(simbinary, "sim:" + seg + "-clean", sdir, rdir, "loss.bin")
        lossy, _, _ = lanferry(simbinary, "sim:%s:seed=5,drop=%g" % (seg, a.loss), sdir, rdir, "loss.bin")
        print()
        print("simulated segment, %.1f MB file, whole runs:" % (lsize / 1e6))
        print("  lossless         %10.0f bytes/s  (%.2f s)" % (lsize / clean, clean))
        print("  %g%% random loss  %10.0f bytes/s  (%.2f s)  = %.3f of lossless" %
              (a.loss, lsize / lossy, lossy, clean / lossy))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
