#!/usr/bin/env python3
"""Transfers on links that look like a LAN: two network namespaces of the
script's own, joined by

  link 1, "plain": a veth pair;
  link 2, "+DELAY us": a veth from each namespace into a middle namespace,
          where each ends on a bridge with a tap device, and a busy-polling
          forwarder (delayfwd.c) carries every frame between the two taps
          after holding it DELAY microseconds, each way.

On each link it measures, in alternating order within each round:

  lanferry     two builds of ours (--binary for the sending side, --recv-binary
               for the receiving side, the same by default), IPXNET=udp:IFACE;
  TCP          socat copying the same file over one TCP connection into the
               same directory the receiving side writes to;
  DOS-style    lanferry with the IPXNET option that turns its TCP path off
               (FASTPATH_OFF below), so that only the dialogue carries the file,
               as with a DOS peer;
  1 byte       a 1-byte file with lanferry (and DOS-style): how long after the
               sending side's start both sides have ended (the receiving side
               started 0.1 s before); and with lanferry in the three start
               orders (receiving side 0.1 s first, sending side 0.1 s first,
               both at once): how long after the second side's start both
               have ended.

The TCP reference ends with an fsync of the file it wrote (coreutils' sync
FILE after socat's receiving end), the guarantee lanferry's "Transfer
complete!" gives; --no-fsync leaves it out.

A transfer's data rate is the file's size over the time from the start of its
data until the sending side has ended (lanferry: its sending side ends once
the receiving side has confirmed the whole file) or, for TCP, until both
socat processes have ended. The start of the data is seen on the sending
side's interface by a listening packet socket (firstdata.c): the first TCP
connection request, or the sending side's first frame after the receiving
side's first "IPXSTRREADY" (the first chunk of the dialogue). The whole run
is the size over the time from the sending side's start until both have
ended (lanferry's receiving side is started 0.1 s before).

Optionally (LANBENCH_1GB=1) a 1 GB file with lanferry and TCP on the plain link
(LANBENCH_1GB_LINKS=plain,delay: on those links), whole runs in alternating
order, LANBENCH_1GB_ROUNDS rounds (1 to 5, default 1).

Nothing here sends on the host's network: every process of a transfer runs
inside the namespaces, which have no route out, and the namespaces are
removed on the script's end, also after an error, Ctrl+C or SIGTERM. Every
process is bounded in time, every loop in count.

Needs root (ip netns), a C compiler, socat.

usage: [LANBENCH_1GB=1] [LANBENCH_FASTOFF=OPT] bench/lan/lan_bench.py
       [--binary build/lanferry] [--recv-binary B] [--mb 20] [--dos-mb 5]
       [--rounds 5] [--delay-us 50] [--socat-block 131072] [--fastoff OPT]
       [--links plain,delay] [--no-fsync]
"""
import argparse
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transfer"))
from benchutil import median  # noqa: E402

# The IPXNET option that turns lanferry's TCP path off, as it is appended to
# "udp:IFACE" (for example ":nofast"). Empty while the program has no such
# option: then a DOS-style run is the dialogue like every other run.
FASTPATH_OFF = os.environ.get("LANBENCH_FASTOFF", ",ipxonly")

ADDR = {"plain": ("198.18.1.1", "198.18.1.2"), "delay": ("198.18.2.1", "198.18.2.2")}
IFACE = {"plain": ("lan1a", "lan1b"), "delay": ("lan2a", "lan2b")}
TCPPORT = 5001
RTTPORT = 5002
HELPERS = ("delayfwd", "firstdata", "udprtt")


class Failed(Exception):
    pass


# Every process the script has started in a namespace, so that its end can
# kill whatever still runs before the namespaces go.
LIVE = []


def killall_started():
    for p in LIVE:
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def run(*args, timeout=20):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, timeout=timeout)


class Lab:
    """The namespaces and links; remove() takes them all away again."""

    def __init__(self, tag):
        self.a, self.b, self.m = ("lfbench-%s-%s" % (tag, x) for x in "abm")
        self.made = []

    def build(self):
        for ns in (self.a, self.b, self.m):
            run("ip", "netns", "add", ns)
            self.made.append(ns)
            for key in ("all", "default"):
                # No IPv6 chatter on the links: only the transfers' frames.
                run("ip", "netns", "exec", ns, "sysctl", "-qw",
                    "net.ipv6.conf.%s.disable_ipv6=1" % key)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        a, b, m = self.a, self.b, self.m
        # Link 1: one veth pair straight from A to B.
        run("ip", "-n", a, "link", "add", "lan1a", "type", "veth", "peer", "name", "lan1b", "netns", b)
        # Link 2: A's veth to a bridge in M with tap2a, the forwarder between
        # tap2a and tap2b, tap2b on a bridge with B's veth.
        run("ip", "-n", a, "link", "add", "lan2a", "type", "veth", "peer", "name", "m2a", "netns", m)
        run("ip", "-n", b, "link", "add", "lan2b", "type", "veth", "peer", "name", "m2b", "netns", m)
        for side in ("a", "b"):
            run("ip", "-n", m, "tuntap", "add", "dev", "tap2" + side, "mode", "tap")
            run("ip", "-n", m, "link", "add", "br2" + side, "type", "bridge")
            for dev in ("m2" + side, "tap2" + side):
                run("ip", "-n", m, "link", "set", dev, "master", "br2" + side)
            for dev in ("m2" + side, "tap2" + side, "br2" + side):
                run("ip", "-n", m, "link", "set", dev, "up")
        for link in ("plain", "delay"):
            for ns, dev, addr in zip((a, b), IFACE[link], ADDR[link]):
                run("ip", "-n", ns, "addr", "add", addr + "/24", "brd", "+", "dev", dev)
                run("ip", "-n", ns, "link", "set", dev, "up")

    def remove(self):
        for side in ("a", "b"):
            if self.m in self.made:
                subprocess.run(["ip", "-n", self.m, "tuntap", "del", "dev", "tap2" + side, "mode", "tap"],
                               stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], stdin=subprocess.DEVNULL, timeout=20)
        self.made = []


class Proc:
    """A process in a namespace, reaped by a thread so that its end time is
    taken the moment it ends."""

    def __init__(self, ns, argv, cwd=None, env=None, stdout=subprocess.PIPE):
        self.p = subprocess.Popen(["ip", "netns", "exec", ns] + argv, cwd=cwd, env=env,
                                  stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                  start_new_session=True)
        LIVE.append(self.p)
        self.started = time.monotonic()
        self.ended = None
        self.status = None
        self.cpu = 0.0
        self.out = b""
        self.err = b""
        self.readers = [threading.Thread(target=self._read, args=(k,), daemon=True)
                        for k in ("out", "err")]
        for t in self.readers:
            t.start()
        self.reaper = threading.Thread(target=self._reap, daemon=True)
        self.reaper.start()

    def _read(self, key):
        f = self.p.stdout if key == "out" else self.p.stderr
        if f is not None:
            setattr(self, key, f.read())

    def _reap(self):
        _, status, ru = os.wait4(self.p.pid, 0)
        self.ended = time.monotonic()
        self.status = os.waitstatus_to_exitcode(status)
        self.cpu = ru.ru_utime + ru.ru_stime
        self.p.returncode = self.status

    def wait(self, timeout):
        self.reaper.join(timeout)
        if self.reaper.is_alive():
            self.kill()
            self.reaper.join(5)
            ok = False
        else:
            ok = True
        for t in self.readers:
            t.join(5)
        return ok

    def kill(self):
        try:
            os.killpg(self.p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Helper:
    """A helper that says "ready" on its first line; the rest of its output
    is read once it has ended."""

    def __init__(self, ns, argv, timeout=5):
        self.p = subprocess.Popen(["ip", "netns", "exec", ns] + argv, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        LIVE.append(self.p)
        box = {}
        t = threading.Thread(target=lambda: box.update(line=self.p.stdout.readline()), daemon=True)
        t.start()
        t.join(timeout)
        if box.get("line") != b"ready\n":
            self.stop()
            raise Failed("%s did not start: %s" % (argv[0], self.p.stderr.read().decode(errors="replace")))

    def finish(self, timeout):
        """Waits for its end; returns its remaining output or None."""
        try:
            out, _ = self.p.communicate(timeout=timeout)
            return out.decode()
        except subprocess.TimeoutExpired:
            self.stop()
            return None

    def stop(self):
        """Ends it; returns what it printed after its first line."""
        try:
            os.killpg(self.p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            out, _ = self.p.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.p.pid, signal.SIGKILL)
            out, _ = self.p.communicate()
        return out.decode(errors="replace")


def limit_for(size):
    """Seconds a transfer of size bytes may take: the dialogue's start and
    end, and at least 100 kB/s."""
    return 30 + size / 100e3


class Bench:
    def __init__(self, a, lab, tools, work):
        self.a = a
        self.lab = lab
        self.tools = tools
        self.sdir = os.path.join(work, "s")
        self.rdir = os.path.join(work, "r")
        for d in (self.sdir, self.rdir):
            os.mkdir(d)
            os.chmod(d, 0o777)

    def helper(self, name):
        return os.path.join(self.tools, name)

    def probe(self, link, limit):
        return Helper(self.lab.a, [self.helper("firstdata"), IFACE[link][0], str(int(limit))])

    def mark(self, probe):
        out = probe.finish(2)
        return float(out) if out else None

    def lanferry(self, link, name, fastoff=False, order="r"):
        """One transfer A -> B; order: "r" the receiving side 0.1 s first, "s"
        the sending side 0.1 s first, "both" at once. Returns its times (second:
        the second side's start) and CPU."""
        src = os.path.join(self.sdir, name)
        size = os.path.getsize(src)
        limit = limit_for(size)
        opt = FASTPATH_OFF if fastoff else ""
        sif, rif = IFACE[link]
        probe = self.probe(link, limit)

        def recver():
            return Proc(self.lab.b, [self.a.recv_binary, "-r", "5000"], cwd=self.rdir,
                        env=dict(os.environ, IPXNET="udp:%s%s" % (rif, opt)))

        def sender():
            return Proc(self.lab.a, [self.a.binary, "-s", name, "5000"], cwd=self.sdir,
                        env=dict(os.environ, IPXNET="udp:%s%s" % (sif, opt)))
        if order == "s":
            s = sender()
            time.sleep(0.1)
            r = recver()
        else:
            r = recver()
            if order == "r":
                time.sleep(0.1)
            s = sender()
        ok = s.wait(limit)
        ok = r.wait(limit if ok else 1) and ok
        mark = self.mark(probe)
        dst = os.path.join(self.rdir, name)
        done = b"Transfer complete!\n"
        if not ok or (s.status, r.status, s.out, r.out) != (0, 0, done, done) or \
                not os.path.exists(dst) or not filecmp.cmp(src, dst, shallow=False):
            raise Failed("lanferry %s on %s failed: %r" % (name, link, (
                ok, s.status, r.status, s.out, r.out, s.err[-300:], r.err[-300:])))
        os.unlink(dst)
        return dict(size=size, start=s.started, mark=mark, send_end=s.ended, recv_end=r.ended,
                    end=max(s.ended, r.ended), cpu=s.cpu + r.cpu, lanferry=True,
                    second=max(s.started, r.started))

    def tcp(self, link, name):
        src = os.path.join(self.sdir, name)
        dst = os.path.join(self.rdir, name)
        size = os.path.getsize(src)
        limit = limit_for(size)
        raddr = ADDR[link][1]
        bs = str(self.a.socat_block)
        socat = ["socat", "-u", "-b", bs, "TCP-LISTEN:%d,bind=%s,reuseaddr" % (TCPPORT, raddr),
                 "OPEN:%s,creat,trunc" % dst]
        if self.a.fsync:
            # The file on disk before the end, as lanferry's receiving side
            # has it before its verdict.
            socat = ["sh", "-c", '"$@" && exec sync "%s"' % dst, "sh"] + socat
        r = Proc(self.lab.b, socat, cwd=self.rdir)
        time.sleep(0.2)  # until it listens
        probe = self.probe(link, limit)
        s = Proc(self.lab.a, ["socat", "-u", "-b", bs, "OPEN:%s,rdonly" % src,
                              "TCP:%s:%d" % (raddr, TCPPORT)], cwd=self.sdir)
        ok = s.wait(limit)
        ok = r.wait(limit if ok else 1) and ok
        mark = self.mark(probe)
        if not ok or (s.status, r.status) != (0, 0) or not filecmp.cmp(src, dst, shallow=False):
            raise Failed("TCP copy on %s failed: %r" % (link, (ok, s.status, r.status, s.err, r.err)))
        os.unlink(dst)
        return dict(size=size, start=s.started, mark=mark, send_end=s.ended, recv_end=r.ended,
                    end=max(s.ended, r.ended), cpu=s.cpu + r.cpu, lanferry=False)

    def rtt(self, link):
        """The round trip of a 1030-byte UDP datagram (the size of lanferry's
        packets) with both ends polling, microseconds: min, median, 90th
        percentile."""
        n = 200
        echo = Helper(self.lab.b, [self.helper("udprtt"), "echo", ADDR[link][1], str(RTTPORT), str(n)])
        ping = subprocess.run(["ip", "netns", "exec", self.lab.a, self.helper("udprtt"), "ping",
                               ADDR[link][1], str(RTTPORT), str(n), "1030"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=n * 1.1 + 10)
        echo.finish(3)
        v = sorted(float(x) for x in ping.stdout.split())
        if not v:
            raise Failed("no round trip on %s" % link)
        return v[0], median(v), v[int(len(v) * 0.9)]


def makefile(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 24)
            f.write(os.urandom(n))
            left -= n
    os.chmod(path, 0o644)


def compile_helpers(src, out):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        sys.exit("lan_bench: needs a C compiler (cc)")
    for name in HELPERS:
        subprocess.run([cc, "-O2", "-Wall", "-o", os.path.join(out, name),
                        os.path.join(src, name + ".c")], check=True, timeout=60)


def datarate(t):
    return t["size"] / (t["send_end" if t["lanferry"] else "end"] - t["mark"]) \
        if t["mark"] is not None else float("nan")


def wholerate(t):
    return t["size"] / (t["end"] - t["start"])


def mbs(v):
    return "%.1f" % (v / 1e6) if v >= 10e6 else "%.2f" % (v / 1e6)


def spread(values, fmt):
    """Median and range of a list as text."""
    v = [x for x in values if x == x]
    if not v:
        return "-"
    if len(v) == 1:
        return fmt(v[0])
    return "%s (%s to %s)" % (fmt(median(v)), fmt(min(v)), fmt(max(v)))


def main():
    global FASTPATH_OFF
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", default=os.path.join(top, "build", "lanferry"))
    ap.add_argument("--recv-binary", help="the receiving side's build (default: --binary)")
    ap.add_argument("--mb", type=float, default=20, help="file size of the lanferry and TCP runs")
    ap.add_argument("--dos-mb", type=float, default=5, help="file size of the DOS-style runs")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--delay-us", type=int, default=50)
    ap.add_argument("--socat-block", type=int, default=131072, help="socat's -b")
    ap.add_argument("--links", default="plain,delay")
    ap.add_argument("--no-fsync", dest="fsync", action="store_false",
                    help="the TCP reference without the fsync of its file")
    ap.add_argument("--fastoff", help="the IPXNET option turning the TCP path off "
                    "(default: $LANBENCH_FASTOFF, now %r)" % FASTPATH_OFF)
    a = ap.parse_args()
    if a.fastoff is not None:
        FASTPATH_OFF = a.fastoff
    a.binary = os.path.abspath(a.binary)
    a.recv_binary = os.path.abspath(a.recv_binary or a.binary)
    a.rounds = max(1, min(a.rounds, 20))
    links = [x for x in a.links.split(",") if x]
    if os.geteuid() != 0:
        sys.exit("lan_bench: needs root for its network namespaces")
    if not shutil.which("socat"):
        sys.exit("lan_bench: needs socat (scripts/deps installs it)")
    big_gb = os.environ.get("LANBENCH_1GB") == "1"
    gb_rounds = max(1, min(int(os.environ.get("LANBENCH_1GB_ROUNDS", "1")), 5))
    gb_links = [x for x in os.environ.get("LANBENCH_1GB_LINKS", "plain").split(",")
                if x in ("plain", "delay")]

    # SIGTERM and SIGHUP end the script as Ctrl+C does, through the finally
    # below that removes the namespaces.
    def stop(sig, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    work = tempfile.mkdtemp(prefix="lanferry-lan-")
    os.chmod(work, 0o755)
    lab = Lab("%d" % os.getpid())
    fwd = None
    results = {}
    try:
        tools = os.path.join(work, "tools")
        os.mkdir(tools)
        compile_helpers(os.path.dirname(os.path.abspath(__file__)), tools)
        lab.build()
        b = Bench(a, lab, tools, work)
        size, dsize = int(a.mb * 1e6), int(a.dos_mb * 1e6)
        makefile(os.path.join(b.sdir, "big.bin"), size)
        makefile(os.path.join(b.sdir, "dos.bin"), dsize)
        makefile(os.path.join(b.sdir, "one.bin"), 1)

        for link in links:
            if link == "delay":
                fwd = Helper(lab.m, [b.helper("delayfwd"), "tap2a", "tap2b", str(a.delay_us),
                                     str(int(3600))])
                time.sleep(0.5)  # the taps' carrier comes up, the bridges forward
            res = results[link] = dict(lf=[], tcp=[], dos=[], one=[], onedos=[],
                                       oner=[], ones=[], oneboth=[])
            res["rtt"] = b.rtt(link)
            print("%s link: UDP round trip %.0f us min, %.0f median, %.0f at the 90th percentile" %
                  ((link,) + res["rtt"]), flush=True)
            for i in range(a.rounds):
                jobs = [("lf", lambda: b.lanferry(link, "big.bin")),
                        ("tcp", lambda: b.tcp(link, "big.bin")),
                        ("dos", lambda: b.lanferry(link, "dos.bin", fastoff=True)),
                        ("one", lambda: b.lanferry(link, "one.bin")),
                        ("onedos", lambda: b.lanferry(link, "one.bin", fastoff=True)),
                        ("oner", lambda: b.lanferry(link, "one.bin", order="r")),
                        ("ones", lambda: b.lanferry(link, "one.bin", order="s")),
                        ("oneboth", lambda: b.lanferry(link, "one.bin", order="both"))]
                k = i % 3  # the three data runs in turn first
                order = jobs[k:3] + jobs[:k] + jobs[3:]
                line = []
                for key, job in order:
                    t = job()
                    res[key].append(t)
                    if key in ("oner", "ones", "oneboth"):
                        line.append("%s %.3f s" % (key, t["end"] - t["second"]))
                    elif key.startswith("one"):
                        line.append("%s %.2f s" % (key, t["end"] - t["start"]))
                    else:
                        line.append("%s %s MB/s" % (key, mbs(datarate(t))))
                print("  round %d: %s" % (i + 1, ", ".join(line)), flush=True)
            if fwd:
                print("  delay stage: %s" % fwd.stop().strip(), flush=True)
                fwd = None

        if big_gb:
            gb = int(1e9)
            makefile(os.path.join(b.sdir, "gb.bin"), gb)
            for link in gb_links:
                if link == "delay":
                    fwd = Helper(lab.m, [b.helper("delayfwd"), "tap2a", "tap2b", str(a.delay_us),
                                         str(int(3600))])
                    time.sleep(0.5)
                res = results["gb-" + link] = dict(lf=[], tcp=[])
                for i in range(gb_rounds):
                    jobs = [("lf", lambda: b.lanferry(link, "gb.bin")),
                            ("tcp", lambda: b.tcp(link, "gb.bin"))]
                    for key, job in (jobs if i % 2 == 0 else jobs[::-1]):
                        res[key].append(job())
                    print("  1 GB on %s, round %d: lanferry %.2f s, TCP %.2f s" %
                          (link, i + 1, res["lf"][-1]["end"] - res["lf"][-1]["start"],
                           res["tcp"][-1]["end"] - res["tcp"][-1]["start"]), flush=True)
                if fwd:
                    print("  delay stage: %s" % fwd.stop().strip(), flush=True)
                    fwd = None
            os.unlink(os.path.join(b.sdir, "gb.bin"))

        report(a, links, results)
    except Failed as e:
        sys.exit("lan_bench: %s" % e)
    except KeyboardInterrupt:
        sys.exit("lan_bench: stopped")
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if fwd:
            fwd.stop()
        killall_started()
        lab.remove()
        shutil.rmtree(work, ignore_errors=True)


def report(a, links, results):
    name = {"plain": "plain veth", "delay": "+%d us each way" % a.delay_us}
    if links:
        print()
        print("lanferry and TCP %g MB, DOS-style %g MB, %d rounds; median (range) of the rounds;" %
              (a.mb, a.dos_mb, a.rounds))
        print("data MB/s from the start of the data to the sending side's end (TCP: both ends);")
        print("whole run from the sending side's start until both have ended; round trip of a")
        print("1030-byte UDP datagram, both ends polling.")
        print("DOS-style: IPXNET option %r%s." % (FASTPATH_OFF, "" if FASTPATH_OFF else
                                                 " (none yet: the dialogue, as every run)"))
        print("TCP: socat%s." % (" then an fsync of the file" if a.fsync else ", no fsync"))
        print()
        print("| link (round trip: median, min to 90th percentile) | lanferry data MB/s | lanferry whole run MB/s | "
              "TCP (socat) MB/s | lanferry / TCP | DOS-style data MB/s | 1 byte, both ended | "
              "1 byte DOS-style | CPU s/MB lanferry |")
        print("|---|---|---|---|---|---|---|---|---|")
        for link in links:
            r = results[link]
            ratios = [datarate(x) / datarate(y) for x, y in zip(r["lf"], r["tcp"])]
            print("| %s (%.0f us, %.0f to %.0f) | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name[link], r["rtt"][1], r["rtt"][0], r["rtt"][2],
                spread([datarate(t) for t in r["lf"]], mbs),
                spread([wholerate(t) for t in r["lf"]], mbs),
                spread([datarate(t) for t in r["tcp"]], mbs),
                spread(ratios, lambda v: "%.2f" % v),
                spread([datarate(t) for t in r["dos"]], mbs),
                spread([t["end"] - t["start"] for t in r["one"]], lambda v: "%.2f s" % v),
                spread([t["end"] - t["start"] for t in r["onedos"]], lambda v: "%.2f s" % v),
                spread([t["cpu"] / (t["size"] / 1e6) for t in r["lf"]], lambda v: "%.3f" % v)))
        print()
        print("| link | whole run lanferry s | whole run TCP s | whole lanferry / TCP time | "
              "1 byte after the second start: receiving side first | sending side first | at once |")
        print("|---|---|---|---|---|---|---|")
        for link in links:
            r = results[link]
            lf = [t["end"] - t["start"] for t in r["lf"]]
            tc = [t["end"] - t["start"] for t in r["tcp"]]
            after = [spread([t["end"] - t["second"] for t in r[k]], lambda v: "%.3f s" % v)
                     for k in ("oner", "ones", "oneboth")]
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                name[link], spread(lf, lambda v: "%.3f" % v), spread(tc, lambda v: "%.3f" % v),
                spread([x / y for x, y in zip(lf, tc)], lambda v: "%.2f" % v), *after))
    for link in ("plain", "delay"):
        if "gb-" + link not in results:
            continue
        r = results["gb-" + link]
        lf = [t["end"] - t["start"] for t in r["lf"]]
        tc = [t["end"] - t["start"] for t in r["tcp"]]
        print()
        print("1 GB on %s, whole runs: lanferry %s, TCP %s, lanferry / TCP time %s" % (
            name[link], spread(lf, lambda v: "%.2f s" % v), spread(tc, lambda v: "%.2f s" % v),
            spread([x / y for x, y in zip(lf, tc)], lambda v: "%.2f" % v)))
        print("  data MB/s: lanferry %s, TCP %s, lanferry / TCP %s" % (
            spread([datarate(t) for t in r["lf"]], mbs), spread([datarate(t) for t in r["tcp"]], mbs),
            spread([datarate(x) / datarate(y) for x, y in zip(r["lf"], r["tcp"])],
                   lambda v: "%.2f" % v)))


if __name__ == "__main__":
    main()
