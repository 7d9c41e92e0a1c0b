// Real IPX frames on an Ethernet interface, through libpcap.
#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/ipxdrv/ethframe.h"
#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::ipxdrv {

namespace {

// Up to 1514 bytes of frame; a little more so that an oversized frame is seen
// as such and dropped rather than cut.
constexpr int snaplength = 2048;

// Two programs on one interface are one IPX node, so a socket number is held
// for the whole host: by binding an abstract unix socket named after the
// interface and the socket. Abstract names belong to the network namespace,
// as interface names do, and vanish with the process that holds them.
struct SocketClaim {
  int fd = -1;
  uint16_t socket = 0;
};

bool takeclaim(SocketClaim& c, const char* iface, uint16_t socket) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: an abstract name.
  int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "lanferry-ipx/%s/%u", iface,
                        static_cast<unsigned>(socket));
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
    close(fd);
    return false;
  }
  c.fd = fd;
  c.socket = socket;
  return true;
}

void releaseclaim(SocketClaim& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

class EtherBackend : public Backend {
 public:
  EtherBackend(pcap_t* pcap, EtherFrame frame, const unsigned char mac[6], const std::string& iface)
      : pcap_(pcap), frame_(frame), iface_(iface) {
    std::memcpy(mac_, mac, ethaddrlen);
  }
  ~EtherBackend() override {
    for (SocketClaim& c : claims_) releaseclaim(c);
    pcap_close(pcap_);
  }

  void node(unsigned char out[6]) const override { std::memcpy(out, mac_, ethaddrlen); }

  bool transmit(const unsigned char* packet, size_t length) override {
    if (length < HEADERSIZE) return refuse(EINVAL);
    // Destination node of the IPX header is the first hop on one segment.
    const unsigned char* dst = packet + DESTNODEAT;
    size_t n = buildetherframe(frame_, dst, mac_, packet, length, frame_buf_, sizeof frame_buf_);
    if (n == 0) return refuse(EMSGSIZE);
    errno = 0;
    if (pcap_inject(pcap_, frame_buf_, n) == static_cast<int>(n)) return true;
    return refuse(errno != 0 ? errno : EIO);  // the send's reason, which libpcap leaves
  }

  size_t receive(unsigned char* buffer, size_t capacity) override {
    for (;;) {
      pcap_pkthdr* hdr = nullptr;
      const u_char* data = nullptr;
      int r = pcap_next_ex(pcap_, &hdr, &data);
      if (r != 1) return 0;
      if (hdr->caplen != hdr->len) continue;  // cut short: not a whole frame
      const unsigned char* packet = nullptr;
      size_t length = parseetherframe(frame_, mac_, data, hdr->caplen, &packet);
      if (length == 0 || length > capacity) continue;
      std::memcpy(buffer, packet, length);
      return length;
    }
  }

  int fd() const override { return pcap_get_selectable_fd(pcap_); }

  bool claimsocket(uint16_t socket) override {
    for (SocketClaim& c : claims_) {
      if (c.fd < 0) return takeclaim(c, iface_.c_str(), socket);
    }
    return false;  // more sockets than a DOS driver's table held
  }
  void releasesocket(uint16_t socket) override {
    for (SocketClaim& c : claims_)
      if (c.fd >= 0 && c.socket == socket) releaseclaim(c);
  }

 private:
  pcap_t* pcap_;
  EtherFrame frame_;
  std::string iface_;
  unsigned char mac_[ethaddrlen];
  unsigned char frame_buf_[ethmaxframe];
  SocketClaim claims_[MAXSOCKETS];
};

// Name, Ethernet type and state of the interface, without privileges.
bool checkinterface(const std::string& iface, unsigned char mac[6], std::string& why) {
  if (iface.size() >= IFNAMSIZ) {
    why = "interface name too long: " + iface;
    return false;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::string("cannot query interfaces: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, iface.c_str(), iface.size() + 1);
  bool ok = false;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) < 0) {
    why = "no interface " + iface + " here";
  } else if ((ifr.ifr_flags & IFF_UP) == 0) {
    why = "interface " + iface + " is down";
  } else if (ioctl(s, SIOCGIFHWADDR, &ifr) < 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
    why = iface + " is not an Ethernet interface";
  } else {
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, ethaddrlen);
    ok = true;
  }
  close(s);
  return ok;
}

}  // namespace

std::unique_ptr<Backend> makeetherbackend(const std::string& iface, const std::string& frame,
                                          std::string& why) {
  EtherFrame kind;
  if (!etherframebyname(frame.c_str(), kind, why)) return nullptr;
  unsigned char mac[ethaddrlen];
  if (!checkinterface(iface, mac, why)) return nullptr;

  char err[PCAP_ERRBUF_SIZE] = "";
  pcap_t* pcap = pcap_create(iface.c_str(), err);
  if (pcap == nullptr) {
    why = iface + ": " + err;
    return nullptr;
  }
  pcap_set_snaplen(pcap, snaplength);
  pcap_set_promisc(pcap, 0);
  pcap_set_immediate_mode(pcap, 1);
  int r = pcap_activate(pcap);
  if (r == PCAP_ERROR_PERM_DENIED || r == PCAP_ERROR_PROMISC_PERM_DENIED) {
    why = "raw frames on " + iface +
          " need CAP_NET_RAW: run as root, or once: setcap cap_net_raw+ep lanferry";
    pcap_close(pcap);
    return nullptr;
  }
  if (r < 0) {
    why = iface + ": " + pcap_geterr(pcap);
    pcap_close(pcap);
    return nullptr;
  }
  char filter[400];
  etherfilter(kind, mac, filter, sizeof filter);
  bpf_program prog{};
  if (pcap_datalink(pcap) != DLT_EN10MB ||
      pcap_compile(pcap, &prog, filter, 1, PCAP_NETMASK_UNKNOWN) < 0) {
    why = iface + ": cannot filter IPX frames: " + pcap_geterr(pcap);
    pcap_close(pcap);
    return nullptr;
  }
  bool set = pcap_setfilter(pcap, &prog) == 0;
  pcap_freecode(&prog);
  // Frames we send ourselves are not ours to receive (the filter drops them
  // too, where the direction cannot be set).
  pcap_setdirection(pcap, PCAP_D_IN);
  if (!set || pcap_setnonblock(pcap, 1, err) < 0 || pcap_get_selectable_fd(pcap) < 0) {
    why = iface + ": cannot set up capture: " + pcap_geterr(pcap);
    pcap_close(pcap);
    return nullptr;
  }
  return std::make_unique<EtherBackend>(pcap, kind, mac, iface);
}

std::unique_ptr<Backend> openether(const Setting& setting, std::string& why) {
  return makeetherbackend(setting.iface, setting.frame, why);
}

}  // namespace lanferry::ipxdrv
