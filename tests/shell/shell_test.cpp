// What the shell tells a person besides the run itself, as text: numbers in
// groups, rates, the summary line, the reason of every failure, the title and
// the progress row.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "display/progress.h"
#include "shell/command.h"
#include "shell/texts.h"
#include "words/words.h"
#include "support/text.h"

namespace lanferry {
namespace {

// What a writer of FILE* writes.
template <typename Write>
std::string written(Write write) {
  // open_memstream allocates the buffer and grows it as the stream is written; text and length are
  // its outputs, and the buffer belongs to the caller, who has to free it.
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  write(f);
  // The close has to come before the string is built: text and length are only settled by a flush
  // or a close of the stream.
  std::fclose(f);
  // Built from the length, not up to the first zero byte, so a stray zero in the output would show
  // in a comparison instead of ending the text early.
  std::string s(text, length);
  std::free(text);
  return s;
}

// Groups are counted from the right and the minus sign belongs to none of them: -1234 gives "-1
// 234". The last value needs more than 32 bits.
TEST(Numbers, DigitsInGroupsOfThree) {
  const struct {
    int64_t n;
    const char* text;
  } cases[] = {{0, "0"},           {7, "7"},
               {999, "999"},       {1000, "1 000"},
               {12345, "12 345"},  {12345678, "12 345 678"},
               {-1234, "-1 234"},  {1234567890123, "1 234 567 890 123"}};
  for (const auto& c : cases) {
    char out[32];
    EXPECT_STREQ(groupdigits(c.n, out, sizeof out), c.text);
  }
  // Room for three characters and the terminator, so "12 345" is cut after its space and the space
  // stays.
  char tiny[4];
  EXPECT_STREQ(groupdigits(12345, tiny, sizeof tiny), "12 ") << "cut to fit, never past the end";
}

// The unit is chosen after rounding: 999.6 would round to 1000 B/s, so it is told as 1.0 kB/s.
// Above bytes, a value below ten keeps one decimal and a larger one none: 9949999 gives 9.9 MB/s,
// while 9950001 rounds up to ten and loses its decimal.
TEST(Numbers, RatesInDecimalUnits) {
  const struct {
    double rate;
    const char* text;
  } cases[] = {{0, "0 B/s"},          {12, "12 B/s"},        {999.4, "999 B/s"},
               {999.6, "1.0 kB/s"},   {350000, "350 kB/s"},  {5878894, "5.9 MB/s"},
               {9949999, "9.9 MB/s"}, {9950001, "10 MB/s"},  {12e6, "12 MB/s"},
               {2.5e9, "2.5 GB/s"}};
  for (const auto& c : cases) {
    char out[32];
    EXPECT_STREQ(ratetext(c.rate, out, sizeof out), c.text) << c.rate;
  }
}

// Below one second the text has two significant digits, from one second on it has tenths, and zero
// is "0.0". Rounding decides at the border: 0.994 stays "0.99", but 0.996 becomes "1.0". In the
// same way 0.0999 becomes "0.10", with its last zero kept.
TEST(Summary, TimesInTenthsOrTwoSignificantDigits) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0.0"},        {0.00034, "0.00034"}, {0.0123, "0.012"}, {0.0999, "0.10"},
               {0.5, "0.50"},     {0.994, "0.99"},      {0.996, "1.0"},    {2.14, "2.1"},
               {12.34, "12.3"},   {3600, "3600.0"}};
  for (const auto& c : cases) {
    char out[32];
    EXPECT_STREQ(secondstext(c.seconds, out, sizeof out), c.text) << c.seconds;
  }
}

// The summaries are made by copying an earlier one and changing a few fields, so the order of
// these statements matters, and a field changed in the first one reaches the copies that do not
// set it again. The rate in the expected lines is bytes by seconds: 12345678 in 2.1 s is about
// 5878894 B/s, written 5.9 MB/s.
TEST(Summary, BothSidesAsTheyAreWritten) {
  summary sent;
  sent.sending = true;
  sent.name = "report.txt";
  sent.bytes = 12345678;
  sent.seconds = 2.1;
  sent.retries = 17;
  sent.network = "udp eth0 port 21300";
  summary received = sent;
  received.sending = false;
  received.name = "REPORT.TXT";
  received.asgiven = "C:\\DOCS\\REPORT.TXT";
  received.into = "/home/me";
  summary unchanged = received;
  // The name as given now equals the name the file was stored under, so the line leaves out the
  // part in parentheses.
  unchanged.asgiven = "REPORT.TXT";
  unchanged.network = "";
  summary single = sent;
  // The escape character starts a terminal sequence that clears the screen; the line must show it
  // as the text \x1b instead of sending it to the terminal.
  single.name = "a\x1b[2Jb";
  // One byte and one retry check the singular words; the case made from this one goes back to "0
  // bytes".
  single.bytes = 1;
  single.retries = 1;
  // With no time passed there is nothing to divide by, so the line has no rate at all.
  single.seconds = 0;
  summary nothing = single;
  // Here the time is half a second and a rate of 0 B/s could be worked out, but it is left out as
  // well.
  nothing.bytes = 0;
  nothing.seconds = 0.5;
  summary quick = received;
  // The rate comes from the exact time, not from the rounded one that is printed: 300000 bytes in
  // 0.0123 s is 24.4 MB/s, told as 24, where the printed 0.012 s would give 25.
  quick.seconds = 0.0123;
  quick.bytes = 300000;
  quick.retries = 0;
  quick.replaced = true;
  // A name from the wire that would show reversed: a right-to-left override.
  summary reversed = received;
  // The override is three bytes in UTF-8, and each of them is escaped by itself. The received name
  // and the name as given are separate texts in the line, so both carry it.
  reversed.name = "evil\xe2\x80\xaetxt.exe";
  reversed.asgiven = "C:\\evil\xe2\x80\xaetxt.exe";
  const struct {
    const char* what;
    summary s;
    const char* line;
  } cases[] = {
      {"sent", sent,
       "lanferry: sent report.txt, 12 345 678 bytes in 2.1 s (5.9 MB/s), 17 retries, over udp "
       "eth0 port 21300\n"},
      {"received", received,
       "lanferry: received REPORT.TXT (as given: C:\\DOCS\\REPORT.TXT) into /home/me, 12 345 678 "
       "bytes in 2.1 s (5.9 MB/s), 17 retries, over udp eth0 port 21300\n"},
      {"name unchanged, no network", unchanged,
       "lanferry: received REPORT.TXT into /home/me, 12 345 678 bytes in 2.1 s (5.9 MB/s), 17 "
       "retries\n"},
      {"one of each, no time: no rate, the name escaped", single,
       "lanferry: sent a\\x1b[2Jb, 1 byte in 0.0 s, 1 retry, over udp eth0 port 21300\n"},
      {"no bytes: no rate", nothing,
       "lanferry: sent a\\x1b[2Jb, 0 bytes in 0.50 s, 1 retry, over udp eth0 port 21300\n"},
      {"a short time in two digits, a file replaced", quick,
       "lanferry: received REPORT.TXT (as given: C:\\DOCS\\REPORT.TXT) into /home/me, replaced an "
       "existing file, 300 000 bytes in 0.012 s (24 MB/s), 0 retries, over udp eth0 port 21300\n"},
      {"a format character escaped, as given too", reversed,
       "lanferry: received evil\\xe2\\x80\\xaetxt.exe (as given: C:\\evil\\xe2\\x80\\xaetxt.exe) "
       "into /home/me, 12 345 678 bytes in 2.1 s (5.9 MB/s), 17 retries, over udp eth0 port "
       "21300\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written([&](FILE* f) { putsummary(c.s, f); }), c.line);
  }
}

// What a failure writes: the message (its name escaped) on standard output,
// then one reason line on standard error: the reason of the side's own, or
// the name and the system's reason; none where the driver has said why.
TEST(Reasons, EveryFailureSaysWhy) {
  using testsupport::named;
  // text, name, error and why are the arguments of tellfailure; out and line are what it should
  // write to the two streams. The expected lines spell out the system's own English wording for
  // the error numbers.
  const struct {
    const char* what;
    const char* text;
    const char* name;
    // An errno value, or 0 for none. With 0 and no reason in why, the line falls back to
    // WHYUNKNOWN after the name.
    int error;
    // When this is set it is the whole reason: the name is not put in front of it, which is why
    // the "not a regular file" text contains the name itself.
    const char* why;
    std::string out, line;
  } cases[] = {
      {"no network", NOIPX, nullptr, 0, nullptr, NOIPX, ""},
      {"usage", USAGE2, nullptr, 0, WHYUSAGE, USAGE2, std::string("lanferry: ") + WHYUSAGE + "\n"},
      {"a reason of the side's own", SOCKETZERO, nullptr, 0, WHYSOCKETZERO, SOCKETZERO,
       std::string("lanferry: ") + WHYSOCKETZERO + "\n"},
      {"missing file", OPENERROR, "notes.txt", ENOENT, nullptr, named(OPENERROR, "notes.txt"),
       "lanferry: notes.txt: No such file or directory\n"},
      {"no permission", OPENERROR, "notes.txt", EACCES, nullptr, named(OPENERROR, "notes.txt"),
       "lanferry: notes.txt: Permission denied\n"},
      {"a directory", OPENERROR, "notes", EISDIR, nullptr, named(OPENERROR, "notes"),
       "lanferry: notes: Is a directory\n"},
      {"control characters escaped", OPENERROR, "a\x1b]0;t\x07", ENOENT, nullptr,
       named(OPENERROR, "a\\x1b]0;t\\x07"), "lanferry: a\\x1b]0;t\\x07: No such file or directory\n"},
      {"and in a reason", WENTONAFTEREND, "x", 0, "sent \"\x1b[2J\"", "", "lanferry: sent \"\\x1b[2J\"\n"},
      {"format characters escaped, in the message and the reason", OPENERROR, "a\xe2\x80\xae" "b", 0,
       "a\xe2\x80\xae" "b is not a regular file", named(OPENERROR, "a\\xe2\\x80\\xae" "b"),
       "lanferry: a\\xe2\\x80\\xae" "b is not a regular file\n"},
      {"read error", READERROR, "data.bin", EIO, nullptr, "", "lanferry: data.bin: Input/output error\n"},
      {"disk full", WRITEERROR, "data.bin", ENOSPC, nullptr, "", "lanferry: data.bin: No space left on device\n"},
      {"no reason given", WRITEERROR, "data.bin", 0, nullptr, "",
       std::string("lanferry: data.bin: ") + WHYUNKNOWN + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // The two captures are nested because one call of tellfailure writes to both streams. The
    // inner one ends first and leaves standard output's text in out; the outer one returns the
    // reason line.
    std::string line = written([&](FILE* err) {
      out = written([&](FILE* f) { tellfailure(c.text, c.name, c.error, c.why, f, err); });
    });
    // An entry with an empty out makes no claim about standard output; its reason line is still
    // compared.
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(line, c.line);
  }
}

// A size of -1 means that it is not known, as for a pipe, and the title then counts bytes in
// groups of three. With a size it is the percentage: 450 of 1000 is 45%. The buffer is used again
// without clearing, so each call has to end its own text.
TEST(Title, PercentWhenTheSizeIsKnownElseBytes) {
  char out[128];
  progresstitle(out, sizeof out, true, "report.txt", 450, 1000);
  EXPECT_STREQ(out, "lanferry: 45% of report.txt sent");
  progresstitle(out, sizeof out, true, "fifo", 1234567, -1);
  EXPECT_STREQ(out, "lanferry: 1 234 567 bytes of fifo sent");
  progresstitle(out, sizeof out, false, "REPORT.TXT", 1234567, -1);
  EXPECT_STREQ(out, "lanferry: 1 234 567 bytes of REPORT.TXT received");
  progresstitle(out, sizeof out, false, "REPORT.TXT", 250, 1000);
  EXPECT_STREQ(out, "lanferry: 25% of REPORT.TXT received");
}

TEST(Names, EscapedAsOnStandardOutputAndCutToFit) {
  char out[64];
  // The literal is split after \x01 because a hexadecimal escape takes in all the hexadecimal
  // digits that follow, and "b" is one.
  EXPECT_STREQ(escapedname("a\x01" "b\x7f", out, sizeof out), "a\\x01b\\x7f");
  // The title's name: a zero width space, a right-to-left isolate.
  EXPECT_STREQ(escapedname("a\xe2\x80\x8b" "b\xe2\x81\xa7", out, sizeof out),
               "a\\xe2\\x80\\x8b" "b\\xe2\\x81\\xa7");
  // Five characters and the terminator fit.
  char small[6];
  EXPECT_STREQ(escapedname("abcdefgh", small, sizeof small), "abcde");
}

// ---- The progress row ----

std::string bar(int done) {
  // done must lie between 0 and BAR_WIDTH: outside that range one of the counts goes negative and
  // turns into a huge size_t. The cases below use 18 cells for a half and 36 for a complete bar.
  return std::string(static_cast<size_t>(done), static_cast<char>(BAR_DONE)) +
         std::string(static_cast<size_t>(BAR_WIDTH - done), static_cast<char>(BAR_TODO));
}

// Fills the text with spaces to the full width, so the comparison covers the blank rest of the row
// too.
std::string padded(std::string s) {
  s.resize(PROGRESS_WIDTH, ' ');
  return s;
}

// The time left is the elapsed time scaled by what remains over what was sent, rounded up, while
// bar and percentage round down. For 100 of 1000 in 20 s, 900 remain, which makes 180 s or 3:00.
// For 1 of 10000 in 1 s it is 9999 s, or 2:46:39. Without bytes sent or time passed there is no
// such figure and the text ends after the percentage.
TEST(ProgressRow, BarPercentageAndTimeLeft) {
  const struct {
    const char* what;
    int64_t sent, size;
    // The time passed, in hundredths of a second: 100 is one second.
    int32_t hundredths;
    std::string row;
  } cases[] = {
      {"nothing yet: no rate, no time left", 0, 1000, 300, padded(bar(0) + "   0%")},
      {"no time passed", 10, 1000, 0, padded(bar(0) + "   1%")},
      {"half in one second", 500, 1000, 100, padded(bar(18) + "  50%  0:01 left")},
      {"a third: bar and percent round down", 1, 3, 100, padded(bar(12) + "  33%  0:02 left")},
      {"the time left rounds up", 999, 1000, 100, padded(bar(35) + "  99%  0:01 left")},
      {"minutes", 100, 1000, 2000, padded(bar(3) + "  10%  3:00 left")},
      {"hours", 1, 10000, 100, padded(bar(0) + "   0%  2:46:39 left")},
      {"complete", 1000, 1000, 250, padded(bar(36) + " 100%  0:00 left")},
      {"an empty file is complete", 0, 0, 0, padded(bar(36) + " 100%")},
      {"more than the size: still complete", 1200, 1000, 100, padded(bar(36) + " 100%  0:00 left")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char row[PROGRESS_WIDTH + 1];
    // A cell that progressrow leaves unwritten shows up as an X in the comparison.
    std::memset(row, 'X', sizeof row);
    progressrow(row, c.sent, c.size, c.hundredths);
    EXPECT_EQ(std::string(row), c.row);
  }
}

// What the row says of the peer: the side looking for it, the side whose
// peer fell silent, and otherwise the bar or nothing.
TEST(ProgressRow, SaysWhatTheSideIsDoingWithItsPeer) {
  // The transfer is the same in all the facts, 500 of 1000 bytes in one second, so a row differs
  // only by phase, side and the times given in nanoseconds. The socket is the highest there is and
  // gives the longest number.
  auto facts = [](bool sending, Phase phase, long long lookedns, long long silentns) {
    RowFacts f;
    f.sending = sending;
    f.phase = phase;
    f.socket = 65535;
    f.lookedns = lookedns;
    f.silentns = silentns;
    f.sent = 500;
    f.size = 1000;
    f.chunks = 1;
    f.hundredths = 100;
    return f;
  };
  const long long S = 1'000'000'000;
  const std::string sending = padded(bar(18) + "  50%  0:01 left");
  RowFacts pipe = facts(true, Phase::found, 0, 0);
  pipe.size = -1;
  RowFacts nochunk = facts(true, Phase::found, 0, 0);
  nochunk.chunks = 0;
  RowFacts quietsender = facts(true, Phase::looking, 30 * S, 0);
  // The looking has lasted 30 s but the row says 10 s: the figure is taken from quietns, and the
  // extra half second is dropped.
  quietsender.quietns = QUIET_NS + S / 2;
  RowFacts quietreceiver = facts(false, Phase::looking, 30 * S, 0);
  quietreceiver.quietns = 25 * S;
  RowFacts almostquiet = facts(false, Phase::looking, 30 * S, 0);
  // One nanosecond short of the limit, the usual waiting text still stands.
  almostquiet.quietns = QUIET_NS - 1;
  // Once the peer is found only silentns counts. One nanosecond below NOANSWER_NS keeps the bar; a
  // case below with exactly that value already shows the "no answer" text.
  RowFacts quietfound = facts(true, Phase::found, 30 * S, NOANSWER_NS - 1);
  quietfound.quietns = 30 * S;
  RowFacts receivingnosize = facts(false, Phase::found, 0, NOANSWER_NS - 1);
  receivingnosize.size = -1;
  // A run of several files: the files done of the files beside the bar; and
  // one dialogue per file, looking for the DOS receiver started again.
  RowFacts run = facts(true, Phase::found, 0, 0);
  // The count of files takes room from the bar, which is 20 cells wide here, so half of the bytes
  // fill 10 of them.
  run.filesdone = 3;
  run.files = 10;
  RowFacts receivingrun = run;
  receivingrun.sending = false;
  RowFacts again = facts(true, Phase::looking, 4 * S, 0);
  // Files done, not the number of the current one: the row adds one and says "file 2 of 3".
  again.filesdone = 1;
  again.files = 3;
  again.again = true;
  const std::string runbar = std::string(10, static_cast<char>(BAR_DONE)) +
                             std::string(10, static_cast<char>(BAR_TODO));
  const struct {
    const char* what;
    RowFacts f;
    std::string row;
  } cases[] = {
      {"before discovery: blank", facts(true, Phase::before, 0, 0), padded("")},
      {"the sending side looks, for whole seconds", facts(true, Phase::looking, 12 * S + S / 2, 0),
       padded("looking for a receiver on socket 65535 (12 s)")},
      {"the receiving side waits", facts(false, Phase::looking, 12 * S, 0),
       padded("waiting for a sender on socket 65535")},
      {"looking, however long silent", facts(false, Phase::looking, 99 * S, 99 * S),
       padded("waiting for a sender on socket 65535")},
      {"found: the bar", facts(true, Phase::found, 99 * S, NOANSWER_NS - 1), sending},
      {"found, no size: blank", pipe, padded("")},
      {"a run: the files done beside the bar", run, padded(runbar + "  50% 3/10 files  0:01 left")},
      {"a run, on the receiving side too", receivingrun, padded(runbar + "  50% 3/10 files  0:01 left")},
      {"looking again for a DOS receiver", again,
       padded("file 2 of 3: a DOS receiver must be started again (4 s)")},
      {"found, no chunk yet: blank", nochunk, padded("")},
      {"the receiving side with a size (the TCP path's): the bar",
       facts(false, Phase::found, 0, NOANSWER_NS - 1), sending},
      {"the receiving side without: blank", receivingnosize, padded("")},
      {"silent: no answer, in place of the bar", facts(true, Phase::found, 0, NOANSWER_NS),
       padded("no answer for 5 s: the other side may have stopped")},
      {"silent on the receiving side", facts(false, Phase::found, 0, 10 * S + 1),
       padded("no answer for 10 s: the other side may have stopped")},
      {"the end's silence is not a silent peer", facts(false, Phase::ending, 0, 60 * S),
       padded("")},
      {"looking, nothing at all heard", quietsender, padded("nothing at all heard on socket 65535 for 10 s")},
      {"waiting, nothing at all heard", quietreceiver,
       padded("nothing at all heard on socket 65535 for 25 s")},
      {"waiting, not yet quiet long enough", almostquiet, padded("waiting for a sender on socket 65535")},
      {"found: the quiet of looking counts no more", quietfound, sending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char row[PROGRESS_WIDTH + 1];
    std::memset(row, 'X', sizeof row);
    // The phase is what selects the text: 60 s of silence in Phase::ending gives a blank row,
    // while 10 s in Phase::found gives "no answer".
    rowfor(row, c.f);
    EXPECT_EQ(std::string(row), c.row);
  }
}

// The line of progress where no panel is drawn: the row's texts of the
// peer, else the title, with the time left while the sending side has one.
TEST(ProgressRow, TheLineWithoutAPanelSaysWhatTheRowAndTheTitleSay) {
  const long long S = 1'000'000'000;
  auto facts = [&](bool sending, Phase phase, int64_t sent, long long silentns) {
    RowFacts f;
    f.sending = sending;
    f.phase = phase;
    f.socket = 5000;
    f.lookedns = 7 * S;
    f.silentns = silentns;
    f.sent = sent;
    // The receiving side has no size by default, so it gets no time left; the sized case sets one
    // to get it.
    f.size = sending ? 1000 : -1;
    // Becomes 1 as soon as a byte has been sent, so the cases with nothing sent also have no
    // chunk.
    f.chunks = sent > 0;
    f.hundredths = 100;
    return f;
  };
  const std::string sent = "lanferry: 50% of notes.txt sent";
  RowFacts slow = facts(true, Phase::found, 1, 0);
  // 1 of 1000 bytes in 10 s leaves 999 times 10 s, which is 9990 s or 2:46:30.
  slow.hundredths = 1000;
  const std::string got = "lanferry: 500 bytes of notes.txt received";
  RowFacts sized = facts(false, Phase::found, 500, 0);
  sized.size = 1000;
  // title is handed to progressline ready made; line is the expected result. A text about the peer
  // replaces the title, otherwise the title is kept and the time left follows it. Unlike the row,
  // the line is not padded, and when all is sent it drops the time left instead of showing 0:00.
  const struct {
    const char* what;
    RowFacts f;
    std::string title, line;
  } cases[] = {
      {"before discovery: nothing", facts(true, Phase::before, 0, 0), sent, ""},
      {"looking", facts(true, Phase::looking, 0, 0), sent,
       "lanferry: looking for a receiver on socket 5000 (7 s)"},
      {"waiting", facts(false, Phase::looking, 0, 0), "", "lanferry: waiting for a sender on socket 5000"},
      {"sending: the title and the time left", facts(true, Phase::found, 500, 0), sent,
       sent + ", 0:01 left"},
      {"hours left", slow, "lanferry: 0% of notes.txt sent",
       "lanferry: 0% of notes.txt sent, 2:46:30 left"},
      {"all sent: no time left", facts(true, Phase::found, 1000, 0), "lanferry: 100% of notes.txt sent",
       "lanferry: 100% of notes.txt sent"},
      {"receiving: the title", facts(false, Phase::found, 500, 0), got, got},
      {"receiving with a size: the title and the time left", sized,
       "lanferry: 50% of notes.txt received", "lanferry: 50% of notes.txt received, 0:01 left"},
      {"no name yet: nothing", facts(false, Phase::found, 0, 0), "", ""},
      {"silent", facts(true, Phase::found, 500, 12 * S), sent,
       "lanferry: no answer for 12 s: the other side may have stopped"},
      {"the end: the title", facts(false, Phase::ending, 500, 60 * S), got, got},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char line[200];
    std::memset(line, 'X', sizeof line);
    progressline(line, sizeof line, c.f, c.title.c_str());
    EXPECT_EQ(std::string(line), c.line);
  }
}

// With 1 byte sent of INT64_MAX / 2 after a whole day (8640000 hundredths), the remaining bytes
// times the elapsed time would not fit in 64 bits, and the hours would need far more digits than
// the row has. The text stops at 99:59:59.
TEST(ProgressRow, StaysInItsRoomWhateverTheTimeLeft) {
  char row[PROGRESS_WIDTH + 2];
  // A guard just behind the terminator's place: the row may use PROGRESS_WIDTH + 1 bytes, and a
  // write past them would change this one.
  row[PROGRESS_WIDTH + 1] = 'X';
  progressrow(row, 1, INT64_MAX / 2, 8640000);
  EXPECT_EQ(std::string(row), padded(bar(0) + "   0%  99:59:59 left"));
  EXPECT_EQ(row[PROGRESS_WIDTH + 1], 'X');
}

}  // namespace
}  // namespace lanferry
