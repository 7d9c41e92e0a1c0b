// A stand-in for the IPX driver, the display and the keyboard, linked into
// the channel's unit tests instead of the real ones: it records what the
// channel hands over and lets a test decide what arrives, and when.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ipx/ipx.h"

namespace lanferry::fake {

// One packet as the channel described it to ipxsendpacket.
struct Sent {
  IPXECB ecb;                       // the block at the time of the call
  std::vector<unsigned char> frag1; // bytes of fragment 1
  std::vector<unsigned char> frag2; // bytes of fragment 2
};

// A packet to be put into a posted block at a driver turn.
struct Arrival {
  int block;                        // receive block number, or -1: the longest posted
  unsigned char node[6];            // source node
  std::vector<unsigned char> data;  // the packet's data (at most 1000 bytes fit a block)
};

// quitter() does not return: the fake throws this instead.
struct Quit {
  int box;
};

struct State {
  // Driver calls.
  long relinquishes = 0;
  long listens = 0;
  std::vector<IPXECB*> posted;      // oldest first
  std::vector<Sent> sent;
  // ipxsendpacket keeps the send block for this many turns (0: none).
  long holdturns = 0;
  long heldleft = 0;
  IPXECB* held = nullptr;
  // The completion code ipxsendpacket gives a send (0xFF: the network refused it).
  uint8_t sendcc = 0;
  // Packets that arrive, one per driver turn (relinquish or send).
  std::deque<Arrival> arrivals;
  // What the channel last told ipxwaituntil, and how often it did.
  long long waitend = 0;
  long waituntils = 0;
  // Called at each ipxrelenquishcontrol, before any delivery.
  std::function<void()> onturn;
  // Display and keyboard.
  long dispstats = 0;
  std::vector<std::string> outputs;
  std::vector<int32_t> retryatoutput;  // retry when output() ran
  long dispstatsatoutput = -1;         // dispstat count when output() last ran
  std::deque<int> keys;
  long kbhits = 0;
  long getchs = 0;
};

extern State state;

// Clears the fake and the channel's blocks and buffers.
void reset();
// A data area: "ipxo", NUL, text, NUL.
std::vector<unsigned char> framed(const std::string& text);
// Puts a packet into block i at once (the block must be posted).
void complete(const Arrival& a);
bool isposted(const IPXECB* ecb);

}  // namespace lanferry::fake
