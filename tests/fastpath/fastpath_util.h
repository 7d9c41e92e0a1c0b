// What the fast path's suites share: a connected pair of TCP sockets on
// loopback, the hooks every wait gets (a watchdog that ends a wait that
// would hang the test, and a wake-up the test can ring), and a relay between
// two connections that can flip a byte or cut the stream on its way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

#include "fastpath/stream.h"

namespace lanferry::fastpath {
// An outcome by its name, in the tests' messages.
std::ostream& operator<<(std::ostream& o, outcome what);
}  // namespace lanferry::fastpath

namespace lanferry::fastpath::testing {

// Two ends of one TCP connection on 127.0.0.1, both blocking; false when the
// connection could not be made.
bool tcppair(int& a, int& b);
// Closes fd so that the peer sees a reset rather than an end.
void resetclose(int fd);

// The hooks of every wait in the suites. A wait that is still blocked when
// the watchdog (armed by armwatchdog, 30 s) fires ends as aborted, so that
// a fault shows as a failed expectation instead of a hung test. ring() makes
// the wake-up readable: the next onwake reads it and returns what keepgoing
// says (false: the wait ends as aborted).
const hooks& testhooks();
void armwatchdog();
void ring();
extern std::atomic<bool> keepgoing;
extern std::atomic<int> wakes;

// Writes all of data to fd (blocking); false on failure.
bool writeall(int fd, const void* data, size_t n);
// Reads until the end of the stream (or at most max bytes).
std::string readall(int fd, size_t max = SIZE_MAX);

// The XXH3-128 digest of data in its canonical byte order.
std::string digestof(const std::string& data);

// A relay between two connections: what comes from one end goes to the
// other, in both directions. In the direction from `in` to `out`, the byte at
// offset flipat (counted from the first byte) is changed by xor 0x5A, and once
// cutat bytes have passed the relay closes both of its connections (reset:
// with a reset instead of an end). -1 leaves either out. The relay owns both
// connections and closes them at its end.
class Relay {
 public:
  Relay(int in, int out, int64_t flipat, int64_t cutat, bool reset = false);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // Waits for the relay to end (both connections ended or cut).
  void join();

 private:
  void run();
  int in_, out_;
  int64_t flipat_, cutat_;
  bool reset_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace lanferry::fastpath::testing
