// The driver binding on DOS: the resident IPX driver found through the
// multiplex interrupt 2Fh (AX=7A00h) and called at its far entry with the
// function number in BX.
#include "ipx/ipx.h"

#include "platform/dos/dos.h"

namespace lanferry {

// Offset, then segment: the layout an indirect far call takes.
void* ipxentry = nullptr;

namespace {

// The driver's registers for one call.
struct Call {
  uint16_t ax, bx, dx, si;
};

// A far call to the driver. ES:SI points into the program's segment; the
// driver may change any register but CS, SS, SP, so DS, ES and EBP are kept.
void callipx(Call& c) {
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "lcallw *%[entry]\n\t"
      "popw %%ds\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "popl %%ebp"
      : "+a"(c.ax), "+b"(c.bx), "+d"(c.dx), "+S"(c.si)
      : [entry] "m"(ipxentry)
      : "ecx", "edi", "memory", "cc");
}

}  // namespace

ipxfar ipxfaraddress(void* p) { return p ? dos::faraddress(p) : 0; }

// The completion routine (start.S) stamps a filled block's link address
// (the driver's no longer once the block is complete) with the next count
// of lf_completions.
extern "C" {
uint32_t lf_completions = 0;
void lf_oncompletion();
}

ipxfar ipxcompletionroutine() {
  return static_cast<uint32_t>(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&lf_oncompletion))) |
         (static_cast<uint32_t>(dos::codeseg()) << 16);
}

uint32_t ipxcompletion(const IPXECB* ecb) { return ecb->linkaddress; }

void* ipxinit() {
  uint16_t ax = 0x7a00, di = 0, es = 0;
  asm volatile(
      "pushw %%es\n\t"
      "pushl %%ebp\n\t"
      "int $0x2f\n\t"
      "popl %%ebp\n\t"
      "movw %%es, %1\n\t"
      "popw %%es"
      : "+a"(ax), "=d"(es), "=D"(di)
      :
      : "ebx", "ecx", "esi", "memory", "cc");
  if ((ax & 0xff) != 0xff) {
    ipxentry = nullptr;
  } else {
    ipxentry = reinterpret_cast<void*>(static_cast<uintptr_t>(di) |
                                       (static_cast<uintptr_t>(es) << 16));
  }
  return ipxentry;
}

uint8_t ipxopensocket(uint8_t longevity, int16_t* socket) {
  Call c{longevity, 0x00, static_cast<uint16_t>(*socket), 0};
  callipx(c);
  *socket = static_cast<int16_t>(c.dx);
  return static_cast<uint8_t>(c.ax);
}

void ipxclosesocket(uint16_t socket) {
  Call c{0, 0x01, socket, 0};
  callipx(c);
}

void ipxsendpacket(IPXECB* ecb) {
  Call c{0, 0x03, 0, dos::offsetof_(ecb)};
  callipx(c);
}

uint8_t ipxlistenforpacket(IPXECB* ecb) {
  Call c{0, 0x04, 0, dos::offsetof_(ecb)};
  callipx(c);
  return static_cast<uint8_t>(c.ax);
}

void ipxrelenquishcontrol() {
  Call c{0, 0x0a, 0, 0};
  callipx(c);
}

// The waits are measured by the clock on DOS; the driver needs no deadline.
void ipxwaituntil(long long /*end*/) {}

void ipxgetaddress(unsigned char* netnode) {
  Call c{0, 0x09, 0, dos::offsetof_(netnode)};
  callipx(c);
}

uint16_t ipxgetmaxpacketsize() {
  Call c{0, 0x1a, 0, 0};
  callipx(c);
  return c.ax;
}

uint16_t reverseword(uint16_t w) { return static_cast<uint16_t>((w >> 8) | (w << 8)); }

}  // namespace lanferry
