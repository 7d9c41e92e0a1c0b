// The packet channel: one message string per broadcast packet, a ring of ten
// receive blocks, the "ipxo" framing and the peer filter.
//
// Order of delivery. The driver moves at most one arrived packet into a block
// per driver call, in the order the packets arrived. Right after every driver
// call the channel notes each block that has newly become complete and gives
// it the next arrival number; a wait serves complete blocks oldest first, so
// a late repeat can never be handed over before the message that came first.
//
// Pacing. A wait lasts a length of wall-clock time from its start (one
// second unless the side chose another), whatever arrives meanwhile that ends
// no wait. Every pass gives the driver its turn, and the driver's turn waits a
// short slice for the next packet, key or signal, never past the end of the
// wait: an idle wait costs almost no CPU. Before a wait is declared over, the
// network is looked at once more.
#include "transport/channel.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "display/display.h"
#include "platform/clock/clock.h"
#include "shell/lanferry.h"
#include "transport/exchange.h"

namespace lanferry {

IPXECB recv[RINGSIZE];
IPXHEADER rheader[RINGSIZE];
unsigned char rbuffer[RINGSIZE][DATASIZE];
IPXECB send;
IPXHEADER sheader;
unsigned char sbuffer[DATASIZE];
unsigned char other[6];

namespace {

// Arrival number of each complete block, 0 while the driver holds it (or
// before a driver call has shown it complete).
uint64_t arrival[RINGSIZE];
uint64_t arrivals = 0;

// The last send was refused by the network and the one before was not: the
// next timeout shows it in place of RETRY.
bool refused = false;

// The length of the waits, and when the last message went out.
long long waitlength = WAIT_NS;
long long sentat = 0;
static_assert(std::char_traits<char>::length(SENDFAILEDTEXT) <= LASTMESSAGE_WIDTH);

// What getpacket tells of messages from other stations, and to whom.
StationHook stationhook = nullptr;
// Where the peer's packets without the framing go, and the data area of ours.
UnframedHook unframedhook = nullptr;
unsigned char unframedbuffer[DATASIZE];
FindHook findhook = nullptr;
unsigned char ournode[6];
char strangertext[MAXMESSAGE + 1];
// What else a wait for the peer's message waits for.
PassHook passhook = nullptr;
bool cutshort = false;  // the last wait was ended by the pass hook

// Gives every block that has become complete since the last look its arrival
// number. Called after each driver call, which completes at most one block.
void notearrivals() {
  // Blocks found complete together are numbered in the order the driver
  // completed them where it tells (ipxcompletion), else by their index.
  for (;;) {
    int next = -1;
    for (int i = 0; i < RINGSIZE; ++i)
      if (recv[i].inuse == 0 && arrival[i] == 0 &&
          (next < 0 || ipxcompletion(&recv[i]) < ipxcompletion(&recv[next])))
        next = i;
    if (next < 0) return;
    arrival[next] = ++arrivals;
  }
}

// The complete block that arrived first, or -1.
int oldestblock() {
  int found = -1;
  for (int i = 0; i < RINGSIZE; ++i) {
    if (recv[i].inuse != 0 || arrival[i] == 0) continue;
    if (found < 0 || arrival[i] < arrival[found]) found = i;
  }
  return found;
}

void relinquish() {
  ipxrelenquishcontrol();
  notearrivals();
}

void arm(int i) {
  setsocketfield(&recv[i].socket, static_cast<uint16_t>(socket));
  recv[i].esraddress = ipxcompletionroutine();
  recv[i].fragcount = 2;
  recv[i].fragaddr1 = ipxfaraddress(&rheader[i]);
  recv[i].fragsize1 = sizeof(IPXHEADER);
  recv[i].fragaddr2 = ipxfaraddress(rbuffer[i]);
  recv[i].fragsize2 = DATASIZE;
  arrival[i] = 0;
  ipxlistenforpacket(&recv[i]);
  notearrivals();
}

// How much of block i's data area the packet in it filled, as its IPX length
// field (high byte first, written by the driver) says: the rest of the area
// still holds what earlier, longer packets left there.
int datalength(int i) {
  unsigned char field[2];
  std::memcpy(field, &rheader[i].length, sizeof field);
  int n = (field[0] << 8 | field[1]) - static_cast<int>(sizeof(IPXHEADER));
  return n < 0 ? 0 : n > DATASIZE ? DATASIZE : n;
}

// The packet's data starts with "ipxo" and its NUL.
bool hasmagic(int i) {
  return datalength(i) >= MAGICSIZE && std::memcmp(rbuffer[i], MAGIC, MAGICSIZE) == 0;
}

// The text of block i's message and its length: up to its NUL, or to the end
// of the packet when it has none there, and at most a message.
const char* messagetext(int i) { return reinterpret_cast<const char*>(rbuffer[i]) + MAGICSIZE; }
size_t messagelength(int i) {
  size_t n = strnlen(messagetext(i), static_cast<size_t>(datalength(i) - MAGICSIZE));
  return n > MAXMESSAGE ? MAXMESSAGE : n;
}

// The end of a wait that found nothing.
void timeout() {
  ++retry;
  dispstat();
  output(refused ? SENDFAILEDTEXT : RETRYTEXT);
  refused = false;
}

// A packet beside the dialogue from another node that the find hook takes.
bool foundbykin(int i) {
  return findhook && std::memcmp(rheader[i].source.nodeadd, ournode, sizeof ournode) != 0 &&
         findhook(rheader[i].source.nodeadd, rbuffer[i], static_cast<size_t>(datalength(i)));
}

// One scan of the ring: the complete blocks, oldest first. Each block
// examined is armed again, except the one that matches: it is returned (or -1
// for none) still complete, so the caller takes what it needs and then arms
// it. The match test is called only for blocks that carry the magic.
template <typename Match>
int scan(Match matches, bool peerknown) {
  // Arming may complete another block; a scan still examines at most one
  // ring's worth, so a flood cannot keep it going.
  for (int k = 0; k < RINGSIZE; ++k) {
    int i = oldestblock();
    if (i < 0) break;
    if (hasmagic(i)) {
      if (matches(i)) return i;
    } else if (peerknown && unframedhook && compaddr(i) == 1) {
      unframedhook(rbuffer[i], static_cast<size_t>(datalength(i)));
    } else if (!peerknown && foundbykin(i)) {
      return i;
    }
    arm(i);
  }
  return -1;
}

// The wait of getpacket and waitfirstpacket, pass by pass: the driver's
// turn, a scan of the ring, the pass hook (getpacket's), the Esc test and
// the live fields, until a block matches (returned still complete), the pass
// hook ends the wait (-2), or the monotonic time end has passed and one more
// look has found none (-1, the timeout counted and shown).
template <typename Match>
int waitfor(Match matches, long long end, bool peerknown, bool counted = true) {
  cutshort = false;
  ipxwaituntil(end);
  for (;;) {
    bool over = monotonicns() >= end;
    relinquish();
    int i = scan(matches, peerknown);
    if (i >= 0) {
      ipxwaituntil(0);
      return i;
    }
    if (peerknown && passhook && passhook()) {
      ipxwaituntil(0);
      cutshort = true;
      return -2;
    }
    if (over) break;
    esctest();
    dispstat();
  }
  ipxwaituntil(0);
  if (counted) timeout();
  return -1;
}

// Whatever the packet of block i holds, the text copied is at most a message
// and always ends with its NUL.
void copytext(int i, char* destination) {
  size_t n = messagelength(i);
  std::memcpy(destination, messagetext(i), n);
  destination[n] = '\0';
}

}  // namespace

void postlistens() {
  refused = false;  // nothing sent yet on this socket
  unsigned char netnode[10] = {};
  ipxgetaddress(netnode);
  std::memcpy(ournode, netnode + 4, sizeof ournode);
  for (int i = 0; i < RINGSIZE; ++i) arm(i);
}

namespace {

// Broadcasts the data area in buffer from the send block; true when the
// network refused it.
bool broadcast(unsigned char* buffer) {
  std::memset(sheader.dest.netadd, 0, sizeof sheader.dest.netadd);
  std::memset(sheader.dest.nodeadd, 0xff, sizeof sheader.dest.nodeadd);
  std::memset(send.immedaddr, 0xff, sizeof send.immedaddr);
  setsocketfield(&sheader.dest.socket, static_cast<uint16_t>(socket));
  setsocketfield(&send.socket, static_cast<uint16_t>(socket));
  send.esraddress = ipxfaraddress(nullptr);
  sheader.type = PACKETTYPE;
  send.fragcount = 2;
  send.fragaddr1 = ipxfaraddress(&sheader);
  send.fragsize1 = sizeof(IPXHEADER);
  send.fragaddr2 = ipxfaraddress(buffer);
  send.fragsize2 = DATASIZE;
  ipxsendpacket(&send);
  notearrivals();
  // The driver completes a send at once; any code but 0 means the network
  // refused it (the driver keeps why, for the end of the run).
  return send.inuse == 0 && send.cc != 0;
}

// The driver may still hold the last packet: never rewrite it under it.
void waitforsendblock() {
  while (send.inuse != 0) {
    relinquish();
    esctest();
  }
}

}  // namespace

void sendpacket(const char* message) {
  // A message that does not fit the data area is not sent at all.
  if (strnlen(message, MAXMESSAGE + 1) > MAXMESSAGE) return;
  waitforsendblock();
  std::memcpy(sbuffer, MAGIC, MAGICSIZE);
  std::strcpy(reinterpret_cast<char*>(sbuffer) + MAGICSIZE, message);
  // The block still holds the completion code of the send before.
  bool refusedbefore = send.cc != 0;
  bool refusednow = broadcast(sbuffer);
  sentat = monotonicns();
  refused = refusednow && !refusedbefore;
}

void sendunframed(const unsigned char* area) {
  if (std::memcmp(area, MAGIC, MAGICSIZE) == 0) return;
  waitforsendblock();
  std::memcpy(unframedbuffer, area, DATASIZE);
  broadcast(unframedbuffer);
}

void onunframed(UnframedHook hook) { unframedhook = hook; }

void onfindunframed(FindHook hook) { findhook = hook; }

int pauseuntil(long long end) {
  ipxwaituntil(end);
  for (;;) {
    bool over = monotonicns() >= end;
    relinquish();
    // Only the packets without the framing are looked at (oldest first);
    // every framed one stays complete with its arrival number.
    for (;;) {
      int found = -1;
      for (int i = 0; i < RINGSIZE; ++i) {
        if (recv[i].inuse != 0 || arrival[i] == 0 || hasmagic(i)) continue;
        if (found < 0 || arrival[i] < arrival[found]) found = i;
      }
      if (found < 0) break;
      if (foundbykin(found)) {
        std::memcpy(other, rheader[found].source.nodeadd, sizeof other);
        // What came before it a discovery wait would have passed over.
        const uint64_t at = arrival[found];
        for (int i = 0; i < RINGSIZE; ++i)
          if (i != found && recv[i].inuse == 0 && arrival[i] != 0 && arrival[i] < at) arm(i);
        arm(found);
        ipxwaituntil(0);
        return 1;
      }
      arm(found);
    }
    if (over) break;
    esctest();
  }
  ipxwaituntil(0);
  return 0;
}

void setwaitlength(long long ns) { waitlength = ns; }

long long lastsent() { return sentat; }

int getpacket(char* destination) { return getpacketby(destination, monotonicns() + waitlength); }

int getpacketby(char* destination, long long end, bool counted) {
  int i = waitfor([](int b) {
    if (compaddr(b) == 1) return true;
    if (stationhook && std::memcmp(rheader[b].source.nodeadd, ournode, sizeof ournode) != 0) {
      copytext(b, strangertext);
      stationhook(rheader[b].source.nodeadd, strangertext);
    }
    return false;
  }, end, true, counted);
  if (i < 0) return 0;
  copytext(i, destination);
  arm(i);
  return 1;
}

void onotherstation(StationHook hook) { stationhook = hook; }

void onwaitpass(PassHook hook) { passhook = hook; }

bool waitcutshort() { return cutshort; }

int waitfirstpacket(const char* expected) {
  return waitfirstpacketby(expected, monotonicns() + waitlength);
}

int waitfirstpacketby(const char* expected, long long end, bool counted) {
  size_t length = strnlen(expected, MAXMESSAGE + 1);
  // The message as getpacket would take it must be exactly the one expected.
  int i = waitfor([&](int b) {
    return messagelength(b) == length && std::memcmp(messagetext(b), expected, length) == 0;
  }, end, false, counted);
  if (i < 0) return 0;
  std::memcpy(other, rheader[i].source.nodeadd, sizeof other);
  arm(i);
  return 1;
}

int compaddr(int num) {
  for (int k = 0; k < 6; ++k)
    if (other[k] != rheader[num].source.nodeadd[k]) return 0;
  return 1;
}

}  // namespace lanferry
