/*
 * Binds a datagram socket to a loopback broadcast port or to a node name in a simulated segment's
 * directory, then reads it on a background thread. The constructor opens the socket and starts
 * run(), which sorts packets by the bytes after the 30-byte header and updates the counters, the
 * hash set and the kept packets. Only the counters are atomic; the vectors have no lock, so stop()
 * must join the thread before they are read.
 */
#include "support/wirecount.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

namespace lanferry::testsupport {

namespace {
constexpr size_t HEADER = 30;
constexpr char MAGIC[] = "ipxo";  // and its NUL
constexpr size_t SOURCENODE = 22;   // in the IPX header
// Our builds' packets beside the dialogue: their magic, then the version,
// the kind and the role.
constexpr char KINMAGIC[] = "LANFERRY";
constexpr size_t KINMAGICLEN = 8;
constexpr size_t KINAT = 9;
}  // namespace

WireCount::WireCount(const std::string& net, bool keep) : keep_(keep) {
  int big = 16 << 20;
  if (net.rfind("udp:lo:", 0) == 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(std::stoi(net.substr(7))));
    at.sin_addr.s_addr = inet_addr("127.255.255.255");
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) std::perror("wirecount");
  } else if (net.rfind("sim:", 0) == 0) {
    // Without a second colon find gives npos and substr runs to the end; with one, the directory
    // ends there.
    std::string dir = net.substr(4, net.find(':', 4) - 4);
    mkdir(dir.c_str(), 0700);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    char name[32];
    // A node of the segment's form: the stations send to every node-*.
    std::snprintf(name, sizeof name, "node-02ff%08x", static_cast<unsigned>(std::random_device{}()));
    path_ = dir + "/" + name;
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) std::perror("wirecount");
  }
  // Started last, since run() uses fd_ at once.
  thread_ = std::thread([this] { run(); });
}

WireCount::~WireCount() {
  // The thread must be joined before its descriptor is closed.
  stop();
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

void WireCount::stop() {
  stop_ = true;
  // The joinable test lets the destructor call this again after an explicit stop().
  if (thread_.joinable()) thread_.join();
}

void WireCount::run() {
  unsigned char buf[2048];
  const auto start = std::chrono::steady_clock::now();
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ on a quiet network; poll ignores a negative fd,
    // so an unrecognised net just idles.
    if (poll(&p, 1, 20) <= 0) continue;
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      Heard h;
      if (keep_ && static_cast<size_t>(n) >= HEADER) {
        char hex[13];
        for (int k = 0; k < 6; ++k) std::snprintf(hex + 2 * k, 3, "%02x", buf[SOURCENODE + k]);
        h.node = hex;
        h.at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      if (static_cast<size_t>(n) < HEADER + sizeof MAGIC || std::memcmp(buf + HEADER, MAGIC, sizeof MAGIC) != 0) {
        if (keep_ && static_cast<size_t>(n) >= HEADER + KINAT + 2 &&
            std::memcmp(buf + HEADER, KINMAGIC, KINMAGICLEN) == 0) {
          h.text = "kin:" + std::to_string(buf[HEADER + KINAT]) + static_cast<char>(buf[HEADER + KINAT + 1]);
          heard_.push_back(h);
        }
        continue;
      }
      const char* text = reinterpret_cast<const char*>(buf + HEADER + sizeof MAGIC);
      // Bounded by the received length, because buf still holds bytes of earlier packets.
      size_t len = strnlen(text, static_cast<size_t>(n) - HEADER - sizeof MAGIC);
      if (keep_) {
        h.text.assign(text, len);
        heard_.push_back(h);
      }
      ++messages_;
      if (std::memchr(text, ' ', len) && std::memchr(text, '{', len)) {
        ++chunks_;
        // Only a text's first hearing adds an entry: the number of messages counted before it.
        if (seen_.insert(std::hash<std::string_view>{}(std::string_view(text, len))).second)
          atnew_.push_back(messages_ - 1);
      }
    }
  }
}

double WireCount::firsthalf() const {
  size_t d = atnew_.size();
  // With atnew_ {0, 2, 4, 8} and 12 messages, d / 2 is 2: 4 messages over 2 chunks give 2 here,
  // and secondhalf() gives (12 - 4) / 2 = 4.
  return d < 2 ? 0 : static_cast<double>(atnew_[d / 2]) / static_cast<double>(d / 2);
}

double WireCount::secondhalf() const {
  size_t d = atnew_.size();
  return d < 2 ? 0 : static_cast<double>(messages_ - atnew_[d / 2]) / static_cast<double>(d - d / 2);
}

}  // namespace lanferry::testsupport
