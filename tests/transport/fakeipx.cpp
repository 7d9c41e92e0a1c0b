/*
 * Plays the driver, screen and keyboard on one shared state, with time advancing in turns instead
 * of by a clock. Each relinquish or send runs one turn, which counts down a held send block and
 * then delivers at most one queued arrival. Listening adds a block to the posted list and delivery
 * takes it off, so a block must be posted again before it can receive another packet.
 */
#include "fakeipx.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "display/display.h"
#include "platform/console/conio.h"
#include "shell/lanferry.h"
#include "transport/channel.h"

namespace lanferry {

namespace fake {

State state;

void reset() {
  // Also empties the posted list and drops the onturn callback, so a test sets these up after the
  // reset.
  state = State{};
  std::memset(recv, 0, sizeof recv);
  std::memset(rheader, 0, sizeof rheader);
  std::memset(rbuffer, 0, sizeof rbuffer);
  std::memset(&send, 0, sizeof send);
  std::memset(&sheader, 0, sizeof sheader);
  std::memset(sbuffer, 0, sizeof sbuffer);
  std::memset(other, 0, sizeof other);
}

std::vector<unsigned char> framed(const std::string& text) {
  std::vector<unsigned char> d(MAGIC, MAGIC + 4);
  d.push_back(0);
  d.insert(d.end(), text.begin(), text.end());
  d.push_back(0);
  return d;
}

bool isposted(const IPXECB* ecb) {
  return std::find(state.posted.begin(), state.posted.end(), ecb) != state.posted.end();
}

// Writes the packet through the block's fragments, as a driver does: the
// header with the packet's length, then its data, and no more.
void complete(const Arrival& a) {
  // A negative block number needs at least one posted block, because front() is taken before the
  // check below; turn() makes sure of that.
  IPXECB* ecb = a.block < 0 ? state.posted.front() : &recv[a.block];
  auto at = std::find(state.posted.begin(), state.posted.end(), ecb);
  if (at == state.posted.end()) throw std::logic_error("packet for a block that is not posted");
  state.posted.erase(at);
  IPXHEADER h{};
  // The length field counts the header and the data, high byte first.
  const size_t length = sizeof h + a.data.size();
  // With 1000 data bytes and the 30-byte header the length is 1030, or 0x0406, stored as 04 06.
  const unsigned char field[2] = {static_cast<unsigned char>(length >> 8),
                                  static_cast<unsigned char>(length)};
  std::memcpy(&h.length, field, 2);
  h.type = 4;
  std::memset(h.dest.nodeadd, 0xff, 6);
  std::memcpy(h.source.nodeadd, a.node, 6);
  std::memcpy(ecb->fragaddr1, &h, std::min<size_t>(ecb->fragsize1, sizeof h));
  if (!a.data.empty())
    std::memcpy(ecb->fragaddr2, a.data.data(), std::min<size_t>(ecb->fragsize2, a.data.size()));
  std::memcpy(ecb->immedaddr, a.node, 6);
  ecb->inuse = 0;
}

namespace {
void turn() {
  // With holdturns 2, the first later turn leaves 1 and the second frees the block.
  if (state.held && --state.heldleft <= 0) {
    state.held->inuse = 0;
    state.held = nullptr;
  }
  // The next packet waits until its block is posted.
  if (state.arrivals.empty() || state.posted.empty()) return;
  const Arrival& a = state.arrivals.front();
  if (a.block >= 0 && !isposted(&recv[a.block])) return;
  complete(a);
  // Popped only after the delivery, since a refers to the queue's front element.
  state.arrivals.pop_front();
}
}  // namespace

}  // namespace fake

using fake::state;

// ---- the binding ----
void* ipxentry = nullptr;
void* ipxinit() { return ipxentry = &state; }
uint8_t ipxopensocket(uint8_t, int16_t*) { return 0; }
void ipxclosesocket(uint16_t) {}
void ipxsendpacket(IPXECB* ecb) {
  // The turn comes first, so a packet can arrive during a send, and this send's own turn does not
  // count towards its hold.
  fake::turn();
  fake::Sent s;
  s.ecb = *ecb;
  auto* p1 = static_cast<unsigned char*>(ecb->fragaddr1);
  auto* p2 = static_cast<unsigned char*>(ecb->fragaddr2);
  s.frag1.assign(p1, p1 + ecb->fragsize1);
  s.frag2.assign(p2, p2 + ecb->fragsize2);
  state.sent.push_back(std::move(s));
  ecb->cc = state.sendcc;
  ecb->inuse = 0xff;
  if (state.holdturns > 0) {
    state.held = ecb;
    state.heldleft = state.holdturns;
  } else {
    ecb->inuse = 0;
  }
}
uint8_t ipxlistenforpacket(IPXECB* ecb) {
  ++state.listens;
  // Posting a block again keeps its place in the order, though listens still counts the call.
  if (!fake::isposted(ecb)) state.posted.push_back(ecb);
  ecb->inuse = 0xfe;
  return 0;
}
void ipxrelenquishcontrol() {
  ++state.relinquishes;
  // Packets queued by the callback can still arrive in this same turn.
  if (state.onturn) state.onturn();
  fake::turn();
}
void ipxwaituntil(long long end) {
  ++state.waituntils;
  // Only records the deadline and returns at once, so tests spend no real time waiting.
  state.waitend = end;
}
void ipxgetaddress(unsigned char* netnode) { std::memset(netnode, 0, 10); }
uint16_t ipxgetmaxpacketsize() { return 1030; }
uint16_t reverseword(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }

// ---- the display ----
void mywindow(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void disscreen() {}
void output(const char* s) {
  state.outputs.emplace_back(s);
  // Grows in step with outputs, so equal indexes belong to the same call.
  state.retryatoutput.push_back(retry);
  state.dispstatsatoutput = state.dispstats;
}
void dispstat() { ++state.dispstats; }
void quitter(int16_t box) { throw fake::Quit{box}; }

// ---- the keyboard ----
int kbhit() {
  ++state.kbhits;
  return state.keys.empty() ? 0 : 1;
}
int getch() {
  ++state.getchs;
  // An empty queue fails the test rather than blocking it.
  if (state.keys.empty()) throw std::logic_error("getch with no key waiting");
  int k = state.keys.front();
  state.keys.pop_front();
  return k;
}

}  // namespace lanferry
