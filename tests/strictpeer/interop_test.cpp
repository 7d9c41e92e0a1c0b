// Our program against the strict peer (a side that follows the dialogue's
// state tables word for word with fixed timeouts, as the DOS program does) in
// both roles, and against itself: both start orders, start gaps from 0.1 s to
// past the strict peer's timeout, a small and a several-chunk file, the strict
// peer's waits at 200, 1000 and 3000 ms, both of its delivery orders, and on
// the simulated segment each discovery and announcement message lost once.
// Every run must end complete on both sides, the file exact, within a bound,
// and the strict side must get through discovery and the announcement in a
// handful of packets.
//
// The table: at 1000 ms every combination of role, start order, gap (0.1, 0.3,
// 0.6, 1.0, 1.3 s) and size; ours against ours over the same; at 200 ms both
// roles and orders with gaps 0.1, 0.3, 0.5 and 1.0 s for the several-chunk file
// and 0.3 s for the small one; at 3000 ms (each case costs seconds of waiting)
// both roles and orders with gaps 0.3, 1.0 and 3.3 s for the small file and
// 1.0 s for the several-chunk one; lowest-numbered delivery for both roles and
// orders at 200 and 1000 ms; the losses at 1000 ms, gap 0.3 s, small file, for
// all three pairings and both orders; and at 1000 ms, against a peer that
// answers discovery messages once (as an earlier build of ours did), both roles
// and orders and every gap, small file; and random loss of 3 % of both sides'
// packets through a transfer of 21 chunks, all three pairings, at 200 and
// 1000 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue/messages.h"
#include "peer.h"

namespace lf = lanferry;
using lftest::Pairing;
using lftest::Side;

namespace {

constexpr size_t SMALL = 100;
constexpr size_t CHUNKS = 5 * lf::CHUNKLEN + 17;

enum class Who { OursToStrict, StrictToOurs, OursToOurs };
const char* whoname(Who w) {
  return w == Who::OursToStrict ? "OursToStrict" : w == Who::StrictToOurs ? "StrictToOurs" : "OursToOurs";
}

struct Case {
  std::string name;
  Pairing p;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Case make(Who who, bool senderfirst, int gapms, size_t size, int timeoutms, bool lowest = false) {
  Case c;
  c.p.sender = who == Who::StrictToOurs ? Side::strict : Side::ours;
  c.p.recver = who == Who::OursToStrict ? Side::strict : Side::ours;
  c.p.senderfirst = senderfirst;
  c.p.gapms = gapms;
  c.p.size = size;
  c.p.timeoutms = timeoutms;
  c.p.lowest = lowest;
  c.name = std::string(whoname(who)) + (senderfirst ? "_SenderFirst" : "_ReceiverFirst") + "_Gap" +
           std::to_string(gapms) + "_" + std::to_string(size) + "B";
  return c;
}

const Who STRICTROLES[] = {Who::OursToStrict, Who::StrictToOurs};
const Who ALLROLES[] = {Who::OursToStrict, Who::StrictToOurs, Who::OursToOurs};

std::vector<Case> full(int timeoutms, const std::vector<Who>& roles) {
  std::vector<Case> v;
  for (Who who : roles)
    for (bool senderfirst : {true, false})
      for (int gap : {100, 300, 600, 1000, timeoutms + 300})
        for (size_t size : {SMALL, CHUNKS}) v.push_back(make(who, senderfirst, gap, size, timeoutms));
  return v;
}

std::vector<Case> subset(int timeoutms, const std::vector<int>& gaps, size_t size, int gap2, size_t size2) {
  std::vector<Case> v;
  for (Who who : STRICTROLES)
    for (bool senderfirst : {true, false}) {
      for (int gap : gaps) v.push_back(make(who, senderfirst, gap, size, timeoutms));
      v.push_back(make(who, senderfirst, gap2, size2, timeoutms));
    }
  return v;
}

std::vector<Case> lowest() {
  std::vector<Case> v;
  for (int timeoutms : {200, 1000})
    for (Who who : STRICTROLES)
      for (bool senderfirst : {true, false}) {
        Case c = make(who, senderfirst, 300, CHUNKS, timeoutms, true);
        c.name = "T" + std::to_string(timeoutms) + "_" + c.name;
        v.push_back(c);
      }
  return v;
}

// One message lost once on the station that sends it.
struct Loss {
  const char* name;
  bool atsender;
  std::string option;
};

std::vector<Case> losses() {
  const std::string once = "*1";
  const Loss all[] = {
      {"LanFerryOnline", true, "dropmsg=" + std::string(lf::SENDERONLINE) + once},
      {"LanDockOnline", false, "dropmsg=" + std::string(lf::RECVERONLINE) + once},
      {"Announcement", true, "dropprefix=" + std::string(lf::ANNOUNCE) + once},
      {"Echo", false, "dropprefix=" + std::string(lf::ANNOUNCE) + once},
      {"FileOk", true, "dropmsg=" + std::string(lf::FILEOK) + once},
      {"FileOkEcho", false, "dropmsg=" + std::string(lf::FILEOK) + once},
  };
  std::vector<Case> v;
  for (const Loss& l : all)
    for (Who who : ALLROLES)
      for (bool senderfirst : {true, false}) {
        Case c = make(who, senderfirst, 300, SMALL, 1000);
        c.p.sim = true;
        (l.atsender ? c.p.senderopts : c.p.recveropts) = l.option;
        c.name = std::string(l.name) + "_" + whoname(who) + (senderfirst ? "_SenderFirst" : "_ReceiverFirst");
        v.push_back(c);
      }
  return v;
}

class Interop : public ::testing::TestWithParam<Case> {};

TEST_P(Interop, BothCompleteTheFileExact) { lftest::runpair(GetParam().p); }

auto named = [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(T1000, Interop, ::testing::ValuesIn(full(1000, {STRICTROLES[0], STRICTROLES[1]})), named);
INSTANTIATE_TEST_SUITE_P(Ours, Interop, ::testing::ValuesIn(full(1000, {Who::OursToOurs})), named);
INSTANTIATE_TEST_SUITE_P(T200, Interop, ::testing::ValuesIn(subset(200, {100, 300, 500, 1000}, CHUNKS, 300, SMALL)),
                         named);
INSTANTIATE_TEST_SUITE_P(T3000, Interop, ::testing::ValuesIn(subset(3000, {300, 1000, 3300}, SMALL, 1000, CHUNKS)),
                         named);
INSTANTIATE_TEST_SUITE_P(Lowest, Interop, ::testing::ValuesIn(lowest()), named);
std::vector<Case> once() {
  std::vector<Case> v;
  for (Who who : STRICTROLES)
    for (bool senderfirst : {true, false})
      for (int gap : {100, 300, 600, 1000, 1300}) {
        Case c = make(who, senderfirst, gap, SMALL, 1000);
        c.p.once = true;
        c.name = "AnswersOnce_" + c.name;
        v.push_back(c);
      }
  return v;
}

// Random loss of a few percent of both sides' packets through a whole
// transfer: our timing against the strict peer's fixed one, both roles.
std::vector<Case> randomloss() {
  std::vector<Case> v;
  unsigned seed = 1;
  for (int timeoutms : {200, 1000})
    for (Who who : ALLROLES) {
      Case c = make(who, false, 300, 20 * lf::CHUNKLEN + 5, timeoutms);
      c.p.sim = true;
      c.p.senderopts = "seed=" + std::to_string(seed++) + ",drop=3";
      c.p.recveropts = "seed=" + std::to_string(seed++) + ",drop=3";
      c.name = "RandomLoss_T" + std::to_string(timeoutms) + "_" + whoname(who);
      v.push_back(c);
    }
  return v;
}

INSTANTIATE_TEST_SUITE_P(RandomLoss, Interop, ::testing::ValuesIn(randomloss()), named);
INSTANTIATE_TEST_SUITE_P(Once, Interop, ::testing::ValuesIn(once()), named);
INSTANTIATE_TEST_SUITE_P(Lost, Interop, ::testing::ValuesIn(losses()), named);

}  // namespace
