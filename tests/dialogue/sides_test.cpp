// The two sides step by step against a scripted peer: what each sends before
// which receive, what a wait leaves in its buffer, the counters, the screen
// writes and the ways out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/btoa.h"
#include "dialogue/dialogue.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "files/transferfile.h"
#include "platform/console/conio.h"
#include "scriptedpeer.h"
#include "shell/lanferry.h"
#include "support/files.h"
#include "support/text.h"
#include "transport/channel.h"
#include "transport/exchange.h"
#include "transport/kin.h"
#include "transport/timing.h"

using namespace lanferry;
using namespace lanferry::testsupport;
namespace sc = lanferry::script;
using Trace = std::vector<std::string>;

namespace {

const std::string TIMEDOUT = "get:-";
std::string sent(const std::string& m) { return "send:" + m; }
std::string got(const std::string& m) { return "get:" + m; }
std::string out(const std::string& t) { return "out:" + t; }
std::string at(int x, int y) { return "at:" + std::to_string(x) + "," + std::to_string(y); }
std::string put(const std::string& t) { return "put:" + t; }
std::string stat(int b, int r, int p, int y) {
  return "stat:" + std::to_string(b) + "/" + std::to_string(r) + "/" + std::to_string(p) + "/" +
         std::to_string(y);
}
std::string first(const std::string& m, int found) { return "first:" + m + ":" + std::to_string(found); }
std::string keyread(int k) { return "key:" + std::to_string(k); }

// The chunk messages the sending side makes of data.
std::vector<std::string> chunks(const std::string& data) {
  FILE* f = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  std::vector<std::string> v;
  for (;;) {
    char text[1000], check[26];
    int16_t r = encodestr(f, text, check, CHUNKLEN);
    v.push_back(std::string(text) + " " + check);
    if (r == ENCODE_EOF) break;
  }
  std::fclose(f);
  return v;
}

std::string data(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

const std::string NAME = "data.bin";
const std::string ANNOUNCEMENT = std::string(ANNOUNCE) + NAME;

enum class Ending { returned, ranout, quit };

// Each test in a directory of its own, with the program-wide state as at the
// start of a run.
class Sides : public ::testing::Test {
 protected:
  void SetUp() override {
    sc::reset();
    socket = 5000;
    socketopen = false;
    fp = nullptr;
    sendname = nullptr;
    filename[0] = '\0';
    badpack = retry = 0;
    packets = bytes = 0;
  }
  void TearDown() override { closetransferfile(); }

  // The file to send, in the test's directory.
  void make(const std::string& name, const std::string& content) { writefile(name, content); }

  Ending run(void (*side)(), const std::vector<std::string>& script) {
    sc::state.script.assign(script.begin(), script.end());
    try {
      side();
    } catch (const sc::End&) {
      return Ending::ranout;
    } catch (const sc::Quit&) {
      return Ending::quit;
    }
    return Ending::returned;
  }
  // The sending side as main calls it.
  Ending send(const std::string& name, const std::vector<std::string>& script) {
    typed = name;
    sendname = typed.c_str();
    std::snprintf(filename, FILENAME_SIZE, "%s", typed.c_str());
    return run(sender, script);
  }

  // What the receiving side has put under the name it was given.
  std::string received() {
    if (fp) return "(still open)";
    return readfile(transferfilename());
  }

  CurrentTempDir dir{"sides"};
  std::string typed;
};

// ---- The sending side ----

TEST_F(Sides, SenderStepsOfALosslessTransfer) {
  const std::string content = data(1000);
  make(NAME, content);
  const auto c = chunks(content);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(send(NAME, {RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV, STROK, STRRECV, STROK, EOFOK}),
            Ending::returned);
  const Trace want = {
      at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock",
      at(FILENAME_X, FILENAME_Y), put(NAME),
      "open:5000:fp", "listen",
      sent(SENDERONLINE), "sleep:1", out(LOOKINGRECVER), first(RECVERONLINE, 1), out(FOUND),
      sent(ANNOUNCEMENT), got(ANNOUNCEMENT),
      sent(FILEOK), got(STRREADY), out(FILENAMESENT), "clock",
      sent(c[0]), got(STRRECV), sent(WAITFORRESP), got(STROK), stat(0, 0, 1, 720),
      sent(c[1]), got(STRRECV), sent(WAITFORRESP), got(STROK), stat(0, 0, 2, 1000),
      out(EOFFOUND), sent(EOFMSG), got(EOFOK)};
  EXPECT_EQ(sc::state.trace, want);
  EXPECT_TRUE(sc::state.script.empty());
  EXPECT_EQ(std::string(filename), ANNOUNCEMENT);
}

struct Row {
  const char* name;
  std::vector<std::string> script;
  std::string marker;  // the trace is compared after this event
  Trace want;
  Ending ending = Ending::ranout;
};
void PrintTo(const Row& s, std::ostream* os) { *os << s.name; }

class SenderSteps : public Sides, public ::testing::WithParamInterface<Row> {};

// A file of 1000 bytes: chunks C0 (720 bytes) and C1 (280).
const std::vector<std::string> C = chunks(data(1000));
const std::vector<std::string> READY = {RECVERONLINE, ANNOUNCEMENT, STRREADY};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(SenderSteps, TraceAfterMarker) {
  const Row& s = GetParam();
  make(NAME, data(1000));
  EXPECT_EQ(send(NAME, s.script), s.ending);
  EXPECT_EQ(sc::after(s.marker), s.want);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SenderSteps,
    ::testing::Values(
        Row{"DiscoveryRepeatsAfterEachTimeout",
             {sc::TIMEOUT, sc::TIMEOUT, RECVERONLINE},
             out(LOOKINGRECVER),
             {first(RECVERONLINE, 0), sent(SENDERONLINE), first(RECVERONLINE, 0), sent(SENDERONLINE),
              first(RECVERONLINE, 1), out(FOUND), sent(ANNOUNCEMENT)}},
        // A discovery message is answered in turn with "LanFerry Online"
        // and with the announcement, also after another message came
        // between; one left in the buffer by a timeout is not answered.
        Row{"DiscoveryAnsweredInTurnInPhaseTwo",
             {RECVERONLINE, RECVERONLINE, RECVERONLINE, "", RECVERONLINE, RECVERONLINE, sc::TIMEOUT,
              sc::TIMEOUT, ANNOUNCEMENT},
             out(FOUND),
             {sent(ANNOUNCEMENT), got(RECVERONLINE), sent(SENDERONLINE), got(RECVERONLINE),
              sent(ANNOUNCEMENT), got(""), sent(ANNOUNCEMENT), got(RECVERONLINE), sent(SENDERONLINE),
              got(RECVERONLINE), sent(ANNOUNCEMENT), TIMEDOUT, sent(ANNOUNCEMENT), TIMEDOUT,
              sent(ANNOUNCEMENT), got(ANNOUNCEMENT), sent(FILEOK)}},
        Row{"AnswerEndsOnTheEcho",
             {RECVERONLINE, RECVERONLINE, ANNOUNCEMENT, STRREADY},
             out(FOUND),
             {sent(ANNOUNCEMENT), got(RECVERONLINE), sent(SENDERONLINE), got(ANNOUNCEMENT),
              sent(FILEOK), got(STRREADY), out(FILENAMESENT), "clock", sent(C[0])}},
        Row{"OnlyTheExactEchoEndsTheAnnouncement",
             {RECVERONLINE, sc::TIMEOUT, "", ANNOUNCEMENT + " ", ANNOUNCEMENT},
             out(FOUND),
             {sent(ANNOUNCEMENT), TIMEDOUT, sent(ANNOUNCEMENT), got(""), sent(ANNOUNCEMENT),
              got(ANNOUNCEMENT + " "), sent(ANNOUNCEMENT), got(ANNOUNCEMENT), sent(FILEOK)}},
        // "IPXFILEOK" again after a timeout or another message; then the
        // first chunk waits for the answers to those copies: a DOS PC's
        // R6 would take a stale one for the first chunk.
        Row{"ReadyRepeatsTheConfirmation",
             {RECVERONLINE, ANNOUNCEMENT, sc::TIMEOUT, ANNOUNCEMENT, STRREADY, STRREADY, STRREADY, STRRECV},
             got(ANNOUNCEMENT),
             {sent(FILEOK), TIMEDOUT, sent(FILEOK), got(ANNOUNCEMENT), sent(FILEOK), got(STRREADY),
              out(FILENAMESENT), "clock", got(STRREADY), got(STRREADY), sent(C[0]), got(STRRECV),
              sent(WAITFORRESP)}},
        // The receiving side's echo of "IPXFILEOK" is not answered.
        Row{"EchoOfTheConfirmationIsNotAnswered",
             {RECVERONLINE, ANNOUNCEMENT, FILEOK, STRREADY},
             got(ANNOUNCEMENT),
             {sent(FILEOK), got(FILEOK), got(STRREADY), out(FILENAMESENT), "clock", sent(C[0])}},
        // Our own build's echo is, as the tables do.
        Row{"EchoOfTheConfirmationIsAnsweredToOurOwnBuild",
             {RECVERONLINE, sc::kin(KINHELLO, KINRECEIVING), ANNOUNCEMENT, FILEOK, STRREADY},
             got(ANNOUNCEMENT),
             {sent(FILEOK), got(FILEOK), sent(FILEOK), got(STRREADY), out(FILENAMESENT), "clock", sent(C[0])}},
        // A late verdict for the previous chunk ends nothing. Against a peer
        // that has not shown it is our build, the chunk goes out again only
        // after a timeout (or a second after its last send), never at once:
        // a DOS PC's driver would keep the copy and hand it over later.
        // (The request for the verdict then waits for the repeat, below.)
        Row{"OfferRepeatsTheChunkOnlyAfterATimeout",
             READY + std::vector<std::string>{sc::TIMEOUT, STROK, STRERROR, STRRECV, sc::TIMEOUT},
             out(FILENAMESENT),
             {"clock", sent(C[0]), TIMEDOUT, sent(C[0]), got(STROK), got(STRERROR), got(STRRECV),
              TIMEDOUT, sent(WAITFORRESP)}},
        Row{"OfferRepeatsTheChunkAfterASecond",
             READY + std::vector<std::string>{STROK, sc::after(WAIT_NS, STRERROR), STRRECV, sc::TIMEOUT},
             out(FILENAMESENT),
             {"clock", sent(C[0]), got(STROK), got(STRERROR), sent(C[0]), got(STRRECV), TIMEDOUT,
              sent(WAITFORRESP)}},
        // After a repeat of the chunk, the "IPXSTRRECV" that ends the offer
        // may be the peer's own repeat, crossing ours: the request for the
        // verdict waits until a copy of it comes (the answer to our repeat),
        // or at the latest a second after the repeat, and that wait counts
        // no retry. A chunk offered once is followed by the request at once.
        Row{"VerdictRequestWaitsForTheRepeatOfTheChunk",
             READY + std::vector<std::string>{sc::TIMEOUT, STRRECV, sc::TIMEOUT, STROK, STRRECV},
             out(FILENAMESENT),
             {"clock", sent(C[0]), TIMEDOUT, sent(C[0]), got(STRRECV), TIMEDOUT, sent(WAITFORRESP),
              got(STROK), stat(0, 1, 1, 720), sent(C[1]), got(STRRECV), sent(WAITFORRESP)}},
        Row{"VerdictRequestGoesWhenTheRepeatIsAnswered",
             READY + std::vector<std::string>{sc::TIMEOUT, STRRECV, STRRECV, STROK},
             out(FILENAMESENT),
             {"clock", sent(C[0]), TIMEDOUT, sent(C[0]), got(STRRECV), got(STRRECV), sent(WAITFORRESP),
              got(STROK), stat(0, 1, 1, 720), sent(C[1])}},
        Row{"VerdictRequestRepeatsOnlyAfterATimeout",
             READY + std::vector<std::string>{STRRECV, STRERROR + std::string(" "), STROK},
             out(FILENAMESENT),
             {"clock", sent(C[0]), got(STRRECV), sent(WAITFORRESP), got(STRERROR + std::string(" ")),
              got(STROK), stat(0, 0, 1, 720), sent(C[1])}},
        // Against our own build, which said so with the echo, any message
        // that ends nothing is answered at once.
        Row{"OfferRepeatsTheChunkAtOnceToOurOwnBuild",
             std::vector<std::string>{RECVERONLINE, sc::kin(KINHELLO, KINRECEIVING), ANNOUNCEMENT,
                                      STRREADY, sc::TIMEOUT, STROK, STRERROR, STRRECV},
             out(FILENAMESENT),
             {"clock", sent(C[0]), TIMEDOUT, sent(C[0]), got(STROK), sent(C[0]), got(STRERROR),
              sent(C[0]), got(STRRECV), sent(WAITFORRESP)}},
        // A timeout repeats the request; a copy of the message heard last
        // (a late confirmation) ends nothing and is not answered.
        // Then the next chunk waits until the request's copy is answered:
        // a DOS PC that stalled after the first would serve it beside the
        // next chunk.
        Row{"VerdictWaitRepeats",
             READY + std::vector<std::string>{STRRECV, sc::TIMEOUT, STRRECV, STROK, STROK, STRRECV},
             got(STRREADY),
             {out(FILENAMESENT), "clock", sent(C[0]), got(STRRECV), sent(WAITFORRESP), TIMEDOUT,
              sent(WAITFORRESP), got(STRRECV), got(STROK), stat(0, 1, 1, 720), got(STROK), sent(C[1]),
              got(STRRECV), sent(WAITFORRESP)}},
        // Without that copy, until a second after the last request.
        Row{"VerdictWaitRepeatsThenTheNextChunkWaits",
             READY + std::vector<std::string>{STRRECV, sc::TIMEOUT, STROK, sc::TIMEOUT, STRRECV},
             got(STRREADY),
             {out(FILENAMESENT), "clock", sent(C[0]), got(STRRECV), sent(WAITFORRESP), TIMEDOUT,
              sent(WAITFORRESP), got(STROK), stat(0, 1, 1, 720), TIMEDOUT, sent(C[1]), got(STRRECV),
              sent(WAITFORRESP)}},
        // The identical chunk message again, and the file has not moved on.
        Row{"RejectedChunkIsOfferedAgain",
             READY + std::vector<std::string>{STRRECV, STRERROR, STRRECV, STRERROR, STRRECV, STROK},
             got(STRREADY),
             {out(FILENAMESENT), "clock", sent(C[0]), got(STRRECV), sent(WAITFORRESP), got(STRERROR),
              stat(1, 1, 0, 0), out(BADPACKETRETRY), sent(C[0]), got(STRRECV), sent(WAITFORRESP),
              got(STRERROR), stat(2, 2, 0, 0), out(BADPACKETRETRY), sent(C[0]), got(STRRECV),
              sent(WAITFORRESP), got(STROK), stat(2, 2, 1, 720), sent(C[1])}},
        Row{"EndRepeatsUntilConfirmedThenReturnsAtOnce",
             READY + std::vector<std::string>{STRRECV, STROK, STRRECV, STROK, sc::TIMEOUT, STROK,
                                              EOFOK},
             out(EOFFOUND),
             {sent(EOFMSG), TIMEDOUT, sent(EOFMSG), got(STROK), got(EOFOK)},
             Ending::returned}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Sides, SenderChunksOfFileSizes) {
  struct Case {
    size_t size;
    std::vector<std::string> stats;  // after each accepted chunk
  } cases[] = {
      {0, {stat(0, 0, 1, 0)}},
      {720, {stat(0, 0, 1, 720), stat(0, 0, 2, 720)}},
      {1000, {stat(0, 0, 1, 720), stat(0, 0, 2, 1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    sc::reset();
    packets = bytes = 0;
    closetransferfile();
    make(NAME, data(c.size));
    auto msgs = chunks(data(c.size));
    std::vector<std::string> script = READY;
    for (size_t i = 0; i < msgs.size(); ++i) script = script + std::vector<std::string>{STRRECV, STROK};
    script.push_back(EOFOK);
    EXPECT_EQ(send(NAME, script), Ending::returned);
    Trace stats;
    for (const auto& e : sc::state.trace) {
      if (e.rfind("stat:", 0) == 0) stats.push_back(e);
    }
    EXPECT_EQ(stats, c.stats);
    if (c.size == 0) {
      EXPECT_EQ(msgs, std::vector<std::string>{"x 0{0{0{0{0"});
    }
  }
}

// The socket number is tested before the file is opened, the file before
// the socket; nothing goes out before the socket is open.
TEST_F(Sides, SenderRefusalsComeInOrder) {
  struct Case {
    const char* name;
    int16_t sock;
    const char* file;
    uint8_t cc;
    Trace want;
  } cases[] = {
      {"socket 0", 0, "data.bin", 0, {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", "quit:0"}},
      {"socket 0, no file", 0, "nosuch", 0,
       {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", "quit:0"}},
      {"missing file", 5000, "nosuch", 0,
       {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", "quit:0"}},
      {"table full", 5000, "data.bin", 0xfe,
       {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", at(FILENAME_X, FILENAME_Y),
        put(NAME), "open:5000:fp", "quit:0"}},
      {"already open", 5000, "data.bin", 0xff,
       {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", at(FILENAME_X, FILENAME_Y),
        put(NAME), "open:5000:fp", "quit:0"}},
      {"any other code goes on", 5000, "data.bin", 0x01,
       {at(STATUS_X, STATUS_Y), put(STATUSSENDING), "clock", at(FILENAME_X, FILENAME_Y),
        put(NAME), "open:5000:fp", "listen", sent(SENDERONLINE), "sleep:1", out(LOOKINGRECVER)}},
  };
  make(NAME, "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sc::reset();
    closetransferfile();
    socket = c.sock;
    sc::state.opencc = c.cc;
    EXPECT_NE(send(c.file, {}), Ending::returned);
    EXPECT_EQ(sc::state.trace, c.want);
  }
}

// The sending side's timing. Discovery: the first wait after the pause is
// short, the rest are of the dialogue's pace. The chunk loop's timeouts come
// from the round trips: the handshake's first answers to messages sent once
// start it, then each first answer that ends a state; a timeout doubles the
// next wait, and the doubling stays until a valid sample (an exchange sent
// twice gives none). Every message of the script comes REPEATGAP_NS after
// the one before, so each sample is that long.
TEST_F(Sides, SenderTimesItsWaitsFromTheRoundTrips) {
  make(NAME, data(1000));
  const long long gap = sc::REPEATGAP_NS;
  EXPECT_EQ(send(NAME, {sc::TIMEOUT, RECVERONLINE, sc::kin(KINHELLO, KINRECEIVING), ANNOUNCEMENT,
                        STRREADY, STRRECV, sc::after(2 * gap, STROK), sc::TIMEOUT, STRRECV, STROK,
                        EOFOK}),
            Ending::returned);
  EXPECT_EQ(sc::state.firstwaits, (std::vector<long long>{FIRSTDISCOVERY_NS, WAIT_NS}));
  Rto want;
  std::vector<long long> timeouts;
  rtosample(want, gap);  // the echo of the one announcement
  rtosample(want, gap);  // "IPXSTRREADY" for the one confirmation
  timeouts.push_back(want.rto);  // the first chunk
  rtosample(want, gap);
  timeouts.push_back(want.rto);  // its verdict
  rtosample(want, 2 * gap);
  timeouts.push_back(want.rto);  // the second chunk: no answer
  rtobackoff(want);
  timeouts.push_back(want.rto);  // again; its answer is no sample
  timeouts.push_back(want.rto);  // the verdict: still backed off
  rtosample(want, gap);
  timeouts.push_back(want.rto);  // the end
  ASSERT_EQ(sc::state.timeouts.size(), timeouts.size());
  for (size_t i = 0; i < timeouts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(sc::state.timeouts[i]), static_cast<double>(timeouts[i]), 100e3);
  }
}

// A handshake with nothing but repeated exchanges gives no sample: the
// chunk loop starts at the dialogue's pace. So does every wait of the chunk
// loop against a peer that has not shown it is our build.
TEST_F(Sides, SenderWithoutAValidSampleWaitsAtTheDialoguesPace) {
  make(NAME, data(10));
  // (The first chunk waits for the answer to the repeated "IPXFILEOK"
  // first; a message that is no copy of it ends nothing meanwhile.)
  EXPECT_EQ(send(NAME, {RECVERONLINE, sc::TIMEOUT, ANNOUNCEMENT, sc::TIMEOUT, STRREADY, STRRECV, STRREADY,
                        STRRECV}),
            Ending::ranout);
  ASSERT_GE(sc::state.timeouts.size(), 3u);
  EXPECT_EQ(sc::state.timeouts[0], WAIT_NS + HOLDSTALL_NS);
  EXPECT_EQ(sc::state.timeouts[1], WAIT_NS + HOLDSTALL_NS);
  EXPECT_EQ(sc::state.timeouts[2], WAIT_NS);

  sc::reset();
  EXPECT_EQ(send(NAME, {RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV, STROK, EOFOK}), Ending::returned);
  ASSERT_EQ(sc::state.timeouts.size(), 3u);
  EXPECT_EQ(sc::state.timeouts[0], WAIT_NS);
  EXPECT_EQ(sc::state.timeouts[1], WAIT_NS);
  EXPECT_LT(sc::state.timeouts[2], WAIT_NS);  // "IPXEOF" is timed from the round trips
}

// Both sides write their name through the display's Filename field, which
// cuts a long one to the field's room and keeps its end.
TEST_F(Sides, BothSidesShowALongNameCutToItsEnd) {
  const std::string name = "quarterly-report-final-v2.txt";
  const std::string shown = FILENAME_CUT + name.substr(name.size() - (FILENAME_WIDTH - 1));
  make(name, "x");
  EXPECT_EQ(send(name, {}), Ending::ranout);
  EXPECT_EQ(sc::after(at(FILENAME_X, FILENAME_Y)).front(), put(shown));
  sc::reset();
  EXPECT_EQ(run(recver, {SENDERONLINE, std::string(ANNOUNCE) + "C:\\" + name, FILEOK}), Ending::ranout);
  EXPECT_EQ(sc::after(at(FILENAME_X, FILENAME_Y)).front(), put(shown));
}

// ---- The receiving side ----

TEST_F(Sides, ReceiverStepsOfALosslessTransfer) {
  const std::string content = data(1000);
  const auto c = chunks(content);
  bytes = 77;  // the receiving side counts its bytes from 0
  const std::string announced = std::string(ANNOUNCE) + "C:\\DOCS\\" + NAME;
  EXPECT_EQ(run(recver, {SENDERONLINE, announced, FILEOK, c[0], c[0], WAITFORRESP, c[1], WAITFORRESP,
                         EOFMSG, sc::TIMEOUT}),
            Ending::returned);
  const Trace want = {
      at(STATUS_X, STATUS_Y), put(STATUSRECEIVING), "clock", "open:5000:-", "listen",
      out(LOOKINGSENDER), first(SENDERONLINE, 1), out(FOUND),
      got(announced), sent(announced), got(FILEOK), sent(FILEOK),
      at(FILENAME_X, FILENAME_Y), put(NAME),
      sent(STRREADY), got(c[0]), "clock",  // the message that ends the handshake is dropped
      got(c[0]), sent(STRRECV), got(WAITFORRESP), stat(0, 0, 1, 720), sent(STROK), got(c[1]),
      sent(STRRECV), got(WAITFORRESP), stat(0, 0, 2, 1000), sent(STROK), got(EOFMSG),
      out(EOFRECEIVED), sent(EOFOK), TIMEDOUT};
  EXPECT_EQ(sc::state.trace, want);
  EXPECT_TRUE(sc::state.script.empty());
  EXPECT_EQ(received(), content);
  EXPECT_EQ(std::string(transferfilename()), NAME);
}

class ReceiverSteps : public Sides, public ::testing::WithParamInterface<Row> {};

const std::vector<std::string> TOCHUNKS = {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0]};
// The same from a sending side of ours.
const std::vector<std::string> OURS = {SENDERONLINE, sc::kin(KINHELLO, KINSENDING), ANNOUNCEMENT, FILEOK, C[0]};
const std::string BADFIELD = "onlyonefield";
// C[0] with the last digit of its rotating checksum changed.
std::string badsum() {
  std::string m = C[0];
  m.back() = m.back() == '0' ? '1' : '0';
  return m;
}

TEST_P(ReceiverSteps, TraceAfterMarker) {
  const Row& s = GetParam();
  EXPECT_EQ(run(recver, s.script), s.ending);
  EXPECT_EQ(sc::after(s.marker), s.want);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ReceiverSteps,
    ::testing::Values(
        Row{"DiscoveryAnswersTimeoutsOnly",
             {sc::TIMEOUT, sc::TIMEOUT, SENDERONLINE, ANNOUNCEMENT},
             out(LOOKINGSENDER),
             {first(SENDERONLINE, 0), sent(RECVERONLINE), first(SENDERONLINE, 0), sent(RECVERONLINE),
              first(SENDERONLINE, 1), out(FOUND), got(ANNOUNCEMENT), sent(ANNOUNCEMENT)}},
        // Nothing is sent before the first receive; before any message the
        // echo is an empty one.
        Row{"FirstReceiveTimesOut",
             {SENDERONLINE, sc::TIMEOUT, ANNOUNCEMENT, sc::TIMEOUT, FILEOK},
             out(FOUND),
             {TIMEDOUT, sent(""), got(ANNOUNCEMENT), sent(ANNOUNCEMENT), TIMEDOUT, sent(ANNOUNCEMENT),
              got(FILEOK), sent(FILEOK), at(FILENAME_X, FILENAME_Y), put(NAME), sent(STRREADY)}},
        // A discovery message after the echo is answered in turn with
        // "LanDock Online" and with the echo; the stored announcement stays.
        Row{"DiscoveryAfterTheEchoKeepsTheAnnouncement",
             {SENDERONLINE, ANNOUNCEMENT, SENDERONLINE, SENDERONLINE, FILEOK},
             out(FOUND),
             {got(ANNOUNCEMENT), sent(ANNOUNCEMENT), got(SENDERONLINE), sent(RECVERONLINE),
              got(SENDERONLINE), sent(ANNOUNCEMENT), got(FILEOK), sent(FILEOK),
              at(FILENAME_X, FILENAME_Y), put(NAME), sent(STRREADY)}},
        // The message after an answer is acted on as any other: stored and
        // echoed, or "IPXFILEOK" echoed and the phase ends.
        Row{"MessageAfterAnAnswerIsActedOn",
             {SENDERONLINE, SENDERONLINE, ANNOUNCEMENT, SENDERONLINE, FILEOK},
             out(FOUND),
             {got(SENDERONLINE), sent(RECVERONLINE), got(ANNOUNCEMENT), sent(ANNOUNCEMENT),
              got(SENDERONLINE), sent(ANNOUNCEMENT), got(FILEOK), sent(FILEOK),
              at(FILENAME_X, FILENAME_Y), put(NAME), sent(STRREADY)}},
        // Discovery messages alone are answered in turn with "LanDock Online"
        // and with the echo, empty before any announcement; one left in the
        // buffer by a timeout is not answered again.
        Row{"DiscoveryAnsweredInTurnInPhaseTwo",
             {SENDERONLINE, SENDERONLINE, SENDERONLINE, SENDERONLINE, sc::TIMEOUT, ANNOUNCEMENT, FILEOK},
             out(FOUND),
             {got(SENDERONLINE), sent(RECVERONLINE), got(SENDERONLINE), sent(""), got(SENDERONLINE),
              sent(RECVERONLINE), TIMEDOUT, got(ANNOUNCEMENT), sent(ANNOUNCEMENT), got(FILEOK),
              sent(FILEOK), at(FILENAME_X, FILENAME_Y), put(NAME), sent(STRREADY)}},
        Row{"ReadyRepeatsWhileTheConfirmationComes",
             {SENDERONLINE, ANNOUNCEMENT, FILEOK, sc::TIMEOUT, FILEOK, C[0], sc::TIMEOUT, C[0]},
             put(NAME),
             {sent(STRREADY), TIMEDOUT, sent(STRREADY), got(FILEOK), sent(STRREADY), got(C[0]), "clock",
              TIMEDOUT, got(C[0]), sent(STRRECV)}},
        // R6 empties the receipt buffer: the previous chunk's
        // "IPXWAITFORRESP" does not end the next receipt.
        // Against our own build a timeout repeats the receipt; against a
        // peer that is not, only its repeat is answered.
        Row{"ReceiptWaitsForAFreshRequest",
             OURS + std::vector<std::string>{C[0], WAITFORRESP, C[1], sc::TIMEOUT, WAITFORRESP},
             stat(0, 0, 1, 720),
             {sent(STROK), got(C[1]), sent(STRRECV), TIMEDOUT, sent(STRRECV), got(WAITFORRESP),
              stat(0, 1, 2, 1000), sent(STROK)}},
        Row{"ReceiptAnswersOnlyTheRequests",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, C[1], sc::TIMEOUT, C[1], WAITFORRESP},
             stat(0, 0, 1, 720),
             {sent(STROK), got(C[1]), sent(STRRECV), TIMEDOUT, got(C[1]), sent(STRRECV), got(WAITFORRESP),
              stat(0, 1, 2, 1000), sent(STROK)}},
        Row{"OneFieldIsRejectedAndTheRepeatVerified",
             {SENDERONLINE, ANNOUNCEMENT, FILEOK, BADFIELD, BADFIELD, WAITFORRESP, WAITFORRESP, C[0],
              WAITFORRESP},
             "clock#2",
             {got(BADFIELD), sent(STRRECV), got(WAITFORRESP), stat(1, 1, 0, 0), out(BADPACKET),
              sent(STRERROR), got(WAITFORRESP), sent(STRERROR), got(C[0]), sent(STRRECV),
              got(WAITFORRESP), stat(1, 1, 1, 720), sent(STROK)}},
        // After a timeout of R8 the rejected message goes through R7 and
        // the check again.
        // the check again (our own build); against a peer that is not, R8
        // waits on for its repeat.
        Row{"RejectionTimeoutVerifiesTheSameMessage",
             {SENDERONLINE, sc::kin(KINHELLO, KINSENDING), ANNOUNCEMENT, FILEOK, BADFIELD, BADFIELD,
              WAITFORRESP, sc::TIMEOUT, WAITFORRESP},
             "clock#2",
             {got(BADFIELD), sent(STRRECV), got(WAITFORRESP), stat(1, 1, 0, 0), out(BADPACKET),
              sent(STRERROR), TIMEDOUT, sent(STRRECV), got(WAITFORRESP), stat(2, 3, 0, 0),
              out(BADPACKET), sent(STRERROR)}},
        Row{"RejectionWaitsForTheRepeat",
             {SENDERONLINE, ANNOUNCEMENT, FILEOK, BADFIELD, BADFIELD, WAITFORRESP, sc::TIMEOUT,
              WAITFORRESP, C[0], WAITFORRESP},
             "clock#2",
             {got(BADFIELD), sent(STRRECV), got(WAITFORRESP), stat(1, 1, 0, 0), out(BADPACKET),
              sent(STRERROR), TIMEDOUT, got(WAITFORRESP), sent(STRERROR), got(C[0]), sent(STRRECV),
              got(WAITFORRESP), stat(1, 2, 1, 720), sent(STROK)}},
        Row{"ThreeFieldsUseTheFirstTwo",
             TOCHUNKS + std::vector<std::string>{C[0] + " more", WAITFORRESP},
             "clock#2",
             {got(C[0] + " more"), sent(STRRECV), got(WAITFORRESP), stat(0, 0, 1, 720), sent(STROK)}},
        Row{"FailedChecksumIsRejected",
             TOCHUNKS + std::vector<std::string>{badsum(), WAITFORRESP},
             "clock#2",
             {got(badsum()), sent(STRRECV), got(WAITFORRESP),
              stat(1, 1, 0, 0), out(BADPACKET), sent(STRERROR)}},
        // A lost "IPXSTROK": every repeat of the request is answered again.
        // (A timeout repeats it only to our own build.)
        Row{"AcceptanceAnswersEachRequest",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, WAITFORRESP, sc::TIMEOUT, WAITFORRESP,
                                                 C[1]},
             stat(0, 0, 1, 720),
             {sent(STROK), got(WAITFORRESP), sent(STROK), TIMEDOUT, got(WAITFORRESP),
              sent(STROK), got(C[1]), sent(STRRECV)}},
        Row{"AcceptanceRepeatsToOurOwnBuild",
             OURS + std::vector<std::string>{C[0], WAITFORRESP, sc::TIMEOUT, C[1]},
             stat(0, 0, 1, 720),
             {sent(STROK), TIMEDOUT, sent(STROK), got(C[1]), sent(STRRECV)}},
        // A sending side that goes on without the verdict on an accepted
        // chunk: to the next one, or to the end after the last.
        Row{"ReceiptFollowsASenderThatWentOn",
             TOCHUNKS + std::vector<std::string>{C[0], C[1], WAITFORRESP, EOFMSG, sc::TIMEOUT},
             "clock#2",
             {got(C[0]), sent(STRRECV), got(C[1]), stat(0, 0, 1, 720), sent(STRRECV), got(WAITFORRESP),
              stat(0, 0, 2, 1000), sent(STROK), got(EOFMSG), out(EOFRECEIVED), sent(EOFOK), TIMEDOUT},
             Ending::returned},
        Row{"ReceiptEndsAfterTheLastChunk",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, C[1], EOFMSG, sc::TIMEOUT},
             stat(0, 0, 1, 720),
             {sent(STROK), got(C[1]), sent(STRRECV), got(EOFMSG), stat(0, 0, 2, 1000), out(EOFRECEIVED),
              sent(EOFOK), TIMEDOUT},
             Ending::returned},
        // The end goes on while the sending side repeats; one silent wait
        // (of the end's length) ends it.
        Row{"EndAnswersUntilSilence",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, C[1], WAITFORRESP, EOFMSG, EOFMSG,
                                                 EOFMSG, sc::TIMEOUT},
             out(EOFRECEIVED),
             {sent(EOFOK), got(EOFMSG), sent(EOFOK), got(EOFMSG), sent(EOFOK), TIMEDOUT},
             Ending::returned},
        Row{"EndRightAfterTheHandshake",
             {SENDERONLINE, ANNOUNCEMENT, FILEOK, EOFMSG, EOFMSG, sc::TIMEOUT},
             put(NAME),
             {sent(STRREADY), got(EOFMSG), "clock", got(EOFMSG), out(EOFRECEIVED), sent(EOFOK),
              TIMEDOUT},
             Ending::returned},
        // In the chunk loop a copy of the message heard last that comes at
        // once after it (a burst of repeats held up on the way) is not
        // answered; one that comes later is.
        Row{"ABurstOfCopiesIsAnsweredOnce",
             TOCHUNKS + std::vector<std::string>{C[0], sc::atonce(C[0]), sc::atonce(C[0]), WAITFORRESP,
                                                 sc::atonce(WAITFORRESP), WAITFORRESP, C[1]},
             "clock#2",
             {got(C[0]), sent(STRRECV), got(C[0]), got(C[0]), got(WAITFORRESP), stat(0, 0, 1, 720),
              sent(STROK), got(WAITFORRESP), got(WAITFORRESP), sent(STROK), got(C[1]), sent(STRRECV)}}),
    [](const auto& p) { return std::string(p.param.name); });

// The end's silence: at least ENDMIN_NS, and longer when the sending side
// has been seen to repeat itself further apart (here a request repeated after
// three seconds, its answer lost).
TEST_F(Sides, ReceiverEndOutwaitsTheLongestRepeatSeen) {
  const auto c = chunks(data(1000));
  const long long late = 3'000'000'000LL;
  struct Case {
    const char* name;
    std::vector<std::string> script;
    long long endwait;
  } cases[] = {
      {"no repeats", {SENDERONLINE, ANNOUNCEMENT, FILEOK, c[0], c[0], WAITFORRESP, c[1], WAITFORRESP,
                      EOFMSG, sc::TIMEOUT},
       ENDMIN_NS},
      {"a late repeat", {SENDERONLINE, ANNOUNCEMENT, FILEOK, c[0], c[0], WAITFORRESP,
                         sc::after(late, WAITFORRESP), c[1], WAITFORRESP, EOFMSG, sc::TIMEOUT},
       late / ENDSTRETCH_DEN * ENDSTRETCH_NUM},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sc::reset();
    closetransferfile();
    EXPECT_EQ(run(recver, k.script), Ending::returned);
    ASSERT_FALSE(sc::state.getwaits.empty());
    EXPECT_NEAR(static_cast<double>(sc::state.getwaits.back()), static_cast<double>(k.endwait), 1e6);
  }
}

// "IPXEOFOK" tells the sending side that the transfer is complete: before
// the first one goes out, the whole file is on disk under its name.
TEST_F(Sides, ReceiverHasTheFileUnderItsNameBeforeConfirmingTheEnd) {
  const std::string content = data(1000);
  const auto c = chunks(content);
  int confirmations = 0;
  sc::state.onsend = [&](const std::string& m) {
    if (m != EOFOK) return;
    ++confirmations;
    EXPECT_EQ(readfile(NAME), content) << "under its name when the end is confirmed";
    EXPECT_EQ(fp, nullptr);
  };
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, c[0], c[0], WAITFORRESP, c[1], WAITFORRESP,
                         EOFMSG, EOFMSG, sc::TIMEOUT}),
            Ending::returned);
  EXPECT_EQ(confirmations, 2);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path)->path().filename(), NAME);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// The empty last chunk is accepted, adds nothing, and is answered "IPXSTROK".
TEST_F(Sides, ReceiverAcceptsTheEmptyLastChunk) {
  const std::string content = data(720);
  const auto c = chunks(content);
  ASSERT_EQ(c[1], "x 0{0{0{0{0");
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, c[0], c[0], WAITFORRESP, c[1], WAITFORRESP,
                         EOFMSG, sc::TIMEOUT}),
            Ending::returned);
  EXPECT_EQ(sc::after(stat(0, 0, 1, 720)),
            (Trace{sent(STROK), got(c[1]), sent(STRRECV), got(WAITFORRESP), stat(0, 0, 2, 720),
                   sent(STROK), got(EOFMSG), out(EOFRECEIVED), sent(EOFOK), TIMEDOUT}));
  EXPECT_EQ(received(), content);
}

// Rejected and repeated chunks reach the file once each, in order.
TEST_F(Sides, ReceiverWritesEachChunkOnce) {
  const std::string content = data(1000);
  const auto c = chunks(content);
  const std::string damaged = "!" + c[1];
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, c[0], c[0], WAITFORRESP, WAITFORRESP,
                         damaged, WAITFORRESP, WAITFORRESP, c[1], WAITFORRESP, EOFMSG, sc::TIMEOUT,
                         sc::TIMEOUT}),
            Ending::returned);
  EXPECT_EQ(received(), content);
  EXPECT_EQ(badpack, 1);
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(bytes, 1000);
}

// The Esc test of every pass: other keys are read and thrown away, Esc
// ends the run through quitter(1), also in the receive-only wait.
TEST_F(Sides, EscEndsEitherSideOtherKeysAreDropped) {
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], sc::key('a'), sc::TIMEOUT,
                         sc::key(ESCCODE), sc::TIMEOUT}),
            Ending::quit);
  EXPECT_EQ(sc::after("clock#2"),
            (Trace{TIMEDOUT, keyread('a'), TIMEDOUT, keyread(ESCCODE), "quit:1"}));

  sc::reset();
  make(NAME, "data");
  EXPECT_EQ(send(NAME, {RECVERONLINE, sc::key('q'), ANNOUNCEMENT, sc::key(ESCCODE), STRREADY}),
            Ending::quit);
  EXPECT_EQ(sc::after(out(FOUND)), (Trace{sent(ANNOUNCEMENT), got(ANNOUNCEMENT), keyread('q'),
                                          sent(FILEOK), got(STRREADY), keyread(ESCCODE), "quit:1"}));
}

// ---- What the waits came to ----

// The retries of the summary: the waits that ran out after discovery, but
// not the two that pass by design (the receiving side's first wait for the
// announcement, while the sending side pauses; the first chunk's first, as
// the receiving side drops the message that ends its handshake) nor the
// silence that ends the receiving side's end. The Retries field still
// counts every one. And what the exchanges told the progress row: every
// wait of discovery, the peer heard, the end's waits. (After a repeat the
// next message waits for a copy of the answer to it, which the scripts
// give.)
TEST_F(Sides, OnlyTheWaitsAUserCallsRetriesAreCounted) {
  const auto c = chunks(data(1000));
  struct Case {
    const char* name;
    bool sending;
    std::vector<std::string> script;
    long long unanswered;
    int retries;  // the Retries field
    int lookings, endings;
  } cases[] = {
      {"sender, clean, started first", true,
       {sc::TIMEOUT, sc::TIMEOUT, RECVERONLINE, ANNOUNCEMENT, STRREADY, sc::TIMEOUT, STRRECV, STRRECV,
        STROK, STRRECV, STROK, EOFOK},
       0, 3, 3, 0},
      {"sender, the first chunk unanswered twice", true,
       {RECVERONLINE, ANNOUNCEMENT, STRREADY, sc::TIMEOUT, sc::TIMEOUT, STRRECV, STRRECV, STROK,
        STRRECV, STROK, EOFOK},
       1, 2, 1, 0},
      {"sender, a timeout in each phase after discovery", true,
       {RECVERONLINE, sc::TIMEOUT, ANNOUNCEMENT, sc::TIMEOUT, STRREADY, STRREADY, STRRECV, STROK,
        STRRECV, sc::TIMEOUT, STROK, sc::TIMEOUT, EOFOK},
       4, 4, 1, 0},
      {"sender, a rejected chunk is no wait", true,
       {RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV, STRERROR, STRRECV, STROK, STRRECV, STROK,
        EOFOK},
       0, 1, 1, 0},
      // The sending side's pause after its first discovery message: the
      // first wait for the announcement passes.
      {"receiver, clean, started first", false,
       {sc::TIMEOUT, sc::TIMEOUT, SENDERONLINE, sc::TIMEOUT, SENDERONLINE, ANNOUNCEMENT, FILEOK,
        c[0], sc::TIMEOUT, c[0], WAITFORRESP, c[1], WAITFORRESP, EOFMSG, sc::TIMEOUT},
       0, 5, 3, 1},
      {"receiver, a timeout in each phase after discovery", false,
       {SENDERONLINE, sc::TIMEOUT, sc::TIMEOUT, ANNOUNCEMENT, FILEOK, sc::TIMEOUT, c[0], c[0],
        sc::TIMEOUT, WAITFORRESP, sc::TIMEOUT, c[1], WAITFORRESP, EOFMSG, EOFMSG, sc::TIMEOUT},
       4, 6, 1, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    if (k.sending) {
      make(NAME, data(1000));
      EXPECT_EQ(send(NAME, k.script), Ending::returned);
    } else {
      EXPECT_EQ(run(recver, k.script), Ending::returned);
      closetransferfile();
    }
    EXPECT_TRUE(sc::state.script.empty());
    EXPECT_EQ(unansweredwaits(), k.unanswered);
    EXPECT_EQ(retry, k.retries);
    EXPECT_EQ(sc::state.lookings, k.lookings);
    EXPECT_GT(sc::state.heards, 0);
    EXPECT_EQ(sc::state.endings, k.endings);
  }
}

// ---- Knowing the peer ----

// The receiving side makes itself known as it starts (here once: the
// sending side is there at once), on finding its peer, with its first two
// echoes and its first "IPXSTRREADY", never more; the sending side answers
// each of its peer's, at most as often; a side that never hears one sends
// none.
TEST_F(Sides, OurBuildsKnowEachOtherInABoundedNumberOfPackets) {
  const std::vector<std::string> echoes = {SENDERONLINE, ANNOUNCEMENT, ANNOUNCEMENT, ANNOUNCEMENT,
                                           ANNOUNCEMENT, ANNOUNCEMENT, FILEOK, C[0]};
  EXPECT_EQ(run(recver, echoes), Ending::ranout);
  EXPECT_EQ(sc::state.unframedsent, 1 + KINHELLOS);
  sc::reset();
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0]}), Ending::ranout);
  // found, the echo, the echo of "IPXFILEOK", "IPXSTRREADY"
  EXPECT_EQ(sc::state.unframedsent, 1 + 4);
  // A receiving side that waits sends its early ones before its first wait
  // runs out, and none after it.
  sc::reset();
  EXPECT_EQ(run(recver, {sc::TIMEOUT, sc::TIMEOUT, SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0]}),
            Ending::ranout);
  EXPECT_EQ(sc::state.unframedsent, 1 + 2 + 4);

  sc::reset();
  make(NAME, data(1000));
  const std::string hello = sc::kin(KINHELLO, KINRECEIVING);
  EXPECT_EQ(send(NAME, {RECVERONLINE, hello, hello, ANNOUNCEMENT, hello, hello, hello, STRREADY}),
            Ending::ranout);
  EXPECT_EQ(sc::state.unframedsent, KINHELLOS);
  sc::reset();
  EXPECT_EQ(send(NAME, {RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV}), Ending::ranout);
  EXPECT_EQ(sc::state.unframedsent, 0);
  // A hello of the wrong role is no peer of ours: the chunk loop keeps the
  // dialogue's pace.
  sc::reset();
  EXPECT_EQ(send(NAME, {RECVERONLINE, sc::kin(KINHELLO, KINSENDING), ANNOUNCEMENT, STRREADY, STRRECV}),
            Ending::ranout);
  EXPECT_EQ(sc::state.unframedsent, 0);
  ASSERT_FALSE(sc::state.timeouts.empty());
  EXPECT_EQ(sc::state.timeouts.back(), WAIT_NS);
}

// The receiving side's end waits for the sending side's silence; a sending
// side of ours that says it is done (KINDONE) ends that wait at once, and
// only a partner known ours can: from a peer not known ours the packet is
// passed over and the silence is waited for as ever.
TEST_F(Sides, APartnerOfOursThatIsDoneEndsTheReceivingSidesEnd) {
  const std::string content = data(1000);
  const auto c = chunks(content);
  struct Case {
    const char* name;
    std::vector<std::string> before;
    Trace end;
  } cases[] = {
      {"ours", {SENDERONLINE, sc::kin(KINHELLO, KINSENDING), ANNOUNCEMENT, FILEOK},
       {sent(EOFOK), "kin:4S", "get:cut"}},
      {"not known ours", {SENDERONLINE, ANNOUNCEMENT, FILEOK},
       {sent(EOFOK), TIMEDOUT}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sc::reset();
    std::vector<std::string> script = k.before;
    for (const std::string& e : std::vector<std::string>{c[0], c[0], WAITFORRESP, c[1], WAITFORRESP, EOFMSG,
                                 sc::kin(KINDONE, KINSENDING), sc::TIMEOUT})
      script.push_back(e);
    EXPECT_EQ(run(recver, script), Ending::returned);
    EXPECT_EQ(Trace(sc::state.trace.end() - static_cast<long>(k.end.size()), sc::state.trace.end()), k.end);
    EXPECT_EQ(sc::state.script.empty(), std::string(k.name) != "ours");
    EXPECT_EQ(received(), content);
  }
}

// The sending side of ours tells its partner of ours, once the end is
// confirmed, that it is done; a peer not known ours is told nothing.
TEST_F(Sides, TheSendingSideOfOursSaysItIsDone) {
  const std::vector<std::string> tail = {STRREADY, STRRECV, STROK, STRRECV, STROK, EOFOK};
  struct Case {
    const char* name;
    std::vector<std::string> before;
    int unframed;
  } cases[] = {
      {"ours", {RECVERONLINE, sc::kin(KINHELLO, KINRECEIVING), ANNOUNCEMENT}, -1},
      {"not known ours", {RECVERONLINE, ANNOUNCEMENT}, 0},
  };
  int oursbefore = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool done : {false, true}) {
      sc::reset();
      make(NAME, data(1000));
      std::vector<std::string> script = k.before;
      for (const std::string& e : tail)
        if (done || e != EOFOK) script.push_back(e);
      if (!done) script.push_back(sc::TIMEOUT);
      send(NAME, script);
      if (!done) {
        oursbefore = sc::state.unframedsent;
        continue;
      }
      if (k.unframed < 0)
        EXPECT_EQ(sc::state.unframedsent, oursbefore + 2);  // KINDONE twice
      else
        EXPECT_EQ(sc::state.unframedsent, 0);
    }
  }
}

// A partner of ours that stopped because of another station says so, and
// the side stops too (whoever takes its freed node could lead it on),
// answering with a STOP of its own; a side that stops because of another
// station tells a partner of ours, and keeps its socket, repeating the STOP,
// until that answer comes or the hold's time is up: a STOP or two lost in a
// flood must not free its node while the partner still waits.
TEST_F(Sides, APartnerThatStopsForAnotherStationStopsTheSide) {
  EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], C[0], sc::kin(KINSTOP, KINSENDING),
                         WAITFORRESP}),
            Ending::quit);
  EXPECT_EQ(Trace(sc::state.trace.end() - 3, sc::state.trace.end()),
            (Trace{"kin:2S", out(ANOTHERSTATION), "quit:0"}));
  EXPECT_EQ(sc::state.unframedsent, 1 + 4 + 1);  // its hellos, then the answer to the stop

  const std::vector<std::string> stopping = {RECVERONLINE, sc::kin(KINHELLO, KINRECEIVING),
                                             ANNOUNCEMENT, STRREADY, STRRECV, sc::stranger(STRRECV),
                                             sc::stranger(STROK)};
  // The partner's messages and silences do not end the hold; its STOP does.
  sc::reset();
  make(NAME, data(1000));
  std::vector<std::string> script = stopping;
  for (const std::string& e : std::vector<std::string>{STROK, sc::TIMEOUT, sc::pause(150), sc::TIMEOUT, STROK, sc::pause(150),
                               sc::TIMEOUT, sc::kin(KINSTOP, KINRECEIVING), sc::TIMEOUT})
    script.push_back(e);
  EXPECT_EQ(send(NAME, script), Ending::quit);
  EXPECT_EQ(Trace(sc::state.trace.end() - 4, sc::state.trace.end()),
            (Trace{"get:-", "kin:2R", "get:-", "quit:0"}));
  // Its answer to the hello, the stop twice, then once in each pause.
  EXPECT_EQ(sc::state.unframedsent, 1 + 2 + 2);

  // No answer: the socket is held until the hold's time is up.
  sc::reset();
  make(NAME, data(1000));
  script = stopping;
  for (const std::string& e : std::vector<std::string>{sc::TIMEOUT, sc::pause(static_cast<int>(STOPHOLD_NS / 1'000'000) - 100),
                               sc::TIMEOUT, sc::TIMEOUT, sc::pause(200), sc::TIMEOUT, sc::TIMEOUT})
    script.push_back(e);
  EXPECT_EQ(send(NAME, script), Ending::quit);
  EXPECT_EQ(sc::state.script.size(), 1u) << "held to the end of its time, and no longer";
}

// ---- What a failing side writes to standard output ----

struct Failure {
  const char* name;
  bool sending;
  int16_t sock;
  uint8_t cc;
  std::string file;  // sent
  std::vector<std::string> script;
  std::string out;
  std::string why;  // the reason line on standard error, without the prefix
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

std::string formatted(const char* format, unsigned n) {
  char text[300];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

class Failures : public Sides, public ::testing::WithParamInterface<Failure> {};

// The side ends the screen phase first (quitter(0)), then writes its text
// and the reason found where it failed, and ends with status 1.
TEST_P(Failures, TextAndStatus) {
  const Failure& f = GetParam();
  make(NAME, "data");
  std::filesystem::create_directory("sub");
  socket = f.sock;
  sc::state.opencc = f.cc;
  sc::state.quitreturns = true;
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);  // what goes to standard output is matched below
        if (f.sending) {
          send(f.file, f.script);
        } else {
          run(recver, f.script);
        }
        std::fputs("(the side went on)", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq(f.out + "lanferry: " + f.why + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Failures,
    ::testing::Values(
        Failure{"SenderSocketZero", true, 0, 0, NAME, {}, SOCKETZERO, WHYSOCKETZERO},
        Failure{"ReceiverSocketZero", false, 0, 0, "", {}, SOCKETZERO, WHYSOCKETZERO},
        Failure{"SenderTableFull", true, 5000, 0xfe, NAME, {}, SOCKETFULL, WHYSOCKETFULL},
        Failure{"ReceiverAlreadyOpen", false, 5000, 0xff, "", {}, SOCKETINUSE,
                formatted(WHYSOCKETINUSE, 5000)},
        Failure{"MissingFile", true, 5000, 0, "nosuch", {}, named(OPENERROR, "nosuch"),
                "nosuch: No such file or directory"},
        Failure{"ADirectory", true, 5000, 0, ".", {}, named(OPENERROR, "."), ".: Is a directory"},
        Failure{"NameTooLongToAnnounce", true, 5000, 0, std::string(MAXNAMELEN + 1, 'n'), {},
                named(OPENERROR, std::string(MAXNAMELEN + 1, 'n')),
                std::string(MAXNAMELEN + 1, 'n') +
                    ": the name is too long for the file announcement (250 characters, at most 249)"},
        Failure{"ControlCharactersEscaped", true, 5000, 0, "a\x1b]0;t\x07", {},
                named(OPENERROR, "a\\x1b]0;t\\x07"), "a\\x1b]0;t\\x07: No such file or directory"},
        Failure{"ShortAnnouncement", false, 5000, 0, "", {SENDERONLINE, "FILE", FILEOK},
                named(OPENERROR, ""), named(WHYNONAME, "")},
        // "IPXFILEOK" first answers an echo this side never sent: the node
        // found (the scripted peer, node 0) is in another pair's dialogue.
        Failure{"ConfirmationBeforeAnyAnnouncement", false, 5000, 0, "", {SENDERONLINE, FILEOK},
                formatted(SHAREDSOCKET, 5000),
                "node 00:00:00:00:00:00 sent \"IPXFILEOK\" on socket 5000 before any announcement"},
        Failure{"NoNameLeft", false, 5000, 0, "", {SENDERONLINE, std::string(ANNOUNCE) + "x:", FILEOK},
                named(OPENERROR, ""), named(WHYNONAME, "x:")},
        Failure{"ADirectorysName", false, 5000, 0, "", {SENDERONLINE, std::string(ANNOUNCE) + "a:..", FILEOK},
                named(OPENERROR, ".."), named(WHYDOTNAME, "a:..")},
        Failure{"ControlCharactersInTheName", false, 5000, 0, "",
                {SENDERONLINE, std::string(ANNOUNCE) + "c:z\x01", FILEOK}, named(OPENERROR, "z\\x01"),
                named(WHYCONTROLNAME, "c:z\\x01")},
        Failure{"ADirectoryThere", false, 5000, 0, "", {SENDERONLINE, std::string(ANNOUNCE) + "sub", FILEOK},
                named(OPENERROR, "sub"), "sub: Is a directory"}),
    [](const auto& p) { return std::string(p.param.name); });


// ---- Other stations and false ends ----

namespace stations {

// Where another node speaks up: each side in the middle of its transfer (a
// 1000-byte file), the receiving side waiting for "IPXWAITFORRESP", the
// sending side for "IPXSTROK".
std::vector<std::string> receiving(const std::vector<std::string>& between) {
  return std::vector<std::string>{SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], C[0]} + between +
         std::vector<std::string>{WAITFORRESP, C[1], WAITFORRESP, EOFMSG, sc::TIMEOUT, sc::TIMEOUT};
}
std::vector<std::string> sending(const std::vector<std::string>& between) {
  return std::vector<std::string>{RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV} + between +
         std::vector<std::string>{STROK, STRRECV, STROK, EOFOK};
}

// What a third node sends: its messages, with pauses between (of the sides'
// clock), as between below. ANSWERED: a message of the dialogue it sent just
// before, so that the one after is an answer to someone.
struct Heard {
  const char* name;
  std::vector<std::string> between;
  bool counts;  // the side stops on the last message
};
void PrintTo(const Heard& h, std::ostream* os) { *os << h.name; }

const std::string ANSWERED = std::string(ANNOUNCE) + "another.txt";
// pausems: before the first message, or (slow) between the two.
Heard answer(const char* name, const std::string& text, bool counts, int pausems = 0, bool slow = false) {
  std::vector<std::string> b;
  if (pausems && !slow) b.push_back(sc::pause(pausems));
  b.push_back(sc::stranger(ANSWERED));
  if (pausems && slow) b.push_back(sc::pause(pausems));
  b.push_back(sc::stranger(text));
  return Heard{name, b, counts};
}
// A station left behind: text after text, a second apart.
Heard repeating(const char* name, const std::vector<std::string>& texts, bool counts) {
  std::vector<std::string> b;
  for (const auto& t : texts) b = b + std::vector<std::string>{sc::pause(1000), sc::stranger(t)};
  return Heard{name, b, counts};
}

class OtherStation : public Sides, public ::testing::WithParamInterface<Heard> {};

// A side that hears a third node answer someone in the dialogue, or move on
// through it, stops at once: the last-message field says why and the screen
// phase ends (the text and the status are the failure tests' below). Anything
// else another node sends is dropped, and the transfer goes on to its end.
TEST_P(OtherStation, StopsTheSideOnlyOnADialogueUnderWay) {
  const Heard& h = GetParam();
  const std::string last = h.between.back().substr(1);
  const Trace stopped = {"heard:" + last, out(ANOTHERSTATION), "quit:0"};
  for (bool atsender : {false, true}) {
    SCOPED_TRACE(atsender ? "sending side" : "receiving side");
    sc::reset();
    make(NAME, data(1000));
    Ending e = atsender ? send(NAME, sending(h.between)) : run(recver, receiving(h.between));
    if (h.counts) {
      EXPECT_EQ(e, Ending::quit);
      ASSERT_GE(sc::state.trace.size(), 3u);
      EXPECT_EQ(Trace(sc::state.trace.end() - 3, sc::state.trace.end()), stopped);
    } else {
      EXPECT_EQ(e, Ending::returned);
      EXPECT_THAT(sc::state.trace, ::testing::Contains("heard:" + last));
      EXPECT_THAT(sc::state.trace, ::testing::Not(::testing::Contains(out(ANOTHERSTATION))));
    }
  }
}

const int AFTERGRACE_MS = static_cast<int>(ENDGRACE_NS / 1'000'000) + 200;

INSTANTIATE_TEST_SUITE_P(
    Texts, OtherStation,
    ::testing::Values(answer("FileOk", FILEOK, true), answer("StrReady", STRREADY, true),
                      answer("StrRecv", STRRECV, true), answer("WaitForResp", WAITFORRESP, true),
                      answer("StrError", STRERROR, true), answer("StrOk", STROK, true),
                      answer("Announcement", ANNOUNCEMENT, true),
                      answer("EmptyMessage", "", true), answer("ChunkMessage", C[1], true),
                      answer("DamagedChunkMessage", "!" + C[0], true),
                      // Stations looking for a peer, and what is not the dialogue.
                      answer("SenderDiscovery", SENDERONLINE, false),
                      answer("ReceiverDiscovery", RECVERONLINE, false),
                      answer("OtherText", "hello there", false),
                      answer("KeywordInOtherCase", "ipxstrok", false),
                      answer("KeywordWithMore", std::string(STROK) + " ", false),
                      // A pair finishing nearby, until a while after our first chunk.
                      answer("EndConfirmationSoonAfterTheFirstChunk", EOFOK, false),
                      answer("EndSoonAfterTheFirstChunk", EOFMSG, false),
                      answer("EndConfirmationLater", EOFOK, true, AFTERGRACE_MS),
                      answer("EndLater", EOFMSG, true, AFTERGRACE_MS),
                      // Stations left behind, repeating at their own pace.
                      answer("SlowNextMessage", STROK, false, 600, true),
                      repeating("OneMessageRepeated", {STRRECV, STRRECV, STRRECV, STRRECV}, false),
                      repeating("AFixedCycle", {STRRECV, STROK, STRRECV, STROK, STRRECV}, false),
                      repeating("StuckAtTheEnd", {EOFMSG, EOFMSG, EOFMSG, EOFMSG, EOFMSG, EOFMSG, EOFMSG},
                                false),
                      repeating("MovingOnSlowly", {ANSWERED, STRRECV, STROK, FILEOK}, true)),
    [](const auto& p) { return std::string(p.param.name); });

// What others said before discovery ended is no one's business, and once
// the receiving side's file is in place nothing they say changes it.
TEST_F(Sides, OtherStationsCountOnlyBetweenDiscoveryAndTheFileInPlace) {
  const std::string content = data(1000);
  EXPECT_EQ(run(recver, {sc::stranger(STROK), SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], C[0], WAITFORRESP,
                         C[1], WAITFORRESP, EOFMSG, EOFMSG, sc::stranger(STRRECV), sc::stranger(C[0]),
                         sc::TIMEOUT}),
            Ending::returned);
  EXPECT_EQ(sc::after(out(EOFRECEIVED)), (Trace{sent(EOFOK), got(EOFMSG), sent(EOFOK), TIMEDOUT}));
  EXPECT_EQ(received(), content);

  sc::reset();
  make(NAME, content);
  EXPECT_EQ(send(NAME, {sc::stranger(STROK), RECVERONLINE, ANNOUNCEMENT, STRREADY, STRRECV, STROK, STRRECV,
                        STROK, EOFOK}),
            Ending::returned);
}

// R10, the end: the sending side sends nothing after "IPXEOF" but its
// repeats, so any other message of the peer there means the end was false:
// the side stops at once, never answering it.
INSTANTIATE_TEST_SUITE_P(
    FalseEnd, ReceiverSteps,
    ::testing::Values(
        // The real sending side's next chunk after a false "IPXEOF" that
        // ended the acceptance.
        Row{"NextChunkAfterTheEnd",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, EOFMSG, C[1], WAITFORRESP},
             out(EOFRECEIVED),
             {sent(EOFOK), got(C[1]), out(FALSEEND), "quit:0"},
             Ending::quit},
        Row{"RequestForTheVerdictAfterRepeatsOfTheEnd",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, EOFMSG, EOFMSG, EOFMSG, WAITFORRESP},
             out(EOFRECEIVED),
             {sent(EOFOK), got(EOFMSG), sent(EOFOK), got(EOFMSG), sent(EOFOK), got(WAITFORRESP), out(FALSEEND),
              "quit:0"},
             Ending::quit},
        // A false end that met the side waiting for the first chunk.
        Row{"ChunkAfterAnEndBeforeAnyChunk",
             {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], EOFMSG, C[0]},
             out(EOFRECEIVED),
             {sent(EOFOK), got(C[0]), out(FALSEEND), "quit:0"},
             Ending::quit},
        // Anything else is one more pass of the end.
        Row{"AnyOtherMessageIsOneMorePass",
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, EOFMSG, STRRECV, sc::TIMEOUT},
             out(EOFRECEIVED),
             {sent(EOFOK), got(STRRECV), sent(EOFOK), TIMEDOUT},
             Ending::returned}),
    [](const auto& p) { return std::string(p.param.name); });

// R10, the end: the peer's node starts again (a DOS batch sending the next
// file, a sending side run in a loop, or the same machine now receiving):
// its first messages end the wait as silence would, and the file is complete.
TEST_F(Sides, ReceiverEndsOnThePeersRestart) {
  const std::string content = data(1000);
  const std::string restarts[] = {SENDERONLINE, RECVERONLINE, std::string(ANNOUNCE) + "next.bin", FILEOK};
  for (const auto& m : restarts) {
    SCOPED_TRACE(m);
    sc::reset();
    closetransferfile();
    packets = bytes = 0;
    EXPECT_EQ(run(recver, {SENDERONLINE, ANNOUNCEMENT, FILEOK, C[0], C[0], WAITFORRESP, C[1], WAITFORRESP,
                           EOFMSG, EOFMSG, m, sc::TIMEOUT}),
              Ending::returned);
    EXPECT_EQ(sc::after(out(EOFRECEIVED)), (Trace{sent(EOFOK), got(EOFMSG), sent(EOFOK), got(m)}));
    EXPECT_EQ(received(), content);
  }
}

// The texts of both stops, through the failure path: the terminal given
// back, the message, the reason on standard error, status 1. The
// receiving side that heard another station leaves an existing file of the
// name as it was and no temporary file; the one that met a false end has
// put the file in place already and names it as possibly incomplete.
struct Stop {
  const char* name;
  bool sending;
  std::vector<std::string> script;
  std::string out;
  std::string why;  // part of the reason
  std::string left;  // what the receiving side leaves under the name
};
void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }

class Stops : public Sides, public ::testing::WithParamInterface<Stop> {};

const std::string OLD = "old contents";
std::string sharedsocket(unsigned n) {
  char text[200];
  std::snprintf(text, sizeof text, SHAREDSOCKET, n);
  return text;
}

TEST_P(Stops, TextReasonAndFiles) {
  const Stop& s = GetParam();
  if (s.sending) {
    make(NAME, data(1000));
  } else {
    make(NAME, OLD);
  }
  sc::state.quitreturns = true;
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        if (s.sending) {
          send(NAME, s.script);
        } else {
          run(recver, s.script);
        }
        std::fputs("(the side went on)", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::StartsWith(s.out + "lanferry: "), ::testing::HasSubstr(s.why),
                       ::testing::EndsWith("\n")));
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{NAME});
  EXPECT_EQ(readfile(NAME), s.left);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Stops,
    ::testing::Values(
        Stop{"ReceiverHearsAnotherStation", false,
             stations::receiving({sc::stranger(STRRECV), sc::stranger(STROK)}),
             sharedsocket(5000), "node 7f:00:00:01:13:89 sent \"IPXSTROK\"", OLD},
        Stop{"SenderHearsAnotherStation", true,
             stations::sending({sc::stranger(STRRECV), sc::stranger(C[1])}),
             sharedsocket(5000), "node 7f:00:00:01:13:89 sent \"" + C[1].substr(0, 40) + "...\"",
             data(1000)},
        Stop{"FalseEnd", false,
             TOCHUNKS + std::vector<std::string>{C[0], WAITFORRESP, EOFMSG, C[1]},
             named(WENTONAFTEREND, NAME), "sent \"" + C[1].substr(0, 40) + "...\" after \"IPXEOF\"",
             data(1000).substr(0, 720)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace stations

}  // namespace
