// A silent station for the tests: it hears every broadcast of a network and
// counts the framed messages, in a thread of its own, until it is stopped. It
// never sends.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace lanferry::testsupport {

// One packet heard, when the station keeps them: its sender's node (12 hex
// digits), and the framed message's text, or for a packet of our builds
// beside the dialogue "kin:" with its kind and role ("kin:1R": a hello of a
// receiving side); when, in seconds from the start of listening.
struct Heard {
  std::string node;
  std::string text;
  double at = 0;
};

class WireCount {
 public:
  // net: "udp:lo:PORT" (loopback's broadcasts to PORT) or "sim:DIR" (the
  // simulated segment in DIR, made if missing). keep: every packet is kept
  // for heard().
  explicit WireCount(const std::string& net, bool keep = false);
  ~WireCount();
  WireCount(const WireCount&) = delete;
  WireCount& operator=(const WireCount&) = delete;
  // Stops listening; the counts stay.
  void stop();
  long messages() const { return messages_; }
  long chunks() const { return chunks_; }  // chunk messages (a blank and a '{')
  // After stop(): the different chunk messages (the file's chunks), and the
  // messages per chunk over the first and the second half of them (copies
  // that go round for the rest of a transfer show as a second half above
  // the first); 0 with fewer than two chunks.
  size_t distinct() const { return atnew_.size(); }
  // After stop(): the packets kept, in the order they came.
  const std::vector<Heard>& heard() const { return heard_; }
  double firsthalf() const;
  double secondhalf() const;

 private:
  void run();
  int fd_ = -1;
  std::string path_;  // the sim socket, removed at the end
  std::atomic<bool> stop_{false};
  std::atomic<long> messages_{0}, chunks_{0};
  std::thread thread_;
  std::unordered_set<size_t> seen_;  // chunk messages heard, by hash
  std::vector<long> atnew_;          // messages counted when each new chunk came
  bool keep_ = false;
  std::vector<Heard> heard_;
};

}  // namespace lanferry::testsupport
