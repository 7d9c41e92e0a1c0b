// The strict peer's packet channel: ten receive blocks with "ipxo" framing,
// 1030-byte broadcasts, the peer filter by source node once discovery is
// over, and waits of a fixed wall-clock length, as a DOS machine of one speed
// has them. Written from the dialogue's description alone, so that it shares
// nothing with our own channel but the IPX driver and the wire constants. In
// the DOS mode (settings.dos) not even the driver: the blocks are filled by
// the DOS PC's driver of dosdriver.h, in the background.
//
// It also keeps the peer's trace: one line per message sent, received or
// dropped and per timeout, each with a monotonic time in milliseconds and the
// state the side was in:
//   <ms> SEND <state> <message>
//   <ms> RECV <state> <message>      handed to the side
//   <ms> DROP <state> <message>      examined and thrown away
//   <ms> TIMEOUT <state>
//   <ms> LOST <state> <message>      DOS mode: came while no block was armed
//   <ms> STALL <state> <where> <ms>  the side is busy (--stall)
//   <ms> NODE <state> <node>         this station's node, once the driver runs
//   <ms> PEER <state> <node>         discovery took that node as the peer
//   <ms> <WORD> <state> <text>       START, DONE, ERROR, DEADLINE, VANISH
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
  // The DOS PC: its own driver (dosdriver.h) fills the blocks in the
  // background, and the lowest-numbered complete block is served first.
  bool dos = false;
  // Stalls: the side is busy elsewhere for this long (0: never) while the
  // driver goes on filling blocks. Before every send; after the verdict on a
  // chunk (the sides, in strictpeer.cpp); and at the start of one wait in
  // RANDOMSTALLODDS, a random length from half of randomstallms up to all.
  long sendstallms = 0;
  long verdictstallms = 0;
  long randomstallms = 0;
  // With a range (--stall verdict:MIN-MAX), each verdict stall is a random
  // length from verdictstallmin to verdictstallms; -1: always the same.
  long verdictstallmin = -1;
  // The receiving side right after it first sends its verdict ("IPXSTROK" or
  // "IPXSTRERROR"), before it waits (the screen's update, a disk cache's
  // write): a random length from replystallmin to replystallms (0: never).
  long replystallmin = 0;
  long replystallms = 0;
  unsigned long long seed = 1;  // of the random stalls
  // The DOS mode: the driver fills the block armed last first (else first),
  // and frames come no closer than spacingus microseconds (dosdriver.h).
  bool lifo = false;
  long spacingus = 0;
};

// One wait in this many begins with a random stall.
inline constexpr int RANDOMSTALLODDS = 4;
// An idle pass of the DOS mode lasts at most this long (a packet ends it
// sooner).
inline constexpr double IDLEPASSMS = 1.0;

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
inline constexpr char OPTDOS[] = "--dos";
inline constexpr char OPTSTALL[] = "--stall";
inline constexpr char OPTSEED[] = "--seed";
inline constexpr char OPTNEXT[] = "--next";
inline constexpr char OPTGAP[] = "--gap";
inline constexpr char OPTVANISH[] = "--vanish";
inline constexpr char OPTFILL[] = "--fill";
inline constexpr char FILLFIFO[] = "fifo";
inline constexpr char FILLLIFO[] = "lifo";
inline constexpr char OPTSPACING[] = "--spacing";
inline constexpr char OPTRESTART[] = "--restart";
// Where --stall WHERE:MS stalls.
inline constexpr char STALLVERDICT[] = "verdict";
inline constexpr char STALLSEND[] = "send";
inline constexpr char STALLRANDOM[] = "random";
inline constexpr char STALLREPLY[] = "reply";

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
inline constexpr char TLOST[] = "LOST";      // DOS mode: it came while no block was armed
inline constexpr char TSTALL[] = "STALL";    // <where> <ms>
inline constexpr char TVANISH[] = "VANISH";  // --vanish: the side ends here, silently
inline constexpr char TRESTART[] = "RESTART";  // --restart: the side quits and starts again
inline constexpr char TNODE[] = "NODE";      // <node>: this station's
inline constexpr char TPEER[] = "PEER";      // <node>: the peer discovery found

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

// Starts the driver: our driver core through ipxinit, or in the DOS mode the
// DOS PC's (dosdriver.h) on the network IPXNET names, and traces this
// station's node. False when there is none; the driver has said why on
// standard error.
bool startdriver();
// A node as the trace writes it: six bytes in hex, parted by colons.
void nodetext(const unsigned char node[6], char out[18]);
// Opens socket (0 is refused): 00h, or FEh / FFh as ipxopensocket.
uint8_t opensocket();
// Closes it; what arrives until it is opened again is not for the side.
void closesocket();

// The side is busy for ms while the driver goes on working; traced as a
// STALL of where.
void stall(double ms, const char* where);
// The same, untraced: the program's own pauses.
void busy(double ms);
// A number from 0 to n - 1 of the seeded generator.
unsigned long long randombelow(unsigned long long n);

void postlistens();
// Sends message, after a stall of settings.sendstallms.
void sendpacket(const char* message);
// Copies the peer's next message (at most MAXMESSAGE characters and the NUL)
// into destination; after a wait of settings.timeoutms with none, leaves it
// unchanged.
void getpacket(char* destination);
// 1 when any node sent exactly expected (that node is the peer from then on),
// 0 after a wait of settings.timeoutms.
int waitfirstpacket(const char* expected);
int compaddr(int num);
// One turn of the driver, which moves at most one packet into a block (in
// the DOS mode: every packet waiting); the blocks completed in it are
// stamped in that order.
void turn();

}  // namespace lanferry::strict
