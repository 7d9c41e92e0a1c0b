// The strict peer's packet channel: ten receive blocks with "ipxo" framing,
// 1030-byte broadcasts, the peer filter by source node once discovery is
// over, and waits of a fixed wall-clock length, as a DOS machine of one speed
// has them. Written from the dialogue's description alone, so that it shares
// nothing with our own channel but the IPX driver and the wire constants.
//
// It also keeps the peer's trace: one line per message sent, received or
// dropped and per timeout, each with a monotonic time in milliseconds and the
// state the side was in:
//   <ms> SEND <state> <message>
//   <ms> RECV <state> <message>      handed to the side
//   <ms> DROP <state> <message>      examined and thrown away
//   <ms> TIMEOUT <state>
//   <ms> <WORD> <state> <text>       START, DONE, ERROR, DEADLINE
// Messages are cut after TRACEMAX characters and bytes outside printable
// ASCII are written as \xNN.
#pragma once

#include <cstdint>

#include "ipx/ipx.h"
#include "transport/channel.h"

namespace lanferry::strict {

// Which complete block a wait examines first.
enum class Order {
  arrival,  // the one whose packet arrived first
  lowest,   // the lowest-numbered one
};

struct Settings {
  long timeoutms = 1000;     // length of one wait
  Order order = Order::arrival;
  long deadlines = 120;      // the peer ends itself (status DEADLINEEXIT) after this
  // Phase 2 as an earlier build of ours answered discovery messages: each
  // fresh one once, with one pass of S3 or R3, then back to S2 or R2 (one
  // left in the buffer by a timeout not answered again). Otherwise S3 and R3
  // as the tables state.
  bool answeronce = false;
};

// The peer's options, and the words of --order.
inline constexpr char OPTTIMEOUT[] = "--timeout";
inline constexpr char OPTORDER[] = "--order";
inline constexpr char OPTDEADLINE[] = "--deadline";
inline constexpr char OPTTRACE[] = "--trace";
inline constexpr char ORDERARRIVAL[] = "arrival";
inline constexpr char ORDERLOWEST[] = "lowest";
inline constexpr char OPTANSWER[] = "--answer";
inline constexpr char ANSWERTABLES[] = "tables";
inline constexpr char ANSWERONCE[] = "once";

inline constexpr int DEADLINEEXIT = 3;
inline constexpr int TRACEMAX = 60;

// Trace words.
inline constexpr char TSEND[] = "SEND";
inline constexpr char TRECV[] = "RECV";
inline constexpr char TDROP[] = "DROP";
inline constexpr char TTIMEOUT[] = "TIMEOUT";
inline constexpr char TSTART[] = "START";
inline constexpr char TDONE[] = "DONE";
inline constexpr char TERROR[] = "ERROR";
inline constexpr char TDEADLINE[] = "DEADLINE";

extern Settings settings;
// The state the side is in, for the trace ("S1".."S8", "R1".."R10").
extern const char* state;

extern int16_t socket;
extern IPXECB recv[RINGSIZE];
extern IPXHEADER rheader[RINGSIZE];
extern unsigned char rbuffer[RINGSIZE][DATASIZE];
extern unsigned char other[6];
// Timeouts of the waits.
extern long retry;

// Milliseconds of the monotonic clock (the same clock in every process).
double nowms();
// Opens the trace (truncating it); false when it cannot be written.
bool opentrace(const char* path);
void trace(const char* word, const char* text);
// Ends the process with DEADLINEEXIT once the deadline has passed.
void checkdeadline();

void postlistens();
void sendpacket(const char* message);
// Copies the peer's next message (at most MAXMESSAGE characters and the NUL)
// into destination; after a wait of settings.timeoutms with none, leaves it
// unchanged.
void getpacket(char* destination);
// 1 when any node sent exactly expected (that node is the peer from then on),
// 0 after a wait of settings.timeoutms.
int waitfirstpacket(const char* expected);
int compaddr(int num);
// One turn of the driver, which moves at most one packet into a block; the
// blocks completed in it are stamped in that order.
void turn();

}  // namespace lanferry::strict
