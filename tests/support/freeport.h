// A UDP port for a test's own network on loopback; header only, so that the
// benchmarks take it too.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace lanferry::testsupport {

// A UDP port nobody on this host uses at the moment, so that runs side by
// side never share a network. A port free now may be handed to two test
// processes that ask at the same moment, so each process also holds a lock
// on the port it takes (a file in /tmp, locked until the process ends), and
// a port another process holds is passed over.
inline uint16_t freeport() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    uint16_t port = ntohs(a.sin_port);
    ::mkdir("/tmp/lanferry-test-ports", 01777);
    std::string lock = "/tmp/lanferry-test-ports/" + std::to_string(port);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return port;  // no locks here: the port as the kernel gave it
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return port;  // held until this process ends
    close(fd);
  }
  return 0;
}

}  // namespace lanferry::testsupport
