"""What the transfer benchmarks share: a free port on loopback, medians and\nranges."""
import socket


def freeport():
    """A UDP port of loopback that nobody uses at the moment."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def median(v):
    v = sorted(v)
    return v[len(v) // 2] if v else float("nan")


def spread(v, fmt="%.2f"):
    """median [min to max] of v, as text."""
    return (fmt + " [" + fmt + " to " + fmt + "]") % (median(v), min(v), max(v))
