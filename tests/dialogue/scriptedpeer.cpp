#include "scriptedpeer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "display/display.h"
#include "display/progress.h"
#include "files/transferfile.h"
#include "ipx/ipx.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/kin.h"

namespace lanferry {

namespace script {

State state;

void reset() { state = State{}; }

std::vector<std::string> after(const std::string& marker) {
  std::string event = marker;
  int nth = 1;
  if (auto hash = marker.rfind('#'); hash != std::string::npos) {
    event = marker.substr(0, hash);
    nth = std::stoi(marker.substr(hash + 1));
  }
  for (auto at = state.trace.begin(); at != state.trace.end(); ++at) {
    if (*at == event && --nth == 0) return {at + 1, state.trace.end()};
  }
  return {"(no " + marker + ")"};
}

namespace {

void note(const std::string& event) { state.trace.push_back(event); }

StationHook stationhook = nullptr;

// What next returns for a receive that the pass hook cut short.
const std::string CUT = "\x07cut";

// The next script entry for a receive; keys on the way are typed, pauses
// waited, and what strangers send dropped (in getpacket told to the hook).
std::string next(bool getting = false) {
  for (;;) {
    if (state.script.empty()) throw End{};
    std::string e = state.script.front();
    state.script.pop_front();
    if (e.size() == 2 && e[0] == '\x02') {
      state.keys.push_back(static_cast<unsigned char>(e[1]));
      continue;
    }
    if (!e.empty() && e[0] == '\x03') {
      if (getting && stationhook) {
        note("heard:" + e.substr(1));
        stationhook(STRANGERNODE, e.c_str() + 1);
      }
      continue;
    }
    if (e.size() == 3 && e[0] == '\x06') {
      if (getting && state.unframedhook) {
        unsigned char area[DATASIZE];
        Kin kin;
        kin.kind = static_cast<uint8_t>(e[1]);
        kin.role = e[2];
        encodekin(area, kin);
        note(std::string("kin:") + std::to_string(kin.kind) + e[2]);
        state.unframedhook(area, DATASIZE);
        if (state.passhook && state.passhook()) return CUT;
      }
      continue;
    }
    if (!e.empty() && e[0] == '\x04') {
      state.clockns += std::stoll(e.substr(1)) * 1'000'000;
      continue;
    }
    if (!e.empty() && e[0] == '\x05') {
      size_t end = e.find('\x05', 1);
      state.clockns += std::stoll(e.substr(1, end - 1));
      return e.substr(end + 1);
    }
    state.clockns += REPEATGAP_NS;
    return e;
  }
}

}  // namespace
}  // namespace script

using script::note;
using script::state;

// ---- The packet channel ----

void postlistens() { note("listen"); }

void sendpacket(const char* message) {
  state.sentat = monotonicns();
  note(std::string("send:") + message);
  if (state.onsend) state.onsend(message);
}

int getpacket(char* destination) {
  state.getwaits.push_back(state.waitlength);
  state.cutshort = false;
  std::string e = script::next(true);
  if (e == script::CUT) {
    state.cutshort = true;
    note("get:cut");
    return 0;
  }
  if (e == script::TIMEOUT) {
    ++retry;
    note("get:-");
    return 0;
  }
  note("get:" + e);
  std::memcpy(destination, e.c_str(), e.size() + 1);
  return 1;
}

int getpacketby(char* destination, long long end, bool counted) {
  state.timeouts.push_back(end - state.sentat);
  const int32_t before = retry;
  const int came = getpacket(destination);
  if (!came && !counted) retry = before;
  return came;
}

void setwaitlength(long long ns) { state.waitlength = ns; }

long long lastsent() { return state.sentat; }

int waitfirstpacket(const char* expected) {
  state.firstwaits.push_back(state.waitlength);
  std::string e = script::next();
  int found = e == expected ? 1 : 0;
  if (!found) {
    if (e != script::TIMEOUT) ADD_FAILURE_AT(__FILE__, __LINE__);
    ++retry;
  }
  note(std::string("first:") + expected + ":" + std::to_string(found));
  return found;
}

// The receiving side's early waits (uncounted) end only on the message they
// wait for at the head of the script, and take nothing else from it.
int waitfirstpacketby(const char* expected, long long, bool counted) {
  if (counted) return waitfirstpacket(expected);
  if (state.script.empty() || state.script.front() != expected) return 0;
  return waitfirstpacket(expected);
}

// The sending side's pause: the script's receiving sides make themselves
// known only in the dialogue's place, so the pause runs its length.
void onfindunframed(FindHook) {}
int pauseuntil(long long) {
  note("sleep:1");
  return 0;
}

void onotherstation(StationHook hook) { script::stationhook = hook; }

// Our packets beside the dialogue: counted, not noted in the trace, whose
// steps are the dialogue's alone.
void sendunframed(const unsigned char* area) {
  (void)area;
  ++state.unframedsent;
}

void onunframed(UnframedHook hook) { state.unframedhook = hook; }

// What else a wait waits for: asked after each packet of ours beside the
// dialogue that a receive meets on its way.
void onwaitpass(PassHook hook) { state.passhook = hook; }
bool waitcutshort() { return state.cutshort; }
unsigned char other[6];

// ---- Display ----

void output(const char* s) { note(std::string("out:") + s); }

// Lines on standard error beside the dialogue: not steps of it.
void tellnote(const char*) {}
void flushnotes() {}

void dispstat() {
  note("stat:" + std::to_string(badpack) + "/" + std::to_string(retry) + "/" +
       std::to_string(packets) + "/" + std::to_string(bytes));
}

// What the exchanges tell the progress tracking: counted, not traced.
void tracklooking(long long) { ++state.lookings; }
void trackheard(long long) { ++state.heards; }
void trackending() { ++state.endings; }
void trackdatastart(long long) {}
void tracknote(const char* text, long long) { note(std::string("note:") + (text ? text : "")); }
void tracksize(int64_t) {}
void startprogress(bool) {}
void trackrun(int, int, int64_t, bool) {}
void trackfile(const char*) {}
void holdline(const char*, FILE*) {}
void dropheld() {}

void quitter(int16_t box) {
  note("quit:" + std::to_string(box));
  if (box != 0 || !state.quitreturns) throw script::Quit{box};
  closetransferfile();
  socketopen = false;
}

void endrun(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

// ---- Console ----

void gotoxy(int x, int y) { note("at:" + std::to_string(x) + "," + std::to_string(y)); }

int cprintf(const char* format, ...) {
  char text[2000];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  note(std::string("put:") + text);
  return n;
}

int kbhit() { return state.keys.empty() ? 0 : 1; }

int getch() {
  if (state.keys.empty()) throw script::End{};
  int k = state.keys.front();
  state.keys.pop_front();
  note("key:" + std::to_string(k));
  return k;
}

// The sides' input file waits with the console: no stop and no wake-up
// here, where every file sent is a regular one.
bool conio_stoppending() { return false; }
int conio_wakefds(int*, int) { return 0; }

// ---- Clock ----

void gettime(time* t) {
  *t = time{};
  note("clock");
}

void sleepseconds(unsigned seconds) { note("sleep:" + std::to_string(seconds)); }

// Every reading a microsecond after the one before: a script takes no time.
long long monotonicns() { return state.clockns += 1000; }

// ---- Socket open ----

uint8_t ipxopensocket(uint8_t /*longevity*/, int16_t* s) {
  note("open:" + std::to_string(*s) + ":" + (fp ? "fp" : "-"));
  return state.opencc;
}

void ipxgetaddress(unsigned char* netnode) { std::memset(netnode, 0, 10); }

}  // namespace lanferry
