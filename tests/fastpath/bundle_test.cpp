// Several files over one connection, read by the receiving side from a
// stream written here byte by byte: what a well-formed list makes beneath the
// receiving directory, and the hostile streams it refuses with their reasons
// (path tricks, a name repeated, a file where a directory was, lengths that
// lie, a list whose end does not match), whatever the names on disk are.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fastpath/bundle.h"
#include "files/tree.h"
#include "support/files.h"

namespace lanferry {
namespace {

namespace tcp = fastpath;
using testsupport::CurrentTempDir;
using testsupport::entries;
using testsupport::readfile;
using testsupport::writefile;

// Writes the low bytes of v, highest first, whatever the host's own order: put(s, 300, 2) appends
// 0x01 and then 0x2C. Bits above the given width are dropped, which the counts below rely on when
// a negative lie wraps.
void put(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

// The canonical form has a fixed byte order, so the sixteen bytes can go into a stream or be
// compared as they are on any host.
std::string digestof(const std::string& data) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(data.data(), data.size()));
  return std::string(reinterpret_cast<const char*>(c.digest), 16);
}

// A stream as a sending side writes it, with the means to make it lie.
struct Stream {
  std::string body;  // what follows the start
  // Only head() adds here. File data, frame lengths and file digests stay out of it, since each
  // file's data has a digest of its own.
  std::string list;  // every entry's bytes, for the list's digest
  uint32_t files = 0, dirs = 0;
  // Counts the data really written, even where an entry's size says something else.
  int64_t total = 0;
  // What the start says besides the truth.
  int fileslie = 0;
  int64_t byteslie = 0;
  bool bytesunknown = false;

  // The start is put together last, from the final counts, so startsays() may come before or after
  // the entries and end(). It takes 21 bytes: 5, then 4 for files, 4 for directories and 8 for
  // bytes.
  std::string bytes() const {
    std::string s = std::string("LFfb") + char(2);
    // A lie is a difference added modulo 2^32: two files with a lie of -1 give 1.
    put(s, files + static_cast<uint32_t>(fileslie), 4);
    put(s, dirs, 4);
    // All ones stands for a total not known beforehand, and then byteslie has no effect.
    put(s, bytesunknown ? ~uint64_t{0} : static_cast<uint64_t>(total + byteslie), 8);
    return s + body;
  }
  // Changes the start only; the counts in end() stay true. Each call sets all three lies anew.
  Stream& startsays(int morefiles, int morebytes, bool unknown = false) {
    fileslie = morefiles;
    byteslie = morebytes;
    bytesunknown = unknown;
    return *this;
  }

  // Returns the entry's head and also adds it to the list digest's input, so it has to be called
  // once per entry and in stream order. For a file named "x" the head is 1 + 2 + 1 + 4 + 8 + 4 + 8
  // = 28 bytes; a directory's lacks the last 8.
  std::string head(char kind, const std::string& path, uint32_t mode, int64_t size) {
    std::string e(1, kind);
    put(e, path.size(), 2);
    e += path;
    put(e, mode, 4);
    put(e, 1'600'000'000, 8);
    put(e, 123456789, 4);
    if (kind == 'F') put(e, static_cast<uint64_t>(size), 8);
    list += e;
    return e;
  }
  Stream& dir(const std::string& path, uint32_t mode = 0750) {
    body += head('D', path, mode, 0);
    ++dirs;
    return *this;
  }
  // size: what the entry says (-2: the data's length); digest: "" for the right one.
  Stream& file(const std::string& path, const std::string& data, int64_t size = -2,
               const std::string& digest = "") {
    body += head('F', path, 0640, size == -2 ? static_cast<int64_t>(data.size()) : size);
    // Each frame is its length and at most MAXFRAME bytes. Empty data makes no frame at all, only
    // the closing zero and the digest.
    for (size_t at = 0; at < data.size(); at += tcp::MAXFRAME) {
      std::string frame = data.substr(at, tcp::MAXFRAME);
      put(body, frame.size(), 4);
      body += frame;
    }
    // A length of zero ends the file's data, so the receiving side finds the end without trusting
    // the size in the head.
    put(body, 0, 4);
    body += digest.empty() ? digestof(data) : digest;
    ++files;
    total += static_cast<int64_t>(data.size());
    return *this;
  }
  // Takes the counts and the list as they stand now, so it belongs after the last entry. The lie
  // touches only the number of files.
  Stream& end(int lie = 0, bool wrongdigest = false) {
    body += 'E';
    put(body, files + static_cast<uint32_t>(lie), 4);
    put(body, dirs, 4);
    put(body, static_cast<uint64_t>(total), 8);
    std::string d = digestof(list);
    // Flipping one bit is certain to give a different digest of the right length.
    if (wrongdigest) d[0] = static_cast<char>(d[0] ^ 1);
    body += d;
    return *this;
  }
};

// The totals the last start gave.
tcp::listtotals started;

// Ties the receiving side to the tree on disk: a directory, the opening of a file, the end of a
// file with whether it came whole, and the start's totals, kept in started for a test to read.
const tcp::bundlesink sink{
    [](const tcp::entry& e) { return treedirectory(e.path, e.mode, e.mtime, e.mtimens); },
    [](const tcp::entry& e, const char** why) { return treefile(e.path, e.mode, e.mtime, e.mtimens, why); },
    [](bool whole) { treefiledone(whole); }, [](const tcp::listtotals& t) { started = t; }};

struct Received {
  tcp::outcome what;
  std::string why;
  // One value per file, none for directories: a list of three files and three directories gives
  // three.
  std::vector<bool> arrived;
};

// The receiving side on the stream, in the current directory, its files
// put in place as after a run.
Received receive(const std::string& stream) {
  int sv[2];
  // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns nothing.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Writing needs its own thread: a stream larger than the socket's buffer would block here before
  // anything had begun to read it.
  std::thread writer([&] {
    size_t at = 0;
    while (at < stream.size()) {
      // May take only part of the bytes, hence the loop. When the receiving side has already
      // closed, MSG_NOSIGNAL gives an error that ends the loop instead of a signal that would end
      // the test program.
      ssize_t n = send(sv[1], stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    // Gives the reader an end of stream. Without it a stream cut short would leave recvbundle
    // waiting, as this end is closed only after it returns.
    shutdown(sv[1], SHUT_WR);
  });
  Received r;
  EXPECT_TRUE(treebegin());
  const char* why = nullptr;
  std::string where;
  tcp::hooks none{};
  r.what = tcp::recvbundle(sv[0], sink, none, &why, &where).what;
  r.why = why ? why : "";
  std::string lastwhy;
  // Runs after a refusal too, which is how the whole files before it come to be in place.
  treecommit(r.arrived, &lastwhy);
  // The receiving side's reason comes first; the commit's is used only when there is no other.
  if (r.why.empty()) r.why = lastwhy;
  // Has to come before the join. After a refusal midway the writer can still be blocked in send on
  // a full buffer, and closing this end is what wakes it.
  close(sv[0]);
  writer.join();
  close(sv[1]);
  return r;
}

// Runs each test once per way of resolving paths. The setting outlives the test object, so
// TearDown puts it back.
class Bundle : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { treewalkonly(GetParam()); }
  void TearDown() override { treewalkonly(false); }
};

TEST_P(Bundle, AWellFormedListArrivesWithModesAndTimes) {
  CurrentTempDir here;
  ASSERT_EQ(mkdir("old", 0755), 0);
  writefile(here.path + "/old/kept", "kept");
  writefile(here.path + "/notes.md", "an older file");
  Stream s;
  s.dir("photos").file("photos/a.jpg", "jpeg bytes").dir("photos/sub").file("photos/sub/b", "")
      .file("notes.md", std::string(200000, 'n')).dir("old");
  s.end();
  // A pipe in the list: the start does not know the bytes.
  s.startsays(0, 0, true);
  // The end still carries the true total, 10 + 200000 + 0 = 200010 bytes, and must be accepted
  // beside a start that gave none.
  Received r = receive(s.bytes());
  EXPECT_EQ(r.what, tcp::outcome::exact) << r.why;
  EXPECT_EQ(r.arrived, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(readfile("photos/a.jpg"), "jpeg bytes");
  // Compared inside EXPECT_TRUE so that a failure doesn't print 200000 characters.
  EXPECT_TRUE(readfile("notes.md") == std::string(200000, 'n')) << "notes.md differs";
  EXPECT_EQ(entries("photos"), (std::vector<std::string>{"a.jpg", "sub"}));
  // An existing directory is merged into, an existing file replaced.
  EXPECT_EQ(entries("old"), (std::vector<std::string>{"kept"}));
  // The full listing also shows that no temporary name was left behind.
  EXPECT_EQ(entries(here.path), (std::vector<std::string>{"notes.md", "old", "photos"}));
  struct stat st;
  ASSERT_EQ(stat("photos/a.jpg", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_EQ(stat("photos/sub", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Making b inside sub changes sub's time, so this holds only if the directory's time is set
  // after its contents are in place.
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
}

// Nothing beneath the receiving directory's neighbour "outside" changes,
// nothing is left under a temporary name, and the files before the refusal
// are in place.
struct Hostile {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string stream;
  tcp::outcome what;
  // Empty where no reason is to be compared.
  const char* why;
  std::vector<std::string> inplace;  // the names beneath "in" afterwards
};

// Googletest finds this by the argument's type and shows the case's name rather than the raw bytes
// of the struct.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

std::vector<Hostile> hostile() {
  // The digest of "x", used for a file that holds "data": well-formed and sixteen bytes long, so
  // only the comparison can refuse it.
  const std::string digestofnothing = digestof("x");
  // CutShort: the start is 21 bytes and the whole of x is 28 + 4 + 4 + 4 + 16 = 56, so 86 bytes
  // end nine bytes into y's head. StartCountsPastAnInt gives 0x80000000 files, one more than a
  // 32-bit int holds; its lengths are spelled out because the text contains zero bytes.
  return {
      {"Absolute", Stream().file("/etc/owned", "x").end().bytes(), tcp::outcome::refused, tcp::WHYPATHABSOLUTE, {}},
      {"DotDot", Stream().file("../outside/owned", "x").end().bytes(), tcp::outcome::refused, tcp::WHYPATHDOTS, {}},
      {"DotDotInside", Stream().dir("a").file("a/../../outside/owned", "x").end().bytes(), tcp::outcome::refused,
       tcp::WHYPATHDOTS, {"a"}},
      {"Dot", Stream().file("./x", "x").end().bytes(), tcp::outcome::refused, tcp::WHYPATHDOTS, {}},
      {"EmptyPart", Stream().dir("a").file("a//x", "x").end().bytes(), tcp::outcome::refused, tcp::WHYPATHEMPTYPART,
       {"a"}},
      {"TrailingSlash", Stream().dir("a/").end().bytes(), tcp::outcome::refused, tcp::WHYPATHEMPTYPART, {}},
      {"ControlCharacters", Stream().file("a\x1b]0;x", "x").end().bytes(), tcp::outcome::refused,
       tcp::WHYPATHCONTROLS, {}},
      {"RepeatedName", Stream().file("x", "first").file("x", "second").end().bytes(), tcp::outcome::refused,
       tcp::WHYPATHREPEATED, {"x"}},
      {"FileWhereADirectoryWas", Stream().file("a", "file").file("a/b", "x").end().bytes(), tcp::outcome::refused,
       tcp::WHYPATHNOPARENT, {"a"}},
      {"DirectoryWhereAFileWas", Stream().file("a", "file").dir("a").end().bytes(), tcp::outcome::refused,
       tcp::WHYPATHREPEATED, {"a"}},
      {"NoDirectoryBefore", Stream().file("a/b", "x").end().bytes(), tcp::outcome::refused, tcp::WHYPATHNOPARENT, {}},
      {"SizeLongerThanTheData", Stream().file("x", "short", 10).end().bytes(), tcp::outcome::refused,
       tcp::WHYFILELENGTH, {}},
      {"DataLongerThanTheSize", Stream().file("y", "ok").file("x", "longer", 3).end().bytes(), tcp::outcome::refused,
       tcp::WHYFILELENGTH, {"y"}},
      {"WrongFileDigest", Stream().file("x", "data", -2, digestofnothing).end().bytes(), tcp::outcome::refused,
       tcp::WHYFILEDIGEST, {}},
      {"ListDigestDoesNotMatch", Stream().file("x", "data").end(0, true).bytes(), tcp::outcome::refused,
       tcp::WHYLISTDIGEST, {"x"}},
      {"EndCountsLie", Stream().file("x", "data").end(1).bytes(), tcp::outcome::refused, tcp::WHYLISTCOUNTS, {"x"}},
      {"EndAndStartDisagree", Stream().file("x", "data").startsays(1, 0).end().bytes(), tcp::outcome::refused,
       tcp::WHYSTARTCOUNTS, {"x"}},
      {"MoreFilesThanTheStartSaid", Stream().file("x", "data").file("y", "more").startsays(-1, 0).end().bytes(),
       tcp::outcome::refused, tcp::WHYSTARTCOUNTS, {"x"}},
      {"StartCountsOtherBytes", Stream().file("x", "data").startsays(0, -1).end().bytes(), tcp::outcome::refused,
       tcp::WHYSTARTCOUNTS, {"x"}},
      {"CutShort", Stream().file("x", "data").file("y", "more").bytes().substr(0, 86), tcp::outcome::shortstream, "",
       {"x"}},
      {"CutInTheStart", Stream().file("x", "data").end().bytes().substr(0, 12), tcp::outcome::shortstream, "", {}},
      {"NotABundle", std::string("LFfp\x02"), tcp::outcome::refused, tcp::WHYSTARTLAYOUT, {}},
      {"StartCountsPastAnInt", std::string("LFfb\x02\x80\0\0\0\0\0\0\0", 13) + std::string(8, '\0'),
       tcp::outcome::refused, tcp::WHYSTARTLAYOUT, {}},
      {"AnOlderStart", std::string("LFfb\x01") + "F", tcp::outcome::refused, tcp::WHYSTARTLAYOUT, {}},
      {"UnknownKind", Stream().bytes() + "Z", tcp::outcome::refused, tcp::WHYENTRYLAYOUT, {}},
  };
}

class Hostiles : public ::testing::TestWithParam<std::tuple<Hostile, bool>> {};

TEST_P(Hostiles, RefusedWithTheReasonAndNothingOutside) {
  const Hostile& h = std::get<0>(GetParam());
  treewalkonly(std::get<1>(GetParam()));
  CurrentTempDir top;
  ASSERT_EQ(mkdir("outside", 0755), 0);
  writefile(top.path + "/outside/kept", "kept");
  // "in" and "outside" are neighbours, so "../outside/owned" names a real place, and a path let
  // through would show up in the listings below.
  ASSERT_EQ(mkdir("in", 0755), 0);
  ASSERT_EQ(chdir("in"), 0);
  Received r = receive(h.stream);
  // This class has no TearDown, so the setting goes back here, ahead of the expectations.
  treewalkonly(false);
  EXPECT_EQ(r.what, h.what) << r.why;
  if (*h.why) {
    EXPECT_EQ(r.why, h.why);
  }
  EXPECT_EQ(entries(top.path + "/in"), h.inplace) << "nothing half-written, the whole files in place";
  EXPECT_EQ(entries(top.path + "/outside"), std::vector<std::string>{"kept"});
  EXPECT_EQ(entries(top.path), (std::vector<std::string>{"in", "outside"}));
  ASSERT_EQ(chdir(top.path.c_str()), 0);
}

// Combine pairs every stream with both ways of resolving, and the suffix keeps the two names
// apart.
INSTANTIATE_TEST_SUITE_P(Streams, Hostiles, ::testing::Combine(::testing::ValuesIn(hostile()), ::testing::Bool()),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "_Walk" : "_Openat2");
                         });

// Names on disk that lead out of the receiving directory: a symbolic link
// where the stream's directory goes is never followed, and one where its
// file goes is replaced, never written through.
TEST_P(Bundle, LinksOnDiskAreNeverFollowed) {
  CurrentTempDir top;
  ASSERT_EQ(mkdir("outside", 0755), 0);
  ASSERT_EQ(mkdir("in", 0755), 0);
  // A link's target is resolved from the directory holding the link, so this one leads to the
  // neighbour "outside"; the one in "in/d" needs one more step up.
  ASSERT_EQ(symlink("../outside", "in/a"), 0);
  // The target doesn't exist, so writing through the link would create it and the check on
  // "outside" would see it.
  ASSERT_EQ(symlink("../outside/target", "in/f"), 0);
  ASSERT_EQ(mkdir("in/d", 0755), 0);
  ASSERT_EQ(symlink("../../outside", "in/d/link"), 0);
  ASSERT_EQ(chdir("in"), 0);
  Received r = receive(Stream().dir("a").file("a/x", "x").end().bytes());
  EXPECT_EQ(r.what, tcp::outcome::refused);
  r = receive(Stream().file("f", "new").end().bytes());
  EXPECT_EQ(r.what, tcp::outcome::exact) << r.why;
  struct stat st;
  // lstat looks at the name itself, where stat would follow a link that was still there.
  ASSERT_EQ(lstat("f", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link replaced by the file";
  // Here "d" is a real directory that may be merged into, and the link waits one level further
  // down.
  r = receive(Stream().dir("d").dir("d/link").file("d/link/x", "x").end().bytes());
  EXPECT_EQ(r.what, tcp::outcome::refused);
  ASSERT_EQ(chdir(top.path.c_str()), 0);
  EXPECT_EQ(entries(top.path + "/outside"), std::vector<std::string>{});
  EXPECT_EQ(entries(top.path + "/in"), (std::vector<std::string>{"a", "d", "f"}));
  EXPECT_EQ(entries(top.path + "/in/d"), std::vector<std::string>{"link"});
}

// The sending side against the receiving side over one connection: each
// file's verdict comes back; a list the receiving side refuses midway (a
// name it cannot make) ends with the verdicts of the files before it, those
// files in place, and the rest not.
TEST_P(Bundle, TheSendingSideHearsEachFilesVerdict) {
  CurrentTempDir top;
  ASSERT_EQ(mkdir("s", 0755), 0);
  ASSERT_EQ(mkdir("r", 0755), 0);
  writefile(top.path + "/s/a", "first");
  writefile(top.path + "/s/b", std::string(300000, 'b'));
  // A control character is a valid name on this disk but one the receiving side refuses, which
  // makes the list fail at its third file.
  writefile(top.path + "/s/c\x01", "a name no receiving side makes");
  auto item = [&](const char* name) {
    tcp::bundleitem it;
    it.e.kind = tcp::ENTRYFILE;
    it.e.path = name;
    it.e.mode = 0644;
    struct stat st;
    EXPECT_EQ(stat((top.path + "/s/" + name).c_str(), &st), 0);
    it.e.size = st.st_size;
    it.e.mtime = st.st_mtim.tv_sec;
    return it;
  };
  std::vector<tcp::bundleitem> items = {item("a"), item("b"), item("c\x01")};
  std::vector<std::string> sources;
  for (auto& it : items) sources.push_back(top.path + "/s/" + it.e.path);
  // Done in a second loop because c_str() pointers taken while sources was still growing could be
  // left dangling when it reallocates.
  for (size_t i = 0; i < items.size(); ++i) items[i].source = sources[i].c_str();
  ASSERT_EQ(chdir("r"), 0);
  // First the two good files alone, then all three, over the files the first round left in place.
  for (size_t n : {size_t{2}, size_t{3}}) {
    SCOPED_TRACE(n);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    tcp::hooks none{};
    unsigned char verdicts[3] = {};
    size_t told = 0;
    tcp::result sent;
    // Sends the list and also takes in the reply, so it must run beside the receiving code. What
    // it writes to sent, verdicts and told is read only after the join.
    std::thread sender([&] { sent = tcp::sendbundle(sv[1], items.data(), n, none, nullptr, verdicts, told, nullptr); });
    ASSERT_TRUE(treebegin());
    const char* why = nullptr;
    tcp::result got = tcp::recvbundle(sv[0], sink, none, &why, nullptr);
    std::vector<bool> arrived;
    treecommit(arrived, nullptr);
    std::vector<unsigned char> reply;
    // Built from what the commit put in place, so the verdicts go out only after the files are
    // there.
    for (bool in : arrived) reply.push_back(in ? tcp::ACCEPTED : tcp::REFUSED);
    tcp::sendbundlereply(sv[0], got.what == tcp::outcome::exact, reply.data(), reply.size(), none);
    close(sv[0]);
    sender.join();
    close(sv[1]);
    if (n == 2) {
      EXPECT_EQ(got.what, tcp::outcome::exact) << (why ? why : "");
      EXPECT_EQ(sent.what, tcp::outcome::exact);
      EXPECT_EQ(told, 2u);
    } else {
      EXPECT_EQ(got.what, tcp::outcome::refused);
      EXPECT_STREQ(why, tcp::WHYPATHCONTROLS);
      EXPECT_EQ(sent.what, tcp::outcome::refused);
      // Two verdicts for three files: the missing third is how the sending side learns where the
      // list stopped.
      EXPECT_EQ(told, 2u) << "the files before the refusal told, the refused one not";
    }
    EXPECT_EQ(started.files, n) << "the start gives the run's totals";
    EXPECT_EQ(started.dirs, 0u);
    // 5 + 300000 bytes, and 30 more for the third file's text. The start comes ahead of the
    // entries, so its totals are known even when the list is refused later.
    EXPECT_EQ(started.bytes, n == 2 ? 300005 : 300005 + 30);
    EXPECT_EQ(verdicts[0], tcp::ACCEPTED);
    EXPECT_EQ(verdicts[1], tcp::ACCEPTED);
    // The third file's 30 bytes count as sent although the receiving side refused it.
    EXPECT_EQ(sent.bytes, n == 2 ? 300005 : 300005 + 30);
    EXPECT_EQ(readfile("a"), "first");
    EXPECT_TRUE(readfile("b") == std::string(300000, 'b'));
    EXPECT_EQ(entries("."), (std::vector<std::string>{"a", "b"}));
  }
  ASSERT_EQ(chdir(top.path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Resolving, Bundle, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Walk" : "Openat2"; });

}  // namespace
}  // namespace lanferry
