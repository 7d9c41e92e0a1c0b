// The simulated segment of the tests: IPXNET=sim:DIR or sim:DIR:OPTIONS.
//
// Every node binds a unix datagram socket DIR/node-XXXXXXXXXXXX (its node
// address in hex; DIR is made when missing) and a packet goes to every other
// node's socket in DIR, whichever node it is addressed to: the driver core
// filters as on a real segment. Nodes may live in one process or in several.
//
// The sender damages its own packets as OPTIONS say, a comma-separated list:
//   seed=N              seed of the fault generator (default 1); the same seed
//                       and the same packets sent give the same faults
//   drop=P              drop P percent of the packets (P may have decimals)
//   dup=P               send P percent of the packets twice; never two
//                       packets in a row, so duplicates stay isolated
//   corrupt=P           damage one byte of P percent of the chunk messages
//   delay=MS            hold every packet MS milliseconds (order is kept)
//   dropmsg=TEXT*N      drop the first N packets whose message is TEXT
//   dropprefix=TEXT*N   drop the first N packets whose message starts with TEXT
//   dropchunk=K*N       drop chunk messages K to K+N-1
//   dupmsg=TEXT*N, dupprefix=TEXT*N, dupchunk=K*N        send them twice
//   corruptmsg=TEXT*N, corruptprefix=TEXT*N, corruptchunk=K*N
//                       damage one byte of them (chunk messages only)
// "*N" may be left out and means *1. A message is the text after the framing
// of the data area (the magic handed to join, and its NUL); a chunk message is
// one that holds a blank and a '{'. Chunk messages are counted from 1 in the
// order this node sends them, repeats included. Only chunk messages are ever
// damaged, keywords never, and nothing is reordered. TEXT cannot hold ',' or
// '*'.
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "simseg/simseg.h"

namespace lanferry::simseg {

using namespace ipxdrv;

namespace {

inline constexpr const char* NODEPREFIX = "node-";
inline constexpr size_t MAXHELD = 256;  // packets held back by delay=
inline constexpr int MAXRULES = 16;
inline constexpr unsigned char SIMNODE0 = 0x02;  // locally administered
inline constexpr unsigned char SIMNODE1 = 0x5e;

enum class Action { drop, dup, corrupt };
enum class Match { message, prefix, chunk };

struct Rule {
  Action action;
  Match match;
  std::string text;
  long first = 0;  // chunk rules: first chunk number
  long count = 1;  // how many packets it still applies to / chunks it covers
};

struct Faults {
  unsigned long long seed = 1;
  double drop = 0, dup = 0, corrupt = 0;
  long delayms = 0;
  Rule rules[MAXRULES];
  int nrules = 0;
};

bool parsenumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && out >= 0;
}

bool parsecount(const std::string& text, long& out) {
  double v = 0;
  if (!parsenumber(text, v) || v != static_cast<double>(static_cast<long>(v)) || v < 1) return false;
  out = static_cast<long>(v);
  return true;
}

bool parserule(const std::string& name, const std::string& value, Faults& f, std::string& why) {
  static const struct {
    const char* name;
    Action action;
    Match match;
  } kinds[] = {
      {"dropmsg", Action::drop, Match::message},       {"dropprefix", Action::drop, Match::prefix},
      {"dropchunk", Action::drop, Match::chunk},       {"dupmsg", Action::dup, Match::message},
      {"dupprefix", Action::dup, Match::prefix},       {"dupchunk", Action::dup, Match::chunk},
      {"corruptmsg", Action::corrupt, Match::message}, {"corruptprefix", Action::corrupt, Match::prefix},
      {"corruptchunk", Action::corrupt, Match::chunk},
  };
  for (const auto& k : kinds) {
    if (name != k.name) continue;
    if (f.nrules == MAXRULES) {
      why = "too many targeted faults";
      return false;
    }
    Rule r{k.action, k.match, value, 0, 1};
    size_t star = value.rfind('*');
    if (star != std::string::npos) {
      r.text = value.substr(0, star);
      if (!parsecount(value.substr(star + 1), r.count)) {
        why = "bad count in " + name + "=" + value;
        return false;
      }
    }
    if (k.match == Match::chunk && !parsecount(r.text, r.first)) {
      why = "bad chunk number in " + name + "=" + value;
      return false;
    }
    if (k.match != Match::chunk && r.text.empty()) {
      why = name + " needs a text";
      return false;
    }
    f.rules[f.nrules++] = r;
    return true;
  }
  why = "unknown sim option \"" + name + "\"";
  return false;
}

bool parsefaults(const std::string& options, Faults& f, std::string& why) {
  size_t at = 0;
  while (at < options.size()) {
    size_t comma = options.find(',', at);
    if (comma == std::string::npos) comma = options.size();
    std::string item = options.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    double v = 0;
    bool numeric = parsenumber(value, v);
    if (name == "seed" || name == "delay") {
      if (!numeric || v != static_cast<double>(static_cast<long>(v))) {
        why = "bad value in " + item;
        return false;
      }
      if (name == "seed") f.seed = static_cast<unsigned long long>(v);
      else f.delayms = static_cast<long>(v);
    } else if (name == "drop" || name == "dup" || name == "corrupt") {
      if (!numeric || v > 100) {
        why = "bad percentage in " + item;
        return false;
      }
      (name == "drop" ? f.drop : name == "dup" ? f.dup : f.corrupt) = v;
    } else if (!parserule(name, value, f, why)) {
      return false;
    }
  }
  return true;
}

// splitmix64: small, seedable, the same on every host.
unsigned long long nextrandom(unsigned long long& state) {
  unsigned long long z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool chance(unsigned long long draw, double percent) {
  return static_cast<double>(draw % 1'000'000) < percent * 10'000.0;
}

struct Held {
  long long due;
  size_t length;
  unsigned char data[MAXPACKET];
};

class SimBackend : public Backend {
 public:
  SimBackend(int sock, int timer, int ep, std::string directory, std::string ownname,
             const unsigned char node[6], const Faults& faults, const char* framing)
      : sockfd(sock), timerfd(timer), epfd(ep), dir(std::move(directory)), name(std::move(ownname)),
        magic(framing), f(faults), random(faults.seed), held(faults.delayms > 0 ? MAXHELD : 0) {
    std::memcpy(us, node, 6);
  }
  ~SimBackend() override {
    close(epfd);
    close(timerfd);
    close(sockfd);
    unlink((dir + "/" + name).c_str());
  }
  void node(unsigned char out[6]) const override { std::memcpy(out, us, 6); }

  bool transmit(const unsigned char* packet, size_t length) override {
    if (length > MAXPACKET) return refuse(EMSGSIZE);
    unsigned char copy[MAXPACKET];
    std::memcpy(copy, packet, length);
    // Every packet takes the same draws, whatever happens to it.
    unsigned long long d[4];
    for (auto& x : d) x = nextrandom(random);
    size_t msg = 0, msglen = 0;
    bool framed = framedmessage(copy, length, magic, msg, msglen);
    bool chunk = framed && ischunkmessage(copy + msg, msglen);
    if (chunk) ++chunks;
    bool drop = chance(d[0], f.drop), dup = chance(d[1], f.dup), damage = chunk && chance(d[2], f.corrupt);
    for (int i = 0; framed && i < f.nrules; ++i) {
      Rule& r = f.rules[i];
      if (!matches(r, copy + msg, msglen, chunk)) continue;
      if (r.action == Action::drop) drop = true;
      else if (r.action == Action::dup) dup = true;
      else if (chunk) damage = true;
    }
    if (dup && lastdup) dup = false;
    lastdup = dup && !drop;
    if (drop) return true;
    if (damage && msglen > 0) {
      unsigned char& c = copy[msg + d[3] % msglen];
      unsigned char v = static_cast<unsigned char>(33 + (d[3] >> 32) % 94);
      if (v == c) v = static_cast<unsigned char>((v - 33 + 1) % 94 + 33);
      c = v;
    }
    bool ok = queue(copy, length);
    if (dup) ok = queue(copy, length) && ok;
    return ok;
  }

  size_t receive(unsigned char* buffer, size_t capacity) override {
    service();
    return receivepacket(sockfd, buffer, capacity);
  }

  int fd() const override { return epfd; }

  // Sends what delay= has held long enough.
  void service() override {
    if (nheld == 0) return;
    uint64_t expirations;
    while (read(timerfd, &expirations, sizeof expirations) > 0) {
    }
    long long now = monotonicns();
    while (nheld > 0 && held[firstheld].due <= now) {
      broadcast(held[firstheld].data, held[firstheld].length);
      firstheld = (firstheld + 1) % MAXHELD;
      --nheld;
    }
    armtimer();
  }

 private:
  bool matches(Rule& r, const unsigned char* m, size_t len, bool chunk) {
    if (r.match == Match::chunk) return chunk && chunks >= r.first && chunks < r.first + r.count;
    if (r.count == 0) return false;
    bool hit = r.match == Match::message
                   ? len == r.text.size() && std::memcmp(m, r.text.data(), len) == 0
                   : len >= r.text.size() && std::memcmp(m, r.text.data(), r.text.size()) == 0;
    if (hit) --r.count;
    return hit;
  }

  bool queue(const unsigned char* p, size_t length) {
    if (f.delayms <= 0) return broadcast(p, length);
    if (nheld == MAXHELD) return refuse(ENOBUFS);
    Held& h = held[(firstheld + nheld) % MAXHELD];
    h.due = monotonicns() + f.delayms * 1'000'000LL;
    h.length = length;
    std::memcpy(h.data, p, length);
    if (nheld++ == 0) armtimer();
    return true;
  }

  void armtimer() {
    itimerspec t{};
    if (nheld > 0) {
      long long wait = held[firstheld].due - monotonicns();
      if (wait < 1) wait = 1;
      t.it_value.tv_sec = static_cast<time_t>(wait / 1'000'000'000LL);
      t.it_value.tv_nsec = static_cast<long>(wait % 1'000'000'000LL);
    }
    timerfd_settime(timerfd, 0, &t, nullptr);
  }

  // To every other node in the directory. A full node loses the packet, as a
  // busy station would; a socket file nobody holds any more is removed.
  bool broadcast(const unsigned char* p, size_t length) {
    DIR* d = opendir(dir.c_str());
    if (!d) return refuse(errno);
    size_t prefix = std::strlen(NODEPREFIX);
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, NODEPREFIX, prefix) != 0 || name == e->d_name) continue;
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      std::snprintf(to.sun_path, sizeof to.sun_path, "%s/%s", dir.c_str(), e->d_name);
      ssize_t n;
      do n = sendto(sockfd, p, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno == ECONNREFUSED) unlink(to.sun_path);
    }
    closedir(d);
    return true;
  }

  int sockfd, timerfd, epfd;
  std::string dir, name;
  const char* magic;
  Faults f;
  unsigned long long random;
  unsigned char us[6];
  long chunks = 0;
  bool lastdup = false;
  std::vector<Held> held;
  size_t firstheld = 0, nheld = 0;
};

const char* offered = nullptr;  // the framing offer() was given

std::unique_ptr<Backend> openoffered(const Setting& s, std::string& why) {
  return join(s.dir, s.options, offered, why);
}

}  // namespace

void offer(const char* magic) {
  offered = magic;
  settestnetwork(readsetting, openoffered);
}

bool framedmessage(const unsigned char* packet, size_t length, const char* magic, size_t& at,
                   size_t& len) {
  const size_t framing = std::strlen(magic) + 1;  // the magic and its NUL
  if (length < HEADERSIZE + framing || std::memcmp(packet + HEADERSIZE, magic, framing) != 0)
    return false;
  at = HEADERSIZE + framing;
  len = 0;
  while (at + len < length && packet[at + len] != '\0') ++len;
  return true;
}

bool ischunkmessage(const unsigned char* text, size_t len) {
  return std::memchr(text, ' ', len) != nullptr && std::memchr(text, '{', len) != nullptr;
}

bool readsetting(const std::string& rest, Setting& out, std::string& why) {
  splitfirst(rest, out.dir, out.options);
  if (out.dir.empty()) {
    why = "sim needs a directory (sim:DIR or sim:DIR:OPTIONS)";
    return false;
  }
  return true;
}

std::unique_ptr<Backend> join(const std::string& dir, const std::string& options, const char* magic,
                              std::string& why) {
  if (!magic) {
    why = "the simulated segment was given no framing";
    return nullptr;
  }
  Faults faults;
  if (!parsefaults(options, faults, why)) return nullptr;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  if (dir.size() + 1 + std::strlen(NODEPREFIX) + 12 >= sizeof(sockaddr_un::sun_path)) {
    why = "directory name " + dir + " is too long for a socket";
    return nullptr;
  }
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  auto fail = [&](const std::string& what) -> std::unique_ptr<Backend> {
    why = what + ": " + std::strerror(errno);
    if (sock >= 0) close(sock);
    if (timer >= 0) close(timer);
    if (ep >= 0) close(ep);
    return nullptr;
  };
  if (sock < 0 || timer < 0 || ep < 0) return fail("cannot open the simulated segment");
  unsigned char node[6] = {SIMNODE0, SIMNODE1};
  std::string name;
  for (int attempt = 0;; ++attempt) {
    if (getrandom(node + 2, 4, 0) != 4) return fail("no random node address");
    char text[32];
    std::snprintf(text, sizeof text, "%s%02x%02x%02x%02x%02x%02x", NODEPREFIX, node[0], node[1], node[2],
                  node[3], node[4], node[5]);
    name = text;
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s/%s", dir.c_str(), text);
    if (bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) break;
    if (errno != EADDRINUSE || attempt == 8) return fail("cannot join the segment in " + dir);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = sock;
  epoll_ctl(ep, EPOLL_CTL_ADD, sock, &ev);
  ev.data.fd = timer;
  epoll_ctl(ep, EPOLL_CTL_ADD, timer, &ev);
  return std::make_unique<SimBackend>(sock, timer, ep, dir, name, node, faults, magic);
}

}  // namespace lanferry::simseg
