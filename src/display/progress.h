// The progress of a transfer: the progress row (the panel's blank row under
// the Esc hint: what the side is looking for while it discovers, how much of
// the file is sent and how long the rest will take, and a peer that has gone
// quiet) and the terminal's title on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanferry {

// The row's place and room in the panel window: between the hint (row 2) and
// "Last Message: " (row 4), inside the frame.
inline constexpr int PROGRESS_X = 2, PROGRESS_Y = 3, PROGRESS_WIDTH = 59;
// The bar at the row's start: a full block for each part done, a light
// shade for each part to come (code page 437).
inline constexpr int BAR_WIDTH = 36;
inline constexpr unsigned char BAR_DONE = 0xDB;
inline constexpr unsigned char BAR_TODO = 0xB0;
// After the bar: the percentage, then the time left.
inline constexpr char PERCENT_FORMAT[] = " %3d%%";
inline constexpr char LEFT_MINUTES[] = "  %ld:%02ld left";
inline constexpr char LEFT_HOURS[] = "  %ld:%02ld:%02ld left";
// The longest time left shown: 99:59:59.
inline constexpr long LEFT_MOST = 99 * 3600 + 59 * 60 + 59;

// The whole percentage of size that sent is (100 when size is 0; never more).
int percentof(int64_t sent, int64_t size);
// The seconds the rest of size will take at the rate of sent bytes in
// hundredths, rounded up, at most LEFT_MOST; -1 while there is no rate
// (nothing sent, or no time passed).
long secondsleft(int64_t sent, int64_t size, int32_t hundredths);
// The row (PROGRESS_WIDTH characters and a NUL) for sent bytes of size in
// hundredths of a second: the bar, the percentage and, once there is a
// rate, the time left; blanks fill the rest.
void progressrow(char* row, int64_t sent, int64_t size, int32_t hundredths);
// Writes a row at its place in the current colours; the cursor stays where
// it was.
void showprogress(const char* row);

// The row while the side looks for its peer: the sending side's (taking the
// socket and the seconds it has looked) and the receiving side's (taking the
// socket).
inline constexpr char LOOKING_FORMAT[] = "looking for a receiver on socket %u (%ld s)";
inline constexpr char WAITING_FORMAT[] = "waiting for a sender on socket %u";
// The sending side's note while the receiving side does not get ready
// (NOTREADY_NS after the handshake began).
inline constexpr char NOTREADY_ROW[] =
    "the receiving side has not taken the file: it may not be able to create it";
inline constexpr long long NOTREADY_NS = 4'000'000'000;
// The sending side's note once its peer turns out not to be our build, for
// a name that is no DOS name (the DOS name takes the place of %s), for
// NOTEDOS_NS.
inline constexpr char DOSNAME_ROW[] = "a DOS PC stores this file as %s";
inline constexpr long long NOTEDOS_NS = 10'000'000'000;
// The row, on either side, once the peer has said nothing for NOANSWER_NS
// (taking the seconds since it last did), in place of the time left.
inline constexpr char NOANSWER_FORMAT[] = "no answer for %ld s: the other side may have stopped";
inline constexpr long long NOANSWER_NS = 5'000'000'000;
// The row while the side looks for its peer once nothing at all has come in
// on its socket for QUIET_NS (taking the socket and the seconds), in place
// of the looking or waiting text; and once, on standard error, the likely
// causes: QUIET_LINE (the socket, the seconds), then the network's own
// (QUIET_FIREWALL with the UDP port on udp, QUIET_FRAMING on ether), then
// QUIET_ELSEWHERE.
inline constexpr char NOTHINGHEARD_FORMAT[] = "nothing at all heard on socket %u for %ld s";
inline constexpr long long QUIET_NS = 10'000'000'000;
inline constexpr char QUIET_LINE[] =
    "nothing at all has come in on socket %u for %ld s: no one may be on it yet (the other side "
    "must use the same socket)";
inline constexpr char QUIET_FIREWALL[] =
    ", a firewall may be dropping UDP port %u (see FIREWALLS in man lanferry)";
inline constexpr char QUIET_FRAMING[] = ", the other side may use another framing";
inline constexpr char QUIET_ELSEWHERE[] =
    ", or the other side may be on another network or use another IPXNET setting";

// A run of several files on the sending side: a shorter bar, the
// percentage, the files done of the files, then the time left.
inline constexpr int RUNBAR_WIDTH = 20;
inline constexpr char RUNFILES_FORMAT[] = " %d/%d files";
void runrow(char* row, int filesdone, int files, int64_t sent, int64_t size, int32_t hundredths);
// The row while the sending side of one dialogue per file looks for its
// peer for the second file on (taking the file's number, the files and the
// seconds it has looked): the peer is not our build, and a DOS receiver
// ends after each file.
inline constexpr char LOOKING_AGAIN_FORMAT[] = "file %d of %d: a DOS receiver must be started again (%ld s)";
// What the tracking knows when it writes the row.
enum class Phase {
  before,   // the side has not begun to look for its peer
  looking,  // discovery
  found,    // the peer was found: the rest of the dialogue
  ending,   // the receiving side's end
};
struct RowFacts {
  bool sending = false;
  Phase phase = Phase::before;
  unsigned socket = 0;
  long long lookedns = 0;  // looking: for how long
  long long silentns = 0;  // found: since the peer was last heard
  long long quietns = 0;   // looking: since anything at all came in on the socket
  // The bar: shown once a chunk is counted and the size is known (-1: not
  // known; on the receiving side only the TCP path's header, or the start
  // of a list of several files, tells it).
  int64_t sent = 0, size = -1, chunks = 0;
  int32_t hundredths = 0;
  // found: a note of the side's (tracknote), in place of the bar, and for
  // how long it has stood.
  const char* note = nullptr;
  long long notens = 0;
  // A run of several files: the files done and the files (0: one file),
  // and whether the side looks for a DOS receiver started again.
  int filesdone = 0, files = 0;
  bool again = false;
};
// A note longer than the row is shown in two parts, broken after the last
// colon that the row holds (else at its last blank there), each for
// NOTEPART_NS in turn.
inline constexpr long long NOTEPART_NS = 2'000'000'000;
// The row (PROGRESS_WIDTH characters and a NUL) for what the tracking knows:
// the looking or waiting text while the side looks (the nothing-heard text
// once nothing at all has come in for QUIET_NS), the no-answer text once
// the peer has been silent NOANSWER_NS or more (never in the end), else the
// bar when the side has one, else blanks.
void rowfor(char* row, const RowFacts& facts);

// What the exchanges tell the tracking of the peer (monotonic times,
// platform/clock's monotonicns): the side began to look for its peer at
// since; the peer was heard at (its discovery message included); the
// receiving side's end has begun, whose silence is its way to end, not a
// peer gone quiet.
void tracklooking(long long since);
void trackheard(long long at);
void trackending();
void trackdatastart(long long at);
// A note of the side's on the row (and the line on standard error) in place
// of the bar and of the no-answer text, from now until a monotonic time (0:
// until the next note); null takes it away.
void tracknote(const char* text, long long until = 0);
// The receiving side learns the file's size (from the TCP path's header):
// from now on it shows the bar, the time left and the percentage too.
void tracksize(int64_t size);

// Why the status panel is not drawn: "no status panel: ", the console's
// reason (conio_noview), then what still works.
inline constexpr char NOPANEL[] = "no status panel: ";
inline constexpr char NOPANELKEYS[] = "; Esc (then one more key) or Ctrl+C stops the run";
// Says so on standard error (prefix included, line end), when the console
// has a reason; the tracking says it again whenever the reason changes while
// a transfer is followed (a terminal made smaller, then larger).
void tellnopanel();

// The line of progress on standard error where the terminal shows no panel
// (prefix included, no line end) for what the tracking knows, with the
// title of the moment ("" before the name is known): the row's looking,
// waiting or no-answer text, else the title, with the time left (LINE_LEFT)
// once the side has one, until the whole file is sent; "" while it has
// nothing to say.
inline constexpr char LINE_LEFT[] = ", %ld:%02ld left";
inline constexpr char LINE_LEFT_HOURS[] = ", %ld:%02ld:%02ld left";
void progressline(char* out, size_t size, const RowFacts& facts, const char* title);
// Where standard error is not a terminal, a new line of progress goes out
// when what it says changes in kind, else at most every LINE_EVERY_NS.
inline constexpr long long LINE_EVERY_NS = 5'000'000'000;
// Ends the line of progress that stands on a terminal (rewritten in place),
// so that whatever comes next on standard error starts a line of its own.
void endprogressline();

// The terminal's title while a file moves (after the prefix of the lines on
// standard error): its words around the name.
inline constexpr char TITLEOF[] = " of ";
inline constexpr char TITLESENT[] = " sent";
inline constexpr char TITLERECEIVED[] = " received";

// Follows a transfer (progress(), on every dispstat): the progress row on
// both sides while they look for each other and when the peer falls silent;
// where the size is known the bar in the row and the percentage in the
// title, else the bytes in the title; the rest of the panel is left alone.
// The sending side's size is the regular file's, read once the file is
// open; the receiving side's comes only with the TCP path's header
// (tracksize). For anything else (a pipe) the bar stays out and the title
// counts bytes.
void startprogress(bool sending);
// The run of several files the transfer is part of (files 0: none): the
// files done, the bytes of the whole run (-1: the row counts the current
// file's) and whether a DOS receiver must be started again. It stays over
// startprogress; the name is the current file's (trackfile).
void trackrun(int filesdone, int files, int64_t runsize, bool again);
void trackfile(const char* name);
void progress();
// The title for sent (or received) bytes of total (-1: unknown) of name
// (escaped), on the sending or the receiving side, into out.
void progresstitle(char* out, size_t size, bool sending, const char* name, int64_t sent,
                   int64_t total);
// Seconds from the start of the data phase (the first chunk's first state,
// as the exchanges tell it with trackdatastart) to the last chunk counted, on
// the monotonic clock; 0 before.
double transferseconds();

}  // namespace lanferry
