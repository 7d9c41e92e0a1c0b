/*
 * Builds and reads raw IPX packets, manages network namespaces, and runs the tunnel server and
 * pairs of lanferry processes for the real-link tests. Packet helpers work in memory or on a
 * backend in the calling process, while whole transfers start separate programs and judge them by
 * exit status, output and the file left on disk. A test makes its namespaces or tunnel server
 * first, then passes the resulting command prefix and IPXNET string to the transfer. Failures come
 * back as false, an empty packet or an unfilled result, so the caller has to check them.
 */
#include "realnet_util.h"

#include "platform/ipxdrv/ipxdrv.h"
#include "transport/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace lanferry::ipxdrv {

std::vector<unsigned char> fromhex(const std::string& hex) {
  std::vector<unsigned char> out;
  // Holds the first digit of a pair, or -1 between pairs, so blanks may fall even inside a byte:
  // "0 0 1e" gives 00 1e. Input must be hex digits and blanks, as other characters are not
  // rejected.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

std::string tohex(const unsigned char* data, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    s += b;
  }
  return s;
}

std::vector<unsigned char> ipxpacket(const unsigned char dest[6], uint16_t socket,
                                     const unsigned char src[6], size_t length, unsigned char fill,
                                     const char* message) {
  std::vector<unsigned char> p(length, fill);
  // The header fields are written without bounds checks, which is why length must cover a whole
  // header.
  put16(&p[CHECKSUMAT], NOCHECKSUM);
  put16(&p[LENGTHAT], static_cast<unsigned>(length));
  p[TCAT] = 0;
  p[TYPEAT] = PACKETTYPE;
  std::memset(&p[DESTNETAT], 0, NETSIZE);
  std::memcpy(&p[DESTNODEAT], dest, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[DESTSOCKETAT]), socket);
  std::memset(&p[SRCNETAT], 0, NETSIZE);
  std::memcpy(&p[SRCNODEAT], src, NODESIZE);
  setsocketfield(reinterpret_cast<uint16_t*>(&p[SRCSOCKETAT]), socket);
  // The terminating NUL counts towards the fit; a message that does not fit is left out whole and
  // the data area stays all fill.
  if (message && length >= HEADERSIZE + MAGICSIZE + std::strlen(message) + 1) {
    std::memcpy(&p[HEADERSIZE], MAGIC, MAGICSIZE);
    std::memcpy(&p[HEADERSIZE + MAGICSIZE], message, std::strlen(message) + 1);
  }
  return p;
}

std::vector<unsigned char> nextpacket(Backend& b, int ms) {
  // One fixed deadline for the whole call, so wakeups that yield no packet cannot prolong the
  // wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  unsigned char buf[MAXPACKET];
  for (;;) {
    // Service and receive come before the time check, so even ms = 0 makes one attempt.
    b.service();
    size_t n = b.receive(buf, sizeof buf);
    if (n > 0) return std::vector<unsigned char>(buf, buf + n);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{b.fd(), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// ---- network namespaces ----

Netns::~Netns() {
  for (const std::string& n : names_) sh("ip netns del " + n);
}

bool Netns::add(const char* tag, std::string& name) {
  static std::atomic<int> count{0};
  // The counter is shared by all Netns objects in the process: process 4242 gets
  // lanferry-4242-0-a, then lanferry-4242-1-b.
  name = "lanferry-" + std::to_string(getpid()) + "-" + std::to_string(count++) + "-" + tag;
  if (!sh("ip netns add " + name)) return false;
  // Recorded before loopback is raised, so the destructor deletes the namespace even if that step
  // fails.
  names_.push_back(name);
  return ip(name, "link set lo up");
}

bool Netns::ip(const std::string& ns, const std::string& args) {
  return sh("ip -n " + ns + " " + args);
}

InNetns::InNetns(const std::string& ns) {
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  // setns moves only the calling thread, so the object must be destroyed on the thread that made
  // it. Testing home_ first means the thread never moves without a way back.
  ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNetns::~InNetns() {
  if (home_ >= 0) {
    if (ok_ && setns(home_, CLONE_NEWNET) != 0) std::abort();  // never stay in a test's namespace
    close(home_);
  }
}

// ---- the tunnel server ----

bool TunnelServer::start(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {IPXTUNNEL_BINARY, "--seconds", "240"};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!child_.start(argv)) return false;
  // Polls up to 500 times, 10 ms apart, about five seconds, and gives up early if the server
  // exits.
  for (int i = 0; i < 500; ++i) {
    unsigned p = 0;
    if (std::sscanf(child_.out().c_str(), "port %u", &p) == 1 && p > 0) {
      port_ = static_cast<uint16_t>(p);
      return true;
    }
    if (!child_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string TunnelServer::stop() {
  // On SIGTERM it stops and says what it did.
  child_.signal(SIGTERM);
  child_.wait(2000);
  return child_.err();
}

// ---- whole transfers ----

Transfer transferfile(const std::string& dir, size_t size, unsigned seed, const Side& receiver,
                      const Side& sender, int socket, int seconds, bool senderfirst) {
  Transfer t;
  std::string recvdir = dir + "/recv";
  // The receiver runs in its own subdirectory, so the file can keep its name without overwriting
  // the sent one.
  std::filesystem::create_directories(recvdir);
  std::string data = randombytes(size, seed);
  std::string name = "payload.bin";
  writefile(dir + "/" + name, data);
  std::vector<std::string> rargv = receiver.prefix, sargv = sender.prefix;
  rargv.insert(rargv.end(), {LANFERRY_BINARY, "-r", std::to_string(socket)});
  sargv.insert(sargv.end(), {LANFERRY_BINARY, SENDSWITCH, name, std::to_string(socket)});
  Child r, s;
  auto startr = [&] { return r.start(rargv, {"IPXNET=" + receiver.ipxnet}, recvdir); };
  auto starts = [&] { return s.start(sargv, {"IPXNET=" + sender.ipxnet}, dir); };
  // The one started first waits through its first discovery timeout alone
  // when the sender goes first.
  if (!(senderfirst ? starts() : startr())) return t;
  std::this_thread::sleep_for(std::chrono::milliseconds(senderfirst ? 1500 : 200));
  if (!(senderfirst ? startr() : starts())) return t;
  t.sendstatus = s.wait(seconds * 1000);
  // Once the sender's wait has failed, the receiver gets no more time; otherwise it has a full
  // allowance of its own, so the two waits can total twice seconds.
  t.recvstatus = r.wait(t.sendstatus < 0 ? 0 : seconds * 1000);
  t.sendout = s.out();
  t.recvout = r.out();
  t.senderr = s.err();
  t.recverr = r.err();
  t.same = readfile(recvdir + "/" + name) == data;
  return t;
}

}  // namespace lanferry::ipxdrv
