#!/usr/bin/env python3
"""Whole transfers: lanferry against tftp-hpa on loopback, and lanferry's
goodput under random loss on the simulated segment.

Moves the same file with lanferry (IPXNET=udp:lo:PORT, receiver started first,
both sides headless) and with tftp-hpa (in.tftpd on 127.0.0.1 and a high port,
the tftp client fetching into a temporary directory), alternately, and prints
bytes per second and CPU seconds per MB for both, and their ratio. The CPU
time is that of every process of a tool: both lanferry sides, or the tftp
client and the server's per-transfer processes (this script is their
subreaper, so it reaps them and reads their resource usage).

Everything is sent on loopback or on the simulated segment only.

usage: bench/transfer/transfer_bench.py [--binary build/lanferry] [--mb 20]
       [--rounds 3] [--loss-mb 1] [--loss 1]

Each round moves the file with lanferry, then with tftp-hpa, then an empty
file with lanferry (the fixed cost of a run: finding the peer and announcing
the file); the data phase of a round is its whole run minus its empty run.
The figures are medians over the rounds, the ratios too (each round's ratio,
then their median). --loss-mb 0 leaves out the run under loss.
"""
import argparse
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36


def freeport():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu(ru):
    return ru.ru_utime + ru.ru_stime


def reap(pid):
    """Waits for pid; returns (status, cpu seconds)."""
    _, status, ru = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), cpu(ru)


def reaporphans(exclude, settle=0.3):
    """CPU seconds of every other child (adopted orphans included) that ends
    within settle seconds."""
    total = 0.0
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        try:
            pid, status, ru = os.wait4(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.01)
            continue
        if pid in exclude:
            continue
        total += cpu(ru)
    return total


def lanferry(binary, net, sdir, rdir, name, limit=900):
    """One transfer; returns (wall seconds of the sender, cpu seconds)."""
    env = dict(os.environ, IPXNET=net)
    common = dict(env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                  stdin=subprocess.DEVNULL, start_new_session=True)
    r = subprocess.Popen([binary, "-r", "5000"], cwd=rdir, **common)
    time.sleep(0.3)
    t0 = time.monotonic()
    s = subprocess.Popen([binary, "-s", name, "5000"], cwd=sdir, **common)
    sout = s.stdout.read()
    sstatus, scpu = reap(s.pid)
    wall = time.monotonic() - t0
    rout = r.stdout.read()
    rstatus, rcpu = reap(r.pid)
    ok = (sstatus, rstatus, sout, rout) == (0, 0, b"Transfer complete!\n", b"Transfer complete!\n")
    if not ok or not same(os.path.join(sdir, name), os.path.join(rdir, name)):
        sys.exit("lanferry transfer failed: %r" % ((sstatus, rstatus, sout, rout),))
    os.unlink(os.path.join(rdir, name))
    return wall, scpu + rcpu


def tftp(port, sdir, name, outdir, serverpid):
    out = os.path.join(outdir, name)
    t0 = time.monotonic()
    c = subprocess.Popen(["tftp", "-m", "binary", "127.0.0.1", str(port), "-c", "get", name, out],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    status, ccpu = reap(c.pid)
    wall = time.monotonic() - t0
    scpu = reaporphans({serverpid})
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


def median(v):
    v = sorted(v)
    return v[len(v) // 2]


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(top, "build", "lanferry"))
    ap.add_argument("--mb", type=float, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--loss-mb", type=float, default=1)
    ap.add_argument("--loss", type=float, default=1)
    a = ap.parse_args()
    binary = os.path.abspath(a.binary)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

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
        server = subprocess.Popen(["in.tftpd", "-L", "-a", "127.0.0.1:%d" % tport, "-s", sdir],
                                  stdin=subprocess.DEVNULL)
        time.sleep(0.3)
        net = "udp:lo:%d" % freeport()

        lf, lfcpu, tf, tfcpu, base = [], [], [], [], []
        for i in range(a.rounds):
            w, c = lanferry(binary, net, sdir, rdir, "big.bin")
            lf.append(w); lfcpu.append(c)
            w, c = tftp(tport, sdir, "big.bin", tdir, server.pid)
            tf.append(w); tfcpu.append(c)
            w, _ = lanferry(binary, net, sdir, rdir, "empty.bin")
            base.append(w)
            print("round %d: lanferry %.2f s (empty file %.2f s), tftp %.2f s, ratio whole %.2f, data phase %.2f" %
                  (i + 1, lf[-1], base[-1], tf[-1], tf[-1] / lf[-1], tf[-1] / max(lf[-1] - base[-1], 1e-6)))
        server.terminate()
        server.wait()

        mb = size / 1e6
        lfw, tfw, b = median(lf), median(tf), median(base)
        data = max(lfw - b, 1e-6)
        print()
        print("file %.0f MB, %d rounds, medians:" % (mb, a.rounds))
        print("  lanferry whole run  %10.0f bytes/s  %.4f CPU s/MB  (%.2f s)" % (size / lfw, median(lfcpu) / mb, lfw))
        print("  lanferry data phase %10.0f bytes/s  (whole run minus the %.2f s of an empty file)" % (size / data, b))
        print("  tftp-hpa            %10.0f bytes/s  %.4f CPU s/MB  (%.2f s)" % (size / tfw, median(tfcpu) / mb, tfw))
        print("  ratio lanferry/tftp: whole run %.2f, data phase %.2f (medians of the rounds' ratios)" %
              (median([t / l for t, l in zip(tf, lf)]),
               median([t / max(l - e, 1e-6) for t, l, e in zip(tf, lf, base)])))
        datarates = [size / max(l - e, 1e-6) for l, e in zip(lf, base)]
        print("  lanferry data phase, median of the rounds %10.0f bytes/s" % median(datarates))

        if a.loss_mb <= 0:
            return

        # Goodput under random loss on the simulated segment.
        lsize = int(a.loss_mb * 1e6)
        makefile(os.path.join(sdir, "loss.bin"), lsize)
        seg = os.path.join(work, "seg")
        clean, _ = lanferry(binary, "sim:" + seg + "-clean", sdir, rdir, "loss.bin")
        lossy, _ = lanferry(binary, "sim:%s:seed=5,drop=%g" % (seg, a.loss), sdir, rdir, "loss.bin")
        print()
        print("simulated segment, %.1f MB file:" % (lsize / 1e6))
        print("  lossless         %10.0f bytes/s  (%.2f s)" % (lsize / clean, clean))
        print("  %g%% random loss  %10.0f bytes/s  (%.2f s)  = %.3f of lossless" %
              (a.loss, lsize / lossy, lossy, clean / lossy))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
