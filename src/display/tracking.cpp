// The progress of a transfer, followed from dispstat on every pass of a
// wait: cheap on most passes, and the row and the title are written at most
// a few times a second (and at once when the side finds its peer or begins
// its end).
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "display/notes.h"
#include "display/progress.h"
#include "files/transferfile.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/lanferry.h"
#include "words/words.h"

namespace lanferry {

namespace {

constexpr int32_t HUNDREDTHS_PER_DAY = 8640000;
constexpr int32_t UPDATE_HUNDREDTHS = 20;  // at most five updates a second
constexpr int64_t UNKNOWN = -1;

struct follow {
  bool on = false;
  bool sending = false;
  bool sizeknown = false;  // the sending side has looked at its file
  int64_t size = UNKNOWN;
  char name[1024] = "";    // escaped; "" until known
  bool updated = false;    // the row and the title were written once
  int32_t lastupdate = 0;  // when, in hundredths of the day
  int64_t lastpackets = 0;
  int64_t shownbytes = -1;
  long long lastchunkns = 0;  // when the last chunk was counted (monotonic)
  char row[PROGRESS_WIDTH + 1] = "";  // the row as last written ("": blank)
};
follow now;

// The run of several files, over the transfers of its files.
struct runfacts {
  int filesdone = 0, files = 0;
  int64_t size = -1;
  bool again = false;
};
runfacts run;

// What the exchanges tell of the peer; kept apart from the rest, as the
// exchanges tell it whether or not a transfer is followed.
struct peerwatch {
  Phase phase = Phase::before;
  long long lookingsince = 0;
  long long heardat = 0;
  long long datastart = 0;  // the data phase began (monotonic)
  char note[200] = "";      // tracknote: the note, when it was set, until when
  long long noteat = 0;
  long long noteuntil = 0;
  bool changed = false;  // the row is due at the next look, however soon
  bool toldquiet = false;  // the causes of a quiet socket were told
};
peerwatch peer;

int32_t hundredthsofday(const time& t) {
  return ((static_cast<int32_t>(t.ti_hour) * 60 + t.ti_min) * 60 + t.ti_sec) * 100 + t.ti_hund;
}

// From `from` to `to`, a day further on when midnight passed between them.
int32_t hundredthsbetween(const time& from, const time& to) {
  int32_t d = hundredthsofday(to) - hundredthsofday(from);
  return d < 0 ? d + HUNDREDTHS_PER_DAY : d;
}

void learnname() {
  const char* name = now.sending ? (sendname ? sendname : filename) : transferfilename();
  if (*name) escapedname(name, now.name, sizeof now.name);
}

void learnsize() {
  now.sizeknown = true;
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) now.size = st.st_size;
}

bool blank(const char* row) { return std::strspn(row, " ") == std::strlen(row); }

// The line of progress on standard error: on a terminal one line rewritten
// in place (cut to the terminal's width, so that it never wraps), elsewhere
// a line of its own every few seconds.
struct stderrline {
  bool tty = false;
  bool open = false;        // a line stands on the terminal without its end
  size_t length = 0;        // its length
  char text[1200] = "";     // the line last written
  Phase phase = Phase::before;
  bool silent = false;
  long long at = 0;         // when it was written
  char why[200] = "";       // why no panel is drawn, as last told ("" for none)
};
stderrline errline;

void putline(const char* line, const RowFacts& f, long long t) {
  if (!*line || std::strcmp(line, errline.text) == 0) return;
  bool silent = f.phase == Phase::found && f.silentns >= NOANSWER_NS;
  bool newkind = f.phase != errline.phase || silent != errline.silent;
  // A line of its own each time where standard error is no terminal, and
  // where a view waits for a larger terminal, which it takes back at any
  // moment (a line left open would be lost under it): a new one when what
  // it says changes in kind, else every few seconds.
  bool inplace = errline.tty && !conio_viewwaiting();
  if (!inplace && !newkind && errline.at != 0 && t - errline.at < LINE_EVERY_NS) return;
  std::snprintf(errline.text, sizeof errline.text, "%s", line);
  errline.phase = f.phase;
  errline.silent = silent;
  errline.at = t;
  if (!inplace) {
    endprogressline();
    std::fprintf(stderr, "%s\n", line);
    return;
  }
  size_t width = 80;
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
  size_t n = std::strlen(line);
  if (n > width - 1) {
    n = width - 1;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xc0) == 0x80) --n;  // whole characters
  }
  // Blanks over what is left of a longer line before, and back to the end.
  size_t pad = errline.open && errline.length > n ? errline.length - n : 0;
  std::fputs("\r", stderr);
  std::fwrite(line, 1, n, stderr);
  for (size_t i = 0; i < pad; ++i) std::fputc(' ', stderr);
  for (size_t i = 0; i < pad; ++i) std::fputc('\b', stderr);
  errline.open = true;
  errline.length = n;
}

// Nothing at all has come in on the socket: what may be the cause, in one
// line on standard error.
void tellquiet(const RowFacts& f) {
  char line[600];
  int n = std::snprintf(line, sizeof line, "%s", ipxdrv::WHYPREFIX);
  n += std::snprintf(line + n, sizeof line - n, QUIET_LINE, f.socket, static_cast<long>(f.quietns / 1'000'000'000));
  if (uint16_t port = ipxdrv::udpport())
    n += std::snprintf(line + n, sizeof line - n, QUIET_FIREWALL, static_cast<unsigned>(port));
  else if (ipxdrv::nodeismac())
    n += std::snprintf(line + n, sizeof line - n, "%s", QUIET_FRAMING);
  std::snprintf(line + n, sizeof line - n, "%s", QUIET_ELSEWHERE);
  tellnote(line);
}

void update() {
  RowFacts f;
  f.sending = now.sending;
  f.phase = peer.phase;
  f.socket = static_cast<uint16_t>(socket);
  long long t = monotonicns();
  f.lookedns = t - peer.lookingsince;
  f.silentns = t - peer.heardat;
  long long heard = ipxdrv::lastheard();
  f.quietns = t - (heard > peer.lookingsince ? heard : peer.lookingsince);
  if (f.phase == Phase::looking && f.quietns >= QUIET_NS && !peer.toldquiet) {
    peer.toldquiet = true;
    tellquiet(f);
  }
  f.sent = bytes;
  f.size = now.size;
  f.chunks = packets;
  f.hundredths = hundredthsbetween(begtime, curtime);
  if (peer.note[0] && peer.noteuntil != 0 && t >= peer.noteuntil) peer.note[0] = '\0';
  if (peer.note[0]) {
    f.note = peer.note;
    f.notens = t - peer.noteat;
  }
  f.filesdone = run.filesdone;
  f.files = run.files;
  f.again = run.again;
  if (run.size >= 0) f.size = run.size;
  char row[PROGRESS_WIDTH + 1];
  rowfor(row, f);
  // A blank row is written only over something else: the panel is drawn
  // with the row blank.
  if (!blank(row) || !blank(now.row)) {
    showprogress(row);
    std::memcpy(now.row, row, sizeof row);
  }
  peer.changed = false;
  char title[sizeof now.name + 64] = "";
  if (now.name[0]) {
    progresstitle(title, sizeof title, now.sending, now.name, bytes, f.size);
    conio_settitle(title);
  }
  // Where the terminal shows no panel, the line of progress says it all;
  // the panel may also come and go with the terminal's size.
  if (std::strcmp(conio_noview(), errline.why) != 0) {
    std::snprintf(errline.why, sizeof errline.why, "%s", conio_noview());
    if (*errline.why) {
      endprogressline();
      tellnopanel();
      errline.text[0] = '\0';
      errline.phase = Phase::before;
    }
  }
  if (*conio_noview()) {
    char line[sizeof title + 64];
    progressline(line, sizeof line, f, title);
    putline(line, f, t);
  }
  now.shownbytes = bytes;
}

}  // namespace

void startprogress(bool sending) {
  now = follow{};
  peer = peerwatch{};
  errline = stderrline{};
  errline.tty = isatty(STDERR_FILENO) == 1;
  // The shell has told why there is no panel, if there is none.
  std::snprintf(errline.why, sizeof errline.why, "%s", conio_noview());
  now.on = true;
  now.sending = sending;
}

void trackrun(int filesdone, int files, int64_t runsize, bool again) {
  run = runfacts{filesdone, files, runsize, again};
  peer.changed = true;
}

void trackfile(const char* name) {
  escapedname(name, now.name, sizeof now.name);
  peer.changed = true;
}

void tellnopanel() {
  if (*conio_noview())
    std::fprintf(stderr, "%s%s%s%s\n", ipxdrv::WHYPREFIX, NOPANEL, conio_noview(), NOPANELKEYS);
}

void endprogressline() {
  if (!errline.open) return;
  std::fputs("\n", stderr);
  errline.open = false;
}

void tracklooking(long long since) {
  if (peer.phase != Phase::before) return;
  peer.phase = Phase::looking;
  peer.lookingsince = since;
  peer.changed = true;
}

void trackheard(long long at) {
  if (peer.phase == Phase::before || peer.phase == Phase::looking) {
    peer.phase = Phase::found;
    peer.changed = true;
  }
  peer.heardat = at;
}

void trackdatastart(long long at) { peer.datastart = at; }

void tracknote(const char* text, long long until) {
  std::snprintf(peer.note, sizeof peer.note, "%s", text ? text : "");
  peer.noteat = monotonicns();
  peer.noteuntil = until;
  peer.changed = true;
}

void tracksize(int64_t size) {
  now.sizeknown = true;
  now.size = size < 0 ? UNKNOWN : size;
}

void trackending() {
  peer.phase = Phase::ending;
  peer.changed = true;
}

void progress() {
  if (!now.on) return;
  if (packets != now.lastpackets) {
    now.lastpackets = packets;
    now.lastchunkns = monotonicns();
  }
  if (fp) {
    if (now.sending && !now.sizeknown) learnsize();
    if (!now.name[0]) learnname();
  }
  int32_t at = hundredthsofday(curtime);
  int32_t since = at - now.lastupdate;
  if (since < 0) since += HUNDREDTHS_PER_DAY;
  // The row also shows the end of the file as soon as it is sent, and a
  // change of what the side does with its peer at once.
  bool finished = now.size != UNKNOWN && bytes >= now.size && bytes != now.shownbytes;
  if (now.updated && since < UPDATE_HUNDREDTHS && !finished && !peer.changed) return;
  now.updated = true;
  now.lastupdate = at;
  update();
}

void progresstitle(char* out, size_t size, bool sending, const char* name, int64_t sent,
                   int64_t total) {
  char count[32];
  const char* done = sending ? TITLESENT : TITLERECEIVED;
  if (total != UNKNOWN)
    std::snprintf(out, size, "%s%d%%%s%s%s", ipxdrv::WHYPREFIX, percentof(sent, total), TITLEOF,
                  name, done);
  else
    std::snprintf(out, size, "%s%s bytes%s%s%s", ipxdrv::WHYPREFIX,
                  groupdigits(sent, count, sizeof count), TITLEOF, name, done);
}

double transferseconds() {
  if (peer.datastart == 0 || now.lastchunkns <= peer.datastart) return 0;
  return static_cast<double>(now.lastchunkns - peer.datastart) / 1e9;
}

}  // namespace lanferry
