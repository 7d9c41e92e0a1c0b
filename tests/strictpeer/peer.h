// Running the strict peer from a test: starting it as a child process like
// harness.h starts lanferry, and reading its trace.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "strictchannel.h"

namespace lftest {

inline constexpr int STRICTSOCKET = 5000;

// Starts the strict peer with args in dir, IPXNET set to net, as start()
// starts lanferry.
inline Child startpeer(const std::vector<std::string>& args, const std::string& net,
                       const std::string& dir) {
  std::vector<std::string> argv = {STRICTPEER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c;
  if (!c.start(argv, {"IPXNET=" + net}, dir)) ADD_FAILURE() << "the strict peer did not start";
  return c;
}

// One line of the trace.
struct Event {
  double ms = 0;
  std::string word, state, text;
};

inline std::vector<Event> readtrace(const std::string& path) {
  std::vector<Event> v;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Event e;
    s >> e.ms >> e.word >> e.state;
    std::getline(s >> std::ws, e.text);
    v.push_back(e);
  }
  return v;
}

// The node of a trace's first line with word (TNODE: the station's own,
// TPEER: the peer its first discovery found), or "" when it has none.
inline std::string tracednode(const std::vector<Event>& trace, const char* word) {
  for (const Event& e : trace)
    if (e.word == word) return e.text;
  return "";
}

// A state after the file announcement: S4 to S8, R4 to R10.
inline bool pastannouncement(const std::string& state) {
  return state.size() >= 2 && (state[0] == 'S' || state[0] == 'R') && std::stoi(state.substr(1)) >= 4;
}

// The packets of phases 1 and 2 (sent, received and dropped), from the start
// until the side first reaches S4 or R4.
struct Phase2 {
  int packets = 0;
  int busiestsecond = 0;  // most of those packets in any one second
  bool ended = false;     // the side got past the announcement
  std::string last;       // the state of the last line
};

inline Phase2 phase2(const std::vector<Event>& trace) {
  using namespace lanferry::strict;
  Phase2 p;
  std::vector<double> at;
  for (const Event& e : trace) {
    p.last = e.state;
    if (pastannouncement(e.state)) {
      p.ended = true;
      break;
    }
    if (e.word == TSEND || e.word == TRECV || e.word == TDROP) at.push_back(e.ms);
  }
  p.packets = static_cast<int>(at.size());
  for (size_t i = 0, j = 0; j < at.size(); ++j) {
    while (at[j] - at[i] >= 1000.0) ++i;
    p.busiestsecond = std::max(p.busiestsecond, static_cast<int>(j - i + 1));
  }
  if (!trace.empty()) p.last = trace.back().state;
  return p;
}

// The chunk messages a strict receiving side accepted, in order, as its
// trace shows them (cut as the trace cuts them): the message that R6 took,
// or that ended R8 or R9, is the chunk checked next; entering R9 accepts it.
struct Accepted {
  double ms = 0;
  std::string text;
};

inline std::vector<Accepted> acceptedchunks(const std::vector<Event>& trace) {
  using namespace lanferry::strict;
  std::vector<Accepted> v;
  std::string candidate, previous;
  for (const Event& e : trace) {
    if (e.state == "R9" && previous != "R9") v.push_back({e.ms, candidate});
    previous = e.state;
    if (e.word != TRECV) continue;
    if (e.state == "R6" || ((e.state == "R8" || e.state == "R9") && e.text != lanferry::WAITFORRESP))
      candidate = e.text;
  }
  return v;
}

// Chunks a strict receiving side accepted more than once, in words.
inline std::string twiceaccepted(const std::vector<Event>& trace) {
  const std::vector<Accepted> v = acceptedchunks(trace);
  std::string s;
  for (size_t j = 1; j < v.size(); ++j)
    for (size_t i = 0; i < j; ++i)
      if (v[i].text == v[j].text) {
        s += "chunk " + std::to_string(i + 1) + " accepted again as chunk " + std::to_string(j + 1) + " at " +
             std::to_string(static_cast<long long>(v[j].ms)) + " ms: " + v[j].text + "\n";
        break;
      }
  return s;
}

// The last n lines of a trace, for a failure message.
inline std::string tracetail(const std::string& path, size_t n) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::string s;
  for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) s += lines[i] + "\n";
  return s;
}

// ---- One transfer between two sides, each ours or the strict peer ----

enum class Side { ours, strict };

struct Pairing {
  Side sender = Side::ours, recver = Side::ours;
  bool senderfirst = true;
  int gapms = 300;           // between the two starts
  size_t size = 100;         // of the file
  int timeoutms = 1000;      // the strict peer's waits
  bool lowest = false;       // the strict peer serves the lowest-numbered block first
  bool once = false;         // the strict peer answers discovery once, as an earlier build of ours
  bool sim = false;          // the simulated segment, else udp on loopback
  std::string senderopts;    // fault options of the sending side's station (sim)
  std::string recveropts;    // and of the receiving side's
  bool dos = false;          // the strict peer is a DOS PC (--dos)
  std::vector<std::string> peeropts;  // more options of the strict peer (--stall, --seed)
  int bounds = 0;            // the bound of the run in seconds; 0: boundseconds
};

// Long enough for any transfer of these tests with a few lost messages.
inline int boundseconds(const Pairing& p) {
  return p.bounds > 0 ? p.bounds : 15 + 12 * p.timeoutms / 1000;
}

// Runs the pair and checks that both ended complete with the file exact,
// within the bound, and that no strict side needed more than a handful of
// packets to get through discovery and the announcement.
inline void runpair(const Pairing& p) {
  TempDir dir;
  const std::string sdir = dir.sub("s"), rdir = dir.sub("r");
  const std::string data = randombytes(p.size, static_cast<unsigned>(p.size + p.gapms));
  writefile(sdir + "/data.bin", data);
  const std::string net = p.sim ? "sim:" + dir.path + "/seg" : loopback(freeport());
  const std::string socket = std::to_string(STRICTSOCKET);
  const int bound = boundseconds(p);
  auto tracefile = [&](bool sending) { return dir.path + (sending ? "/sender.trace" : "/receiver.trace"); };

  auto launch = [&](bool sending) {
    const std::string& opts = sending ? p.senderopts : p.recveropts;
    const std::string where = opts.empty() ? net : net + ":" + opts;
    std::vector<std::string> role = sending ? std::vector<std::string>{lanferry::SENDSWITCH, "data.bin", socket}
                                            : std::vector<std::string>{"-r", socket};
    if ((sending ? p.sender : p.recver) == Side::ours) return start(role, where.c_str(), sending ? sdir : rdir);
    using namespace lanferry::strict;
    std::vector<std::string> args{OPTTIMEOUT,  std::to_string(p.timeoutms),
                                  OPTORDER,    p.lowest ? ORDERLOWEST : ORDERARRIVAL,
                                  OPTANSWER,   p.once ? ANSWERONCE : ANSWERTABLES,
                                  OPTDEADLINE, std::to_string(bound + 10),
                                  OPTTRACE,    tracefile(sending)};
    if (p.dos) args.push_back(OPTDOS);
    args.insert(args.end(), p.peeropts.begin(), p.peeropts.end());
    args.insert(args.end(), role.begin(), role.end());
    return startpeer(args, where, sending ? sdir : rdir);
  };

  Child s, r;
  if (p.senderfirst) {
    s = launch(true);
    sleepms(p.gapms);
    r = launch(false);
  } else {
    r = launch(false);
    sleepms(p.gapms);
    s = launch(true);
  }
  const bool ended = finish({&r, &s}, bound);

  std::string where, twice;
  std::vector<std::pair<const char*, Phase2>> strictsides;
  for (bool sending : {true, false}) {
    if ((sending ? p.sender : p.recver) != Side::strict) continue;
    const std::vector<Event> trace = readtrace(tracefile(sending));
    const Phase2 ph = phase2(trace);
    const char* who = sending ? "strict sender" : "strict receiver";
    strictsides.push_back({who, ph});
    where += std::string(who) + ": last in " + ph.last + (ph.ended ? "" : ", never past the announcement") +
             ", " + std::to_string(ph.packets) + " packets before S4/R4, busiest second " +
             std::to_string(ph.busiestsecond) + "; its trace ends:\n" + tracetail(tracefile(sending), 12);
    if (!sending) twice = twiceaccepted(trace);
  }
  // The file's bytes are random, so no two of its chunk messages begin alike.
  EXPECT_EQ(twice, "") << "the strict receiving side accepted a chunk twice";
  EXPECT_TRUE(ended) << "a side was still running after " << bound << " s";
  for (const auto& [who, ph] : strictsides) {
    EXPECT_LE(ph.packets, 40) << who << " took too many packets to get through the announcement";
    EXPECT_LE(ph.busiestsecond, 20) << who << " sent or received too fast before S4/R4";
  }
  expectcomplete(r, s, rdir, "data.bin", data);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "where the strict side was:\n" << where;
}

}  // namespace lftest
