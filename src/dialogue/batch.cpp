// Several files and whole directories in one run.
//
// The sending side lists what goes before the screen is drawn (a name that
// cannot be read ends the run there). The dialogue's announcement names the
// first file, as a peer that follows the dialogue to the letter expects.
// Once the ready handshake is over the peer is known: between two of our
// builds whose receiving side offers it (KINCAPBUNDLE), the whole list goes
// over one TCP connection (fastpath/bundle.h); with any other peer each file
// has a dialogue of its own, in order, the sending side waiting for the end
// of each before it looks for the receiving side again (a DOS receiver ends
// after each file, and the row says it must be started again), and a
// directory is refused before any data moves: a DOS PC receives one file a
// run, under a DOS name. Between two files the chunk loop is over on both
// sides: the receiving side's end wait takes the sending side's next
// discovery message for a restart, and a receiving side that stays then
// looks for its sender again.
//
// The receiving side of a connection with several files makes every path
// beneath its directory (files/tree.h), puts the files whose digests held in
// place with one sync for the run, and replies with the files' verdicts. A
// run that fails or is stopped midway leaves the files that arrived whole in
// place, and both sides say which did not arrive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/fast.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "display/progress.h"
#include "fastpath/bundle.h"
#include "files/transferfile.h"
#include "files/tree.h"
#include "platform/clock/clock.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/lanferry.h"
#include "transport/exchange.h"
#include "words/words.h"

namespace lanferry {

namespace {

namespace tcp = fastpath;

std::vector<sendentry> list;
std::vector<tcp::bundleitem> items;
std::vector<unsigned char> verdicts;  // the receiving side's, for the files
std::vector<int> fileat;              // the list's index of each file, in order
bool anydirectory = false;
bool bundled = false;  // the list went over one connection
batchfacts facts;
// Room for a path and a reason.
constexpr size_t MAXPATHTEXT = tcp::MAXPATH + 400;
// The names (as they arrive) that did not, for the summary.
std::vector<std::string> missing;

// The receiving side is in a list of several files over one connection.
bool receiving = false;

// The "did not arrive:" lines of names, held for when the screen is given
// back, whichever way the run ends (Esc and signals included); the lines
// held before are dropped.
void holdmissing(const std::vector<std::string>& names) {
  dropheld();
  for (const std::string& name : names) {
    char shown[MAXPATHTEXT];
    escapedname(name.c_str(), shown, sizeof shown);
    holdline((std::string(ipxdrv::WHYPREFIX) + DIDNOTARRIVE + shown + "\n").c_str());
  }
}

// The list's files from the k-th on.
std::vector<std::string> filesfrom(int k) {
  std::vector<std::string> names;
  for (size_t m = static_cast<size_t>(k); m < fileat.size(); ++m)
    names.push_back(list[static_cast<size_t>(fileat[m])].path);
  return names;
}

// The panel's counters for the run's bytes, in the dialogue's units.
void countrun(int64_t n) {
  bytes = n;
  packets = n / CHUNKLEN + 1;
  dispstat();
}

int64_t runsize() {
  int64_t total = 0;
  for (const sendentry& e : list) {
    if (e.directory) continue;
    if (e.size < 0) return -1;
    total += e.size;
  }
  return total;
}

// ---- the sending side ----

// The file at index of the list begins: the Filename field and the row.
void turn(size_t index) {
  const std::string& path = items[index].e.path;
  showfilename(path.c_str());
  trackfile(path.c_str());
  int done = 0;
  for (size_t i = 0; i < index; ++i) done += items[i].e.kind == tcp::ENTRYFILE;
  trackrun(done, facts.files, runsize(), false);
  dispstat();
}

// Ends the run after a run that did not all arrive: the screen back, the
// files that did not arrive on standard error, then the message and why.
[[noreturn]] void failrun(const char* why) {
  quitter(0);
  tellbatchmissing(true);
  char text[200];
  std::snprintf(text, sizeof text, NOTALLARRIVED, facts.arrived, facts.files);
  tellfailure(text, nullptr, 0, why);
  endrun(1);
}

// The whole list over one connection: true once the receiving side has
// confirmed every file; false when no connection came about (the dialogue
// goes on with the first file). Ends the run on any failure after the
// connection was confirmed.
bool sendbundled() {
  int sock = fastconnect();
  if (sock < 0) return false;
  fastcommitted();
  bundled = true;
  // A pipe in the run: its bytes are not known, and the row has no bar (as
  // on the receiving side), not one of the first file's size.
  if (runsize() < 0) tracksize(-1);
  trackdatastart(monotonicns());
  output(TCPDATA);
  verdicts.assign(items.size(), 0);
  size_t told = 0, failedat = items.size();
  tcp::result r = tcp::sendbundle(sock, items.data(), items.size(), fasthooks(), turn, verdicts.data(), told,
                                  &failedat);
  close(sock);
  // The verdicts count the files only; the list's directories have none.
  facts.bytes = r.bytes;
  countrun(r.bytes);
  facts.arrived = 0;
  missing.clear();
  for (size_t k = 0; k < fileat.size(); ++k) {
    bool in = k < told && verdicts[k] == tcp::ACCEPTED;
    if (in)
      ++facts.arrived;
    else
      missing.push_back(items[static_cast<size_t>(fileat[k])].e.path);
  }
  // A stop from here on (Esc while the screen is given back included) says
  // which files did not arrive as the reply told it; a failure says it
  // itself.
  holdmissing(missing);
  if (r.what == tcp::outcome::exact) {
    dropheld();
    trackrun(facts.files, facts.files, runsize(), false);
    trackending();
    dispstat();
    return true;
  }
  char why[MAXPATHTEXT];
  switch (r.what) {
    case tcp::outcome::readerror: {
      const char* name = failedat < items.size() ? items[failedat].source : "";
      std::snprintf(why, sizeof why, "%s: %s", name,
                    r.error ? std::strerror(r.error) : WHYBATCHCHANGED);
      break;
    }
    case tcp::outcome::refused: std::snprintf(why, sizeof why, "%s", WHYBATCHREFUSED); break;
    case tcp::outcome::aborted: esctest(); quitter(0); endrun(1);
    default:
      std::snprintf(why, sizeof why, WHYBATCHBROKEN,
                    r.error ? std::strerror(r.error) : WHYBATCHENDED);
  }
  dropheld();
  failrun(why);
}

// After the first file's ready handshake: the whole list over TCP where the
// peer takes it, else the dialogue file by file, a directory refused.
bool afterready() {
  if (fastbundleoffered() && sendbundled()) return true;
  if (anydirectory) {
    const char* why = peerknownours() ? WHYDIRECTORYOLDER : WHYDIRECTORYDOS;
    fail(DIRECTORYREFUSED, why);
  }
  return false;
}

// The i-th file for a dialogue of its own: its name into the run's
// variables.
void takefile(int k) {
  const sendentry& e = list[static_cast<size_t>(fileat[static_cast<size_t>(k)])];
  sendannounced = nullptr;
  sendname = sendnames[e.given];
  std::snprintf(filename, FILENAME_SIZE, "%s", sendname);
}

// The name a first file inside a directory is announced under: its name
// here, else (too long for the announcement) its last part, cut to the
// announcement's room where it is longer still. The part a receiving side
// names the file after must be one it takes (a part that ends in ':' or
// a backslash would leave none): those characters become '_' where needed. Between
// two of our builds the list carries the real path; a DOS PC is refused the
// directory after the ready handshake.
std::string announcedas(const sendentry& e) {
  std::string name = e.source;
  if (name.size() > MAXNAMELEN) {
    name = e.path.substr(e.path.rfind('/') + 1);
    if (name.size() > MAXNAMELEN) {
      size_t n = MAXNAMELEN;
      while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) --n;  // whole characters
      name.resize(n);
    }
  }
  size_t cut = name.find_last_of("\\/:");
  if (refusal(name.c_str() + (cut == std::string::npos ? 0 : cut + 1)))
    for (char& c : name)
      if (c == '\\' || c == ':') c = '_';
  return name;
}

std::string firstannounced;

}  // namespace

const batchfacts& batchoutcome() { return facts; }

void batchforget() {
  facts = batchfacts{};
  missing.clear();
}

bool preparebatch() {
  list.clear();
  items.clear();
  fileat.clear();
  anydirectory = false;
  bundled = false;
  facts = batchfacts{};
  facts.active = true;
  std::vector<std::string> skipped;
  std::string failed;
  if (!listnames(sendnames, sendcount, list, skipped, &failed)) {
    int error = errno;
    if (error == EEXIST) {
      char why[MAXPATHTEXT];
      std::snprintf(why, sizeof why, WHYSAMEARRIVAL, failed.c_str());
      tellfailure(OPENERROR, failed.c_str(), 0, why);
    } else {
      tellfailure(OPENERROR, failed.c_str(), error, nullptr);
    }
    return false;
  }
  for (const std::string& line : skipped) {
    std::fputs(ipxdrv::WHYPREFIX, stderr);
    putname(line.c_str(), stderr);
    std::fputs("\n", stderr);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const sendentry& s = list[i];
    // A path that any receiving side of ours would refuse (a name with
    // control characters) is refused here, before any packet goes out: the
    // run could only stop there.
    if (tcp::pathrefusal(s.path)) {
      char why[MAXPATHTEXT];
      std::snprintf(why, sizeof why, "%s: %s%s", s.source.c_str(), WHYRECEIVERREFUSES, WHYPARTCONTROLS);
      tellfailure(OPENERROR, s.source.c_str(), 0, why);
      return false;
    }
    tcp::bundleitem it;
    it.e.kind = s.directory ? tcp::ENTRYDIR : tcp::ENTRYFILE;
    it.e.path = s.path;
    it.e.mode = s.mode;
    it.e.mtime = s.mtime;
    it.e.mtimens = s.mtimens;
    it.e.size = s.size;
    it.source = s.source.c_str();
    items.push_back(it);
    if (s.directory) {
      anydirectory = true;
      ++facts.dirs;
    } else {
      fileat.push_back(static_cast<int>(i));
      ++facts.files;
    }
  }
  if (fileat.empty()) {
    char why[MAXPATHTEXT];
    std::snprintf(why, sizeof why, "%s: %s", sendnames[0], WHYNOFILES);
    tellfailure(OPENERROR, sendnames[0], 0, why);
    return false;
  }
  return true;
}

void senderbatch() {
  // The first file names the dialogue; a file inside a directory is
  // announced under its path there.
  const sendentry& first = list[static_cast<size_t>(fileat[0])];
  const bool insidedirectory = first.path.find('/') != std::string::npos;
  sendname = insidedirectory ? first.source.c_str() : sendnames[first.given];
  firstannounced = insidedirectory ? announcedas(first) : sendname;
  sendannounced = firstannounced.c_str();
  std::snprintf(filename, FILENAME_SIZE, "%s", sendannounced);
  trackrun(0, facts.files, -1, false);
  // Whatever ends the first dialogue, Esc included, no file has arrived.
  holdmissing(filesfrom(0));
  sendafterready = afterready;
  sender();
  sendafterready = nullptr;
  if (bundled) return;
  // One dialogue for each file, in order; a run that ends in a failure
  // says, once the screen is given back, which files did not arrive.
  long long total = bytes;
  facts.arrived = 1;
  for (int k = 1; k < facts.files; ++k) {
    holdmissing(filesfrom(k));
    closetransferfile();
    badpack = 0;
    retry = 0;
    packets = 0;
    bytes = 0;
    takefile(k);
    startprogress(true);
    trackrun(k, facts.files, -1, !peerknownours());
    sender();
    total += bytes;
    facts.arrived = k + 1;
  }
  dropheld();
  facts.bytes = total;
  bytes = total;
}

// ---- the receiving side ----

namespace {

// The run's totals, as its start gives them, and the files begun.
int64_t runbytes = -1;
int begun = 0;

void begintotals(const tcp::listtotals& t) {
  facts.files = static_cast<int>(t.files);
  facts.dirs = static_cast<int>(t.dirs);
  runbytes = t.bytes;
  trackrun(0, facts.files, runbytes, false);
  dispstat();
}

const char* makedirectory(const tcp::entry& e) { return treedirectory(e.path, e.mode, e.mtime, e.mtimens); }

int makefile(const tcp::entry& e, const char** why) {
  showfilename(e.path.c_str());
  trackfile(e.path.c_str());
  // Every file before it arrived whole: the run stops at one that does not.
  trackrun(begun++, facts.files, runbytes, false);
  dispstat();
  return treefile(e.path, e.mode, e.mtime, e.mtimens, why);
}

void filedone(bool whole) { treefiledone(whole); }

}  // namespace

void receivebundle(int sock, const tcp::hooks& h) {
  // The file the dialogue made for the announced name is not needed.
  closetransferfile();
  facts = batchfacts{};
  facts.active = true;
  missing.clear();
  runbytes = -1;
  begun = 0;
  receiving = true;
  if (!treebegin()) {
    int error = errno;
    tcp::sendbundlereply(sock, false, nullptr, 0, h);
    close(sock);
    failname(NOTRECEIVED, ".", error);
  }
  trackdatastart(monotonicns());
  output(TCPDATA);
  const tcp::bundlesink sink{makedirectory, makefile, filedone, begintotals};
  const char* why = nullptr;
  std::string where;
  tcp::result r = tcp::recvbundle(sock, sink, h, &why, &where);
  std::vector<bool> arrived;
  std::string lastwhy;
  treecommit(arrived, &lastwhy);
  facts.bytes = r.bytes;
  facts.arrived = 0;
  std::vector<unsigned char> reply(arrived.size());
  for (size_t i = 0; i < arrived.size(); ++i) {
    reply[i] = arrived[i] ? tcp::ACCEPTED : tcp::REFUSED;
    if (arrived[i])
      ++facts.arrived;
    else
      missing.push_back(treefilenames()[i]);
  }
  bool all = r.what == tcp::outcome::exact && facts.arrived == static_cast<int>(arrived.size());
  tcp::sendbundlereply(sock, all, reply.data(), reply.size(), h);
  close(sock);
  countrun(r.bytes);
  if (all) {
    receiving = false;
    stopwatching();
    trackrun(facts.files, facts.files, runbytes, false);
    trackending();
    dispstat();
    return;
  }
  if (r.what == tcp::outcome::aborted) {
    esctest();
    quitter(0);
    endrun(1);
  }
  char text[MAXPATHTEXT];
  if (why)
    std::snprintf(text, sizeof text, "%s: %s", where.c_str(), why);
  else if (r.what == tcp::outcome::writeerror)
    std::snprintf(text, sizeof text, "%s: %s", where.c_str(), std::strerror(r.error));
  else if (r.what == tcp::outcome::shortstream)
    std::snprintf(text, sizeof text, WHYBATCHBROKEN, r.error ? std::strerror(r.error) : WHYBATCHENDED);
  else
    std::snprintf(text, sizeof text, "%s", lastwhy.c_str());
  failrun(text);
}

void tellbatchstopped() {
  if (!receiving) return;
  receiving = false;
  const std::vector<std::string>& names = treefilenames();
  const std::vector<bool>& inplace = treeinplace();
  int arrived = 0;
  missing.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < inplace.size() && inplace[i])
      ++arrived;
    else
      missing.push_back(names[i]);
  }
  tellbatchmissing(false);
  std::fputs(ipxdrv::WHYPREFIX, stderr);
  std::fprintf(stderr, NOTALLARRIVED, arrived, facts.files);
  std::fputs("\n", stderr);
}

void tellbatchmissing(bool sending) {
  (void)sending;
  for (const std::string& name : missing) {
    std::fputs(ipxdrv::WHYPREFIX, stderr);
    std::fputs(DIDNOTARRIVE, stderr);
    putname(name.c_str(), stderr);
    std::fputs("\n", stderr);
  }
}

}  // namespace lanferry
