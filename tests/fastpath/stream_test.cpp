// The stream between two threads over loopback TCP: files of every size
// arrive exactly, from a regular file or a pipe; damage, cuts, resets and
// malformed input end in the right outcome on each side; the waits end on
// the caller's wake-up.
#include "fastpath/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fastpath_util.h"
#include "support/child.h"
#include "support/files.h"

namespace lanferry::fastpath {
namespace {

using testing::armwatchdog;
using testing::digestof;
using testing::readall;
using testing::Relay;
using testing::resetclose;
using testing::ring;
using testing::tcppair;
using testing::testhooks;
using testing::writeall;
using testsupport::randombytes;
using testsupport::sleepms;
using testsupport::TempDir;
using testsupport::writefile;

// What the receiving side saw: its three steps, the header and the file.
struct Received {
  result head, body, verdict;
  header h;
  std::string data;
};

// The receiving side on sock, as the program will run it: the header, the
// body into a temporary file (or into out), then the verdict, accepted only
// when the body was exact. The verdict is not sent when the connection has
// already failed. Closes sock.
Received receive(int sock, FILE* out = nullptr) {
  Received got;
  FILE* f = out ? out : tmpfile();
  got.head = recvheader(sock, got.h, testhooks());
  if (got.head.what == outcome::exact) {
    got.body = recvbody(sock, got.h, f, testhooks());
    // A body of any outcome gets an answer: accepted when it was exact, refused otherwise. A
    // failed header skips both steps, so body and verdict stay as constructed and the sender only
    // sees the socket close.
    got.verdict = sendverdict(sock, got.body.what == outcome::exact, testhooks());
    if (!out) {
      // The rewind flushes what stdio still buffers and moves the descriptor back to the start.
      // Without it, readall on the bare descriptor would miss the tail or begin at the end. A
      // caller's own out is not read back, so data stays empty then.
      std::rewind(f);
      got.data = readall(fileno(f));
    }
  }
  // A FILE passed in as out remains the caller's to close; only the temporary one is closed here.
  // The socket, by contrast, is closed on every path.
  if (!out) std::fclose(f);
  close(sock);
  return got;
}

std::future<Received> receiveinthread(int sock, FILE* out = nullptr) {
  // The receiver needs a thread of its own because sendstream waits for a verdict that receive
  // sends. The launch policy forces that thread; a deferred call would not start before get. The
  // future's destructor waits for the thread, so a test that leaves early still waits for it.
  return std::async(std::launch::async, [sock, out] { return receive(sock, out); });
}

// Where the sending side reads the file from.
enum class source { file, pipe };

// A pipe whose writer (a thread) writes data in pieces of varying size, with
// a pause of pausems between them, then closes; reader is the read end.
class Feeder {
 public:
  Feeder(const std::string& data, int pausems = 0) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    reader = fds[0];
    // The lambda copies data and the descriptor, so the writer does not depend on the caller's
    // string staying alive. The write end belongs to this thread from here on.
    writer_ = std::thread([data, pausems, w = fds[1]] {
      static const size_t pieces[] = {1, 700, 65536, 3, 100000, 4096, 65537};
      size_t at = 0;
      for (size_t i = 0; at < data.size(); ++i) {
        // The sizes are taken in turn and the last piece is cut to what is left. For 720 bytes the
        // pieces are 1, 700 and then min(65536, 19) = 19, so reads rarely line up with frame
        // boundaries.
        size_t n = std::min(pieces[i % std::size(pieces)], data.size() - at);
        if (!writeall(w, data.data() + at, n)) break;
        at += n;
        if (pausems) sleepms(pausems);
      }
      // Closing the write end is what gives the reader its end of file. With an unknown size the
      // sender has no other sign that the input is complete.
      close(w);
    });
  }
  ~Feeder() {
    close(reader);  // a writer still blocked gets EPIPE
    // The join must follow the close of the read end. In the other order, a writer stuck on a full
    // pipe that nobody reads would never finish, and the destructor would hang. Destroying a
    // thread that is still joinable would end the program.
    writer_.join();
  }
  int reader;

 private:
  std::thread writer_;
};

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests write to pipes or sockets whose other end is already gone. With the signal
    // ignored, such a write fails with EPIPE and can be checked; by default the signal would kill
    // the whole test program.
    signal(SIGPIPE, SIG_IGN);
    armwatchdog();
  }
  // The file's data sent from src; size announced (the data's own by
  // default). Returns the sending side's result, the receiving side's in
  // got.
  result transfer(const std::string& data, source src, int64_t announced, Received& got,
                  int pausems = 0) {
    int s, r;
    if (!tcppair(s, r)) {
      ADD_FAILURE() << "no connection on loopback";
      return {};
    }
    // The receiver has to be running before sendstream is called, since that call returns only
    // after the exchange, verdict included, or on a failure.
    auto receiving = receiveinthread(r);
    result sent;
    if (src == source::file) {
      writefile(dir.path + "/in", data);
      int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
      sent = sendstream(s, "the file.bin", announced, fd, testhooks());
      close(fd);
    } else {
      // The Feeder lives only in this block, so its read end is closed and its thread joined
      // before the socket is closed below.
      Feeder feed(data, pausems);
      sent = sendstream(s, "the file.bin", announced, feed.reader, testhooks());
    }
    // Closing comes before get: a receiver that is still reading then finds the end of the
    // connection at the latest here, instead of keeping get waiting.
    close(s);
    got = receiving.get();
    return sent;
  }
  TempDir dir{"fastpath"};
};

// ---- whole files ----

struct Exact {
  size_t size;
  source src;
  bool sizeknown;
};

// GoogleTest finds this overload by argument lookup and uses it to describe the parameter;
// otherwise a failure would show the struct as raw bytes.
void PrintTo(const Exact& c, std::ostream* o) {
  *o << c.size << " bytes from a " << (c.src == source::file ? "file" : "pipe")
     << (c.sizeknown ? ", size known" : ", size unknown");
}

class ExactTransfer : public Stream, public ::testing::WithParamInterface<Exact> {};

TEST_P(ExactTransfer, ArrivesWholeWithTheAnnouncedNameAndSize) {
  const Exact& c = GetParam();
  std::string data = randombytes(c.size, static_cast<unsigned>(c.size));
  Received got;
  result sent = transfer(data, c.src, c.sizeknown ? static_cast<int64_t>(c.size) : UNKNOWNSIZE, got);
  EXPECT_EQ(sent.what, outcome::exact);
  EXPECT_EQ(sent.bytes, static_cast<int64_t>(c.size));
  EXPECT_EQ(got.head.what, outcome::exact);
  EXPECT_STREQ(got.h.name, "the file.bin");
  EXPECT_EQ(got.h.size, c.sizeknown ? static_cast<int64_t>(c.size) : UNKNOWNSIZE);
  EXPECT_EQ(got.body.what, outcome::exact);
  EXPECT_EQ(got.body.bytes, static_cast<int64_t>(c.size));
  EXPECT_EQ(got.verdict.what, outcome::exact);
  // The comparison is made inside EXPECT_TRUE so that a failure prints two lengths. EXPECT_EQ
  // would try to print both strings, which can be megabytes of random bytes.
  EXPECT_TRUE(got.data == data) << "the file differs (" << got.data.size() << " bytes of " << c.size << ")";
}

// Sizes around a frame (65536) and around what one read takes (four frames),
// and one past two of the receiving side's starts of the disk's writes.
INSTANTIATE_TEST_SUITE_P(Sizes, ExactTransfer,
                         ::testing::Values(Exact{0, source::file, true}, Exact{1, source::file, true},
                                           Exact{720, source::file, true}, Exact{65535, source::file, true},
                                           Exact{65536, source::file, true}, Exact{65537, source::file, true},
                                           Exact{4 * 65536, source::file, true},
                                           Exact{4 * 65536 + 1, source::file, true},
                                           Exact{3 * 1024 * 1024 + 17, source::file, true},
                                           Exact{0, source::pipe, false}, Exact{1, source::pipe, false},
                                           Exact{720, source::pipe, false},
                                           Exact{3 * 1024 * 1024 + 17, source::pipe, false},
                                           Exact{720, source::pipe, true},
                                           Exact{3 * 1024 * 1024 + 17, source::pipe, true},
                                           Exact{9 * 1024 * 1024 + 3, source::file, true}));

// Bytes the sending side took from the file before (its look at the first
// byte) go first, count in the size and in the digest, and the rest follows
// from the descriptor.
TEST_F(Stream, BytesTakenBeforeGoFirstAndCountInTheSize) {
  struct Case {
    const char* what;
    size_t size, lead;
    source src;
    bool sizeknown;
  };
  const std::vector<Case> cases = {
      {"one byte of a pipe", 300000, 1, source::pipe, false},
      {"one byte of a one-byte pipe", 1, 1, source::pipe, false},
      {"a frame's worth of a file", 200000, MAXFRAME, source::file, true},
      {"more than the size", 5, 9, source::file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // When lead exceeds size, the data is made as long as lead. For size 5 and lead 9 that is 5 +
    // 4 = 9 bytes: lead takes all nine, rest is empty, and only the first five may arrive. For the
    // one-byte pipe rest is empty too, so the Feeder closes without writing.
    std::string data = randombytes(c.size + (c.lead > c.size ? c.lead - c.size : 0), 4);
    std::string lead = data.substr(0, c.lead), rest = data.substr(std::min(c.lead, data.size()));
    int s, r;
    ASSERT_TRUE(tcppair(s, r));
    auto receiving = receiveinthread(r);
    int64_t size = c.sizeknown ? static_cast<int64_t>(c.size) : UNKNOWNSIZE;
    result sent;
    // This points into lead without copying, so lead must outlive the sendstream call; it lives
    // until the end of the iteration.
    auto lb = reinterpret_cast<const unsigned char*>(lead.data());
    if (c.src == source::file) {
      writefile(dir.path + "/rest", rest);
      int fd = open((dir.path + "/rest").c_str(), O_RDONLY | O_CLOEXEC);
      sent = sendstream(s, "f", size, fd, testhooks(), lb, lead.size());
      close(fd);
    } else {
      Feeder feed(rest);
      sent = sendstream(s, "f", size, feed.reader, testhooks(), lb, lead.size());
    }
    close(s);
    Received got = receiving.get();
    std::string expected = data.substr(0, c.size);
    EXPECT_EQ(sent.what, outcome::exact);
    EXPECT_EQ(sent.bytes, static_cast<int64_t>(c.size));
    EXPECT_EQ(got.body.what, outcome::exact);
    EXPECT_TRUE(got.data == expected) << got.data.size() << " bytes of " << expected.size();
  }
}

TEST_F(Stream, AFileLongerThanAnnouncedIsSentAsFarAsAnnounced) {
  // Surplus input is no error: the sender stops at 200000 of the 300000 bytes, and the receiver
  // finds the frames, the total and the digest in agreement with the header.
  std::string data = randombytes(300000, 1);
  Received got;
  result sent = transfer(data, source::file, 200000, got);
  EXPECT_EQ(sent.what, outcome::exact);
  EXPECT_EQ(sent.bytes, 200000);
  EXPECT_EQ(got.body.what, outcome::exact);
  EXPECT_TRUE(got.data == data.substr(0, 200000));
}

TEST_F(Stream, AnInputShorterThanAnnouncedIsRefusedOnBothSides) {
  for (source src : {source::file, source::pipe}) {
    std::string data = randombytes(100000, 2);
    Received got;
    // The announced size is one byte more than the input holds, the smallest possible shortage.
    // The sender notices it at the end of the input and the receiver at the end of the stream, and
    // both report the 100000 bytes that did pass.
    result sent = transfer(data, src, 100001, got);
    EXPECT_EQ(sent.what, outcome::shortstream);
    EXPECT_EQ(sent.bytes, 100000);
    EXPECT_EQ(got.body.what, outcome::shortstream);
    EXPECT_EQ(got.body.bytes, 100000);
    EXPECT_EQ(got.verdict.what, outcome::exact);  // the refusal was sent
  }
}

TEST_F(Stream, ProgressRisesTowardsTheTotalWhileAPipeTrickles) {
  // Being static, the vector can be used by a lambda that captures nothing. It also outlives one
  // run of the test, which is why it is cleared before use when the test is repeated in one
  // process.
  static std::vector<int64_t> told;
  told.clear();
  hooks h = testhooks();
  h.progress = [](int64_t bytes) { told.push_back(bytes); };
  std::string data = randombytes(400000, 3);
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  auto receiving = receiveinthread(r);
  {
    // The 400000 bytes go out in twelve pieces: one full round of seven is 235873 bytes, then 1,
    // 700, 65536, 3 and the remaining 97887. A pause of 60 follows each, which leaves time for
    // more than one progress report.
    Feeder feed(data, 60);
    result sent = sendstream(s, "f", UNKNOWNSIZE, feed.reader, h);
    EXPECT_EQ(sent.what, outcome::exact);
  }
  close(s);
  EXPECT_TRUE(receiving.get().data == data);
  ASSERT_GE(told.size(), 2u);
  for (size_t i = 0; i < told.size(); ++i) {
    // The comparison is strict and starts from 0, so a report of zero bytes or a repeated value
    // fails. The last report need not equal the total; it just may not exceed it.
    EXPECT_GT(told[i], i ? told[i - 1] : 0);
    EXPECT_LE(told[i], static_cast<int64_t>(data.size()));
  }
}

// ---- damage and cuts on the way: a relay between the two sides ----

struct Damage {
  const char* what;
  // Rows use -1 for no flip or no cut. The offsets count bytes of the sender's stream, so they
  // depend on the header's length and thus on the name that the test sends.
  int64_t flipat, cutat;  // from the first byte of the header
  bool reset;
  outcome receiving;      // the receiving side's header or body step
  outcome sending;
};

void PrintTo(const Damage& c, std::ostream* o) { *o << c.what; }

class DamagedStream : public Stream, public ::testing::WithParamInterface<Damage> {};

// The header of "the file.bin" is 15 + 12 bytes; the file of 200000 bytes
// then goes as frames of 65536, 65536, 65536 and 3392 bytes (each after its
// 4-byte length), the empty frame and the trailer (8 bytes of total, then
// 16 of digest).
constexpr int64_t HEAD = 27;
constexpr int64_t FILESIZE = 200000;
// In numbers, ENDAT is 27 + 16 + 200000 = 200043 and STREAMLEN is 200043 + 4 + 24 = 200071. The
// last digest byte is therefore at 200070, and a change to the test's name or file size shifts
// every later offset.
constexpr int64_t ENDAT = HEAD + 4 * 4 + FILESIZE;  // the empty frame
constexpr int64_t STREAMLEN = ENDAT + 4 + 24;

TEST_P(DamagedStream, EndsWithTheRightOutcomeOnEachSide) {
  const Damage& c = GetParam();
  std::string data = randombytes(FILESIZE, 4);
  writefile(dir.path + "/in", data);
  int s, in, out, r;
  ASSERT_TRUE(tcppair(s, in));
  ASSERT_TRUE(tcppair(out, r));
  // The relay joins two separate connections, s to in and out to r. The verdict has to travel back
  // through it as well, which is how the sender can see a refusal in the rows that damage the
  // body.
  Relay relay(in, out, c.flipat, c.cutat, c.reset);
  auto receiving = receiveinthread(r);
  int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  result sent = sendstream(s, "the file.bin", FILESIZE, fd, testhooks());
  close(fd);
  close(s);
  Received got = receiving.get();
  // After a failed header the body step never ran and its result means nothing, so the header's
  // outcome is the one to compare.
  outcome seen = got.head.what != outcome::exact ? got.head.what : got.body.what;
  EXPECT_EQ(seen, c.receiving);
  EXPECT_EQ(sent.what, c.sending);
}

// A damaged header makes receive close without a verdict, so the sender ends as broken; a damaged
// body is answered with a refusal. The size occupies offsets 6 to 13, highest byte first: made
// smaller, the frames run past it and are malformed; made larger, they fall short of it. The byte
// in the third frame is at 27 + 2 * 65540 + 4 + 1234 = 132345, where 65540 is a full frame with
// its length.
INSTANTIATE_TEST_SUITE_P(
    Relay, DamagedStream,
    ::testing::Values(
        Damage{"nothing", -1, -1, false, outcome::exact, outcome::exact},
        Damage{"magic", 0, -1, false, outcome::malformed, outcome::broken},
        Damage{"version", 4, -1, false, outcome::malformed, outcome::broken},
        Damage{"flags", 5, -1, false, outcome::malformed, outcome::broken},
        Damage{"size made smaller", 13, -1, false, outcome::malformed, outcome::refused},
        Damage{"size made larger", 6, -1, false, outcome::shortstream, outcome::refused},
        Damage{"frame length", HEAD + 1, -1, false, outcome::malformed, outcome::refused},
        Damage{"first byte of the file", HEAD + 4, -1, false, outcome::wrongdigest, outcome::refused},
        Damage{"a byte in the third frame", HEAD + 2 * 65540 + 4 + 1234, -1, false, outcome::wrongdigest,
               outcome::refused},
        Damage{"last byte of the file", ENDAT - 1, -1, false, outcome::wrongdigest, outcome::refused},
        Damage{"the end's length", ENDAT + 3, -1, false, outcome::malformed, outcome::refused},
        Damage{"the trailer's total", ENDAT + 4 + 7, -1, false, outcome::malformed, outcome::refused},
        Damage{"the digest", STREAMLEN - 1, -1, false, outcome::wrongdigest, outcome::refused},
        Damage{"cut in the header", -1, 10, false, outcome::shortstream, outcome::broken},
        Damage{"cut in a frame", -1, HEAD + 100000, false, outcome::shortstream, outcome::broken},
        Damage{"reset in a frame", -1, HEAD + 100000, true, outcome::shortstream, outcome::broken},
        Damage{"cut before the end", -1, ENDAT, false, outcome::shortstream, outcome::broken},
        Damage{"cut in the digest", -1, STREAMLEN - 1, false, outcome::shortstream, outcome::broken}),
    [](const ::testing::TestParamInfo<Damage>& i) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, and names
      // must be unique within the suite. Rows must therefore still differ once spaces and
      // punctuation are dropped; "the digest" becomes "thedigest".
      std::string n;
      for (const char* p = i.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
      return n;
    });

// ---- streams written by hand, read by the receiving side ----

std::string be(uint64_t v, int bytes) {
  // The bytes are filled from the last to the first, giving the highest byte first: be(65537, 4)
  // is 00 01 00 01. Bits that do not fit are dropped, and be(0, 12) serves as an empty frame
  // followed by a total of zero.
  std::string s(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(v);
  return s;
}

std::string headerbytes(unsigned char version, unsigned char flags, uint64_t size, const std::string& name) {
  // Nothing is checked here, so that invalid headers can be built too. The fixed part is 4 + 1 + 1
  // + 8 + 1 = 15 bytes; the name's length takes one byte, so a name over 255 bytes would get a
  // wrong length.
  return std::string("LFfp") + static_cast<char>(version) + static_cast<char>(flags) + be(size, 8) +
         static_cast<char>(name.size()) + name;
}

struct Written {
  const char* what;
  std::string bytes;
  outcome header;
  outcome body;  // when the header is exact
};

void PrintTo(const Written& c, std::ostream* o) { *o << c.what; }

class WrittenStream : public Stream, public ::testing::WithParamInterface<Written> {};

TEST_P(WrittenStream, IsReadAsItsLayoutSays) {
  const Written& c = GetParam();
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  // The whole stream is written before anything reads it, in the same thread. That works because
  // each row is small enough for the socket buffers; a very large row would block here.
  ASSERT_TRUE(writeall(s, c.bytes.data(), c.bytes.size()));
  // Only the sending direction is ended, so a row that is cut short meets the end of the stream
  // instead of waiting for more bytes.
  shutdown(s, SHUT_WR);
  header h;
  result head = recvheader(r, h, testhooks());
  EXPECT_EQ(head.what, c.header);
  if (head.what == outcome::exact) {
    FILE* f = tmpfile();
    EXPECT_EQ(recvbody(r, h, f, testhooks()).what, c.body);
    std::fclose(f);
  }
  close(s);
  close(r);
}

const std::string five = "12345";
const std::string known5 = headerbytes(1, 0, 5, "n");
const std::string unknown = headerbytes(1, 1, 0, "n");
// This uses five, so it must stay below it: constants in one file are initialized in order. It is
// 4 + 8 + 16 = 28 bytes long, and its first 20 hold the empty frame, the total and half of the
// digest.
const std::string end5 = be(0, 4) + be(5, 8) + digestof(five);

// The row with a frame over 65536 sends the length and no data, so it passes only if the length is
// judged before its bytes are awaited. Its size is unknown, which leaves the frame limit as the
// only reason to reject it. Where 6 bytes are announced and 5 come with a matching total, the
// stream is short, not malformed.
INSTANTIATE_TEST_SUITE_P(
    Layout, WrittenStream,
    ::testing::Values(
        Written{"right", known5 + be(5, 4) + five + end5, outcome::exact, outcome::exact},
        Written{"right in two frames", known5 + be(2, 4) + "12" + be(3, 4) + "345" + end5, outcome::exact,
                outcome::exact},
        Written{"unknown size", unknown + be(5, 4) + five + end5, outcome::exact, outcome::exact},
        Written{"longest name", headerbytes(1, 0, 0, std::string(249, 'x')) + be(0, 12) + digestof(""),
                outcome::exact, outcome::exact},
        Written{"version 0", headerbytes(0, 0, 5, "n"), outcome::malformed, outcome::exact},
        Written{"version 2", headerbytes(2, 0, 5, "n"), outcome::malformed, outcome::exact},
        Written{"other magic", "LFfq" + known5.substr(4), outcome::malformed, outcome::exact},
        Written{"unknown flag", headerbytes(1, 2, 5, "n"), outcome::malformed, outcome::exact},
        Written{"unknown size with a size", headerbytes(1, 1, 5, "n"), outcome::malformed, outcome::exact},
        Written{"size past 63 bits", headerbytes(1, 0, uint64_t{1} << 63, "n"), outcome::malformed,
                outcome::exact},
        Written{"empty name", headerbytes(1, 0, 5, ""), outcome::malformed, outcome::exact},
        Written{"name of 250", headerbytes(1, 0, 5, std::string(250, 'x')), outcome::malformed,
                outcome::exact},
        Written{"NUL in the name", headerbytes(1, 0, 5, std::string("a\0b", 3)), outcome::malformed,
                outcome::exact},
        Written{"header cut", known5.substr(0, 14), outcome::shortstream, outcome::exact},
        Written{"name cut", headerbytes(1, 0, 5, "name").substr(0, 17), outcome::shortstream, outcome::exact},
        Written{"frame over 65536", unknown + be(65537, 4), outcome::exact, outcome::malformed},
        Written{"frame past the size", known5 + be(3, 4) + "123" + be(3, 4) + "456", outcome::exact,
                outcome::malformed},
        Written{"total not the frames'", known5 + be(5, 4) + five + be(0, 4) + be(4, 8) + digestof(five),
                outcome::exact, outcome::malformed},
        Written{"byte after the trailer", known5 + be(5, 4) + five + end5 + "x", outcome::exact,
                outcome::malformed},
        Written{"fewer bytes than the size",
                headerbytes(1, 0, 6, "n") + be(5, 4) + five + end5, outcome::exact, outcome::shortstream},
        Written{"digest of other bytes", known5 + be(5, 4) + "12346" + end5, outcome::exact,
                outcome::wrongdigest},
        Written{"end in a frame", known5 + be(5, 4) + "123", outcome::exact, outcome::shortstream},
        Written{"end before the trailer", known5 + be(5, 4) + five + be(0, 4), outcome::exact,
                outcome::shortstream},
        Written{"end in the trailer", known5 + be(5, 4) + five + end5.substr(0, 20), outcome::exact,
                outcome::shortstream}),
    [](const ::testing::TestParamInfo<Written>& i) {
      std::string n;
      for (const char* p = i.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
      return n;
    });

// A byte after the trailer is refused however late it comes, not only in
// the read that brought the trailer: the file is taken only with the
// stream's end right after the trailer.
TEST_F(Stream, AByteAfterTheTrailerInALaterReadIsMalformed) {
  for (bool late : {false, true}) {
    int s, r;
    ASSERT_TRUE(tcppair(s, r));
    std::string stream = known5 + be(5, 4) + five + end5;
    ASSERT_TRUE(writeall(s, stream.data(), stream.size()));
    std::thread after([s, late] {
      sleepms(100);
      if (late) writeall(s, "x", 1);
      shutdown(s, SHUT_WR);
    });
    header h;
    ASSERT_EQ(recvheader(r, h, testhooks()).what, outcome::exact);
    FILE* f = tmpfile();
    result body = recvbody(r, h, f, testhooks());
    after.join();
    EXPECT_EQ(body.what, late ? outcome::malformed : outcome::exact) << late;
    EXPECT_EQ(body.bytes, 5);
    std::fclose(f);
    close(s);
    close(r);
  }
}

TEST_F(Stream, AResetWhileReadingIsAShortStreamWithItsError) {
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  // The frame promises five bytes and brings two, so recvbody has to wait for the other three when
  // the reset comes, and reports the two it got.
  std::string start = known5 + be(5, 4) + "12";
  ASSERT_TRUE(writeall(s, start.data(), start.size()));
  header h;
  ASSERT_EQ(recvheader(r, h, testhooks()).what, outcome::exact);
  std::thread later([s] {
    // The pause gives recvbody time to take the two bytes first; a reset that came earlier could
    // discard them unread and change the expected count.
    sleepms(50);
    resetclose(s);
  });
  FILE* f = tmpfile();
  result body = recvbody(r, h, f, testhooks());
  later.join();
  EXPECT_EQ(body.what, outcome::shortstream);
  EXPECT_EQ(body.error, ECONNRESET);
  EXPECT_EQ(body.bytes, 2);
  std::fclose(f);
  close(r);
}

// ---- the verdict, as the sending side hears it ----

// The receiving side here is the test: it reads what comes (all of it, or
// the header only) and answers with bytes of its choice, or ends.
struct Answer {
  const char* what;
  std::string reply;  // sent after the whole stream; empty: none
  bool reset;         // after the reply (or instead of it)
  outcome sending;
};

void PrintTo(const Answer& c, std::ostream* o) { *o << c.what; }

class Verdict : public Stream, public ::testing::WithParamInterface<Answer> {};

TEST_P(Verdict, IsWhatTheSendingSideReturns) {
  const Answer& c = GetParam();
  std::string data = randombytes(1000, 5);
  writefile(dir.path + "/in", data);
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  std::thread peer([&] {
    // For the name "f" the header is 27 - 12 + 1 = 16 bytes, so the stream is 16 + 4 + 1000 + 4 +
    // 24 = 1048 bytes. Reading all of it matters for the row that just ends: Linux turns a close
    // with unread bytes into a reset.
    size_t want = static_cast<size_t>(HEAD - 12 + 1 + 4 + 1000 + 4 + 24);  // name "f"
    EXPECT_EQ(readall(r, want).size(), want);
    if (!c.reply.empty()) writeall(r, c.reply.data(), c.reply.size());
    if (c.reset)
      resetclose(r);
    else
      close(r);
  });
  int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  result sent = sendstream(s, "f", 1000, fd, testhooks());
  close(fd);
  peer.join();
  close(s);
  EXPECT_EQ(sent.what, c.sending);
  // The count is of file bytes sent, so it is 1000 even when the answer is a refusal or never
  // comes.
  EXPECT_EQ(sent.bytes, 1000);
}

// The zero byte is given as std::string(1, '\0') because a literal "\0" would convert to an empty
// string, which here means that no reply is sent.
INSTANTIATE_TEST_SUITE_P(Answers, Verdict,
                         ::testing::Values(Answer{"accepted", "\x06", false, outcome::exact},
                                           Answer{"refused", "\x15", false, outcome::refused},
                                           Answer{"another byte", std::string(1, '\0'), false, outcome::malformed},
                                           Answer{"an end", "", false, outcome::broken},
                                           Answer{"a reset", "", true, outcome::broken}),
                         [](const ::testing::TestParamInfo<Answer>& i) {
                           std::string n;
                           for (const char* p = i.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

// A receiving side that cannot go on (its disk is full) refuses at once and
// stops reading: the sending side, blocked on a full connection or waiting
// for its input, hears the refusal instead of hanging.
TEST_F(Stream, ARefusalWhileSendingEndsTheSendingSide) {
  for (source src : {source::file, source::pipe}) {
    // The file of 32 MiB is meant to be far more than the connection can buffer, so the sender
    // blocks once the peer stops reading. The pipe's 1000 bytes all fit, and there the sender is
    // left waiting for input.
    std::string data = randombytes(src == source::file ? 32 << 20 : 1000, 6);
    int s, r;
    ASSERT_TRUE(tcppair(s, r));
    std::thread peer([&] {
      header h;
      EXPECT_EQ(recvheader(r, h, testhooks()).what, outcome::exact);
      unsigned char no = REFUSED;
      // The peer leaves the socket open after its refusal. Closing it with the sender's bytes
      // still unread would reset the connection and could destroy the answer before it is heard.
      writeall(r, &no, 1);
    });
    result sent;
    if (src == source::file) {
      writefile(dir.path + "/in", data);
      int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
      sent = sendstream(s, "f", static_cast<int64_t>(data.size()), fd, testhooks());
      close(fd);
    } else {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      // This returns although nobody reads yet, because 1000 bytes fit in the pipe's buffer.
      // Holding the write end open keeps the sender from seeing an end of file.
      writeall(fds[1], data.data(), data.size());  // and nothing more: the pipe stays open
      sent = sendstream(s, "f", UNKNOWNSIZE, fds[0], testhooks());
      close(fds[0]);
      close(fds[1]);
    }
    peer.join();
    close(s);
    close(r);
    EXPECT_EQ(sent.what, outcome::refused);
    if (src == source::file) {
      // Only the file case can demand a shorter count; from the pipe all 1000 bytes may have gone
      // out before the refusal was read.
      EXPECT_LT(sent.bytes, static_cast<int64_t>(data.size()));
    }
  }
}

TEST_F(Stream, AResetWhileSendingIsBrokenWithItsError) {
  std::string data = randombytes(32 << 20, 7);
  writefile(dir.path + "/in", data);
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  std::thread peer([&] {
    header h;
    EXPECT_EQ(recvheader(r, h, testhooks()).what, outcome::exact);
    sleepms(50);
    resetclose(r);
  });
  int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  result sent = sendstream(s, "f", static_cast<int64_t>(data.size()), fd, testhooks());
  close(fd);
  peer.join();
  close(s);
  EXPECT_EQ(sent.what, outcome::broken);
  // Which error appears depends on timing: the first call to meet the reset reports ECONNRESET,
  // while a write after that gives EPIPE.
  EXPECT_TRUE(sent.error == ECONNRESET || sent.error == EPIPE) << std::strerror(sent.error);
}

// ---- the files on either end ----

TEST_F(Stream, AnInputThatCannotBeReadIsAReadError) {
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  // A directory can be opened for reading, but read on it fails with EISDIR, which gives a
  // dependable read error without special hardware or permissions.
  int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Header and body are sent by separate calls because no receiver runs here to give the verdict
  // that sendstream would wait for.
  ASSERT_EQ(sendheader(s, "f", UNKNOWNSIZE, testhooks()).what, outcome::exact);
  result body = sendbody(s, fd, UNKNOWNSIZE, testhooks());
  EXPECT_EQ(body.what, outcome::readerror);
  EXPECT_EQ(body.error, EISDIR);
  close(fd);
  close(s);
  close(r);
}

TEST_F(Stream, AFullDiskIsAWriteErrorAndARefusal) {
  // Every write to this device fails with ENOSPC. Because stdio buffers, the error appears only
  // when a buffer is flushed, and the receiver must still report it as a write error.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::string data = randombytes(1 << 20, 8);
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  auto receiving = receiveinthread(r, full);
  writefile(dir.path + "/in", data);
  int fd = open((dir.path + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  result sent = sendstream(s, "f", static_cast<int64_t>(data.size()), fd, testhooks());
  close(fd);
  close(s);
  Received got = receiving.get();
  // The receiver's thread uses this stream until get returns, so it must not be closed earlier.
  std::fclose(full);
  EXPECT_EQ(got.body.what, outcome::writeerror);
  EXPECT_EQ(got.body.error, ENOSPC);
  EXPECT_EQ(sent.what, outcome::refused);
}

TEST_F(Stream, AHeaderOutOfRangeIsNotSent) {
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  const std::string n250(250, 'x');
  // The rows are an empty name, one of 250 bytes, a negative size other than UNKNOWNSIZE, and a
  // null name. All four go to the same socket, so a single byte from any of them would show in the
  // count below.
  for (auto [name, size] : std::vector<std::pair<const char*, int64_t>>{
           {"", 1}, {n250.c_str(), 1}, {"f", -2}, {nullptr, 1}})
    EXPECT_EQ(sendheader(s, name, size, testhooks()).what, outcome::malformed);
  // Skipping the first character leaves 249, the longest name allowed, so this call marks the
  // limit from the accepted side.
  EXPECT_EQ(sendheader(s, n250.c_str() + 1, 0, testhooks()).what, outcome::exact);
  shutdown(s, SHUT_WR);
  EXPECT_EQ(readall(r).size(), HEADERFIXED + 249) << "only the last header went out";
  close(s);
  close(r);
}

// ---- the caller's wake-ups ----

// Every blocked wait ends when the caller's wake-up says so; a wake-up that
// says go on (a key that is not Esc) does not disturb the stream.
TEST_F(Stream, EveryWaitEndsOnTheWakeUp) {
  struct Case {
    const char* what;
    std::function<result(int s, int r)> wait;
  };
  std::string big = randombytes(32 << 20, 9);
  writefile(dir.path + "/big", big);
  const std::vector<Case> cases = {
      {"the header", [](int, int r) { header h; return recvheader(r, h, testhooks()); }},
      {"a frame",
       [](int s, int r) {
         header h;
         // The header announces five bytes and nothing follows, so recvbody blocks at the very
         // first frame length.
         writeall(s, known5.data(), known5.size());
         EXPECT_EQ(recvheader(r, h, testhooks()).what, outcome::exact);
         FILE* f = tmpfile();
         result got = recvbody(r, h, f, testhooks());
         std::fclose(f);
         return got;
       }},
      {"the verdict", [](int s, int) { return waitverdict(s, testhooks()); }},
      {"a full connection",
       [this](int s, int) {
         // Nothing reads r in this case, so sending 32 MiB fills the socket buffers and the wait
         // is for room to write.
         int fd = open((dir.path + "/big").c_str(), O_RDONLY | O_CLOEXEC);
         result got = sendbody(s, fd, 32 << 20, testhooks());
         close(fd);
         return got;
       }},
      {"a silent pipe",
       [](int s, int) {
         // The write end is kept open and unused until sendbody returns; closing it sooner would
         // end the input and with it the wait.
         int fds[2];
         EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
         result got = sendbody(s, fds[0], UNKNOWNSIZE, testhooks());
         close(fds[0]);
         close(fds[1]);
         return got;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    armwatchdog();
    int s, r;
    ASSERT_TRUE(tcppair(s, r));
    std::thread ringer([] {
      sleepms(30);
      ring();  // go on
      sleepms(30);
      // The flag must be changed before the second ring. Rung first, the waiting side could still
      // read the old value, go on, and then have nothing left to wake it.
      testing::keepgoing = false;
      ring();  // stop
    });
    result got = c.wait(s, r);
    ringer.join();
    EXPECT_EQ(got.what, outcome::aborted);
    // Two wakes mean that the first ring was noticed and did not end the wait, and that the second
    // did.
    EXPECT_EQ(testing::wakes, 2);
    close(s);
    close(r);
  }
}

// A wait that nothing wakes still calls onwake every lookns, and ends when
// it says so; without lookns it is not called at all.
int looks = 0;
// It offers no descriptors to wait on, so in this test a wait can end only through the connection
// or the timed look.
int fds(int*, int) { return 0; }
// It answers true, true and then false, so the wait must end at exactly the third look. The
// counter is a global because a plain function has nowhere else to keep it.
bool lookonly() { return ++looks < 3; }

TEST_F(Stream, AWaitLooksAtTheCallerEveryLookTime) {
  int s, r;
  ASSERT_TRUE(tcppair(s, r));
  hooks h{fds, lookonly, nullptr, 5'000'000};
  looks = 0;
  header got;
  EXPECT_EQ(recvheader(r, got, h).what, outcome::aborted);
  EXPECT_EQ(looks, 3);
  // Without it, only the data wakes the wait: the header comes.
  h.lookns = 0;
  looks = 0;
  std::thread later([s] {
    // The header is held back so that recvheader really has to wait; a look during that time would
    // raise the counter, which must stay at 0.
    sleepms(30);
    EXPECT_EQ(sendheader(s, "f", 1, testhooks()).what, outcome::exact);
  });
  EXPECT_EQ(recvheader(r, got, h).what, outcome::exact);
  later.join();
  EXPECT_EQ(looks, 0);
  close(s);
  close(r);
}

}  // namespace
}  // namespace lanferry::fastpath
