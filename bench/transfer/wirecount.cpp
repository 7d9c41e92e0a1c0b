// A silent station that counts the messages on a segment: every framed
// message that the stations of a udp port on loopback, or of a simulated
// segment's directory, broadcast. It never sends. Ends on SIGTERM or SIGINT
// and prints what it counted, one "name count" per line:
//   messages   every framed message
//   chunks     chunk messages (a blank and a '{')
//   distinct   different chunk messages (the chunks of the file)
//   firsthalf, secondhalf
//              messages per distinct chunk over the first and the second
//              half of the chunks (copies that go round for the rest of a
//              transfer show as a second half above the first)
//   <keyword>  each other text, by itself (the empty one as "(empty)")
//
//   wirecount udp PORT        (loopback's broadcast address)
//   wirecount sim DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

volatile std::sig_atomic_t stop = 0;
void onsignal(int) { stop = 1; }

constexpr size_t HEADER = 30;
constexpr char MAGIC[] = "ipxo";  // and its NUL

int openudp(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int big = 16 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = inet_addr("127.255.255.255");
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
  return fd;
}

std::string simname;

int opensim(const std::string& dir) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  int big = 16 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  std::random_device rd;
  char name[64];
  // A node name of the segment's form (node- and twelve hex digits).
  std::snprintf(name, sizeof name, "node-02ff%08x", static_cast<unsigned>(rd()));
  simname = dir + "/" + name;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", simname.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wirecount udp PORT | wirecount sim DIR\n");
    return 2;
  }
  std::string kind = argv[1];
  int fd = kind == "udp" ? openudp(std::atoi(argv[2])) : kind == "sim" ? opensim(argv[2]) : -1;
  if (fd < 0) {
    std::perror("wirecount");
    return 1;
  }
  std::signal(SIGTERM, onsignal);
  std::signal(SIGINT, onsignal);
  std::fprintf(stderr, "ready\n");
  std::map<std::string, long> counts;
  long messages = 0, chunks = 0;
  std::unordered_set<size_t> seen;
  std::vector<long> atnew;  // messages counted when each new chunk first came
  unsigned char buf[2048];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      if (static_cast<size_t>(n) < HEADER + sizeof MAGIC || std::memcmp(buf + HEADER, MAGIC, sizeof MAGIC) != 0)
        continue;
      const char* text = reinterpret_cast<const char*>(buf + HEADER + sizeof MAGIC);
      size_t len = strnlen(text, static_cast<size_t>(n) - HEADER - sizeof MAGIC);
      std::string m(text, len);
      ++messages;
      if (m.find(' ') != std::string::npos && m.find('{') != std::string::npos) {
        ++chunks;
        if (seen.insert(std::hash<std::string>{}(m)).second) atnew.push_back(messages - 1);
      } else
        ++counts[m.empty() ? "(empty)" : m.substr(0, 40)];
    }
  }
  if (!simname.empty()) unlink(simname.c_str());
  std::printf("messages %ld\nchunks %ld\ndistinct %zu\n", messages, chunks, atnew.size());
  size_t d = atnew.size();
  if (d >= 2) {
    size_t h = d / 2;
    std::printf("firsthalf %.3f\nsecondhalf %.3f\n", static_cast<double>(atnew[h]) / static_cast<double>(h),
                static_cast<double>(messages - atnew[h]) / static_cast<double>(d - h));
  }
  for (const auto& [m, c] : counts) std::printf("%s %ld\n", m.c_str(), c);
  return 0;
}
