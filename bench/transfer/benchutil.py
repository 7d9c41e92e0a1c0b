"""What the transfer benchmarks share: a free port on loopback and medians."""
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
