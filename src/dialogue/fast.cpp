// The file over TCP between two of our builds; the rules are in fast.h.
#include "dialogue/fast.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/failures.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"
#include "display/display.h"
#include "display/notes.h"
#include "display/progress.h"
#include "fastpath/bundle.h"
#include "fastpath/meet.h"
#include "fastpath/stream.h"
#include "files/inputfile.h"
#include "files/transferfile.h"
#include "ipx/ipx.h"
#include "platform/clock/clock.h"
#include "platform/console/conio.h"
#include "platform/ipxdrv/ipxdrv.h"
#include "shell/lanferry.h"
#include "transport/channel.h"
#include "transport/exchange.h"

namespace lanferry {

namespace {

namespace tcp = fastpath;

// How often a wait of the stream looks at the console when nothing wakes it
// (a lone Esc is an Esc only some milliseconds after it came, and the time
// field moves on).
constexpr long long LOOKNS = 50'000'000;
// The gate's turns while R5 waits: at most one a millisecond.
constexpr long long TURNNS = 1'000'000;
// How long the receiving side waits for the header once it has confirmed
// the connection (the sending side sends it at once).
constexpr long long HEADERNS = tcp::HOLDNS;
// How long a side whose connection failed listens for the peer's stop: the
// peer sends it before it ends the connection, so it is there already on
// one segment.
constexpr long long STOPWORDNS = 200'000'000;

char iface[64] = "";
bool udpnodes = false;
// On ether a node is a MAC address, which any station can forge: an address
// named in a packet from the peer's node is taken only where the neighbour
// table puts it at that MAC, so that forging the MAC alone does not bring
// the file to another host, nor another host's file.
bool macnodes = false;
uint16_t listenport = 0;
bool used = false;

// The receiving side: its offer and the connection the gate confirmed.
unsigned char offerfields[tcp::MAXLISTENERS * (2 + tcp::ENDPOINT6SIZE) + 2 + tcp::TOKENSIZE];
size_t offerlength = 0;
int confirmed = -1;
int streaming = -1;  // the connection that carries the file, either side
long long lastturn = 0;
bool watching = false;  // R5: the gate is turned

// The sending side: the offer heard from the peer.
struct Heard {
  bool valid = false;
  tcp::endpoint at[tcp::MAXLISTENERS];
  int n = 0;
  tcp::token t;
  bool bundle = false;  // several files may go over one connection
};
Heard heard;

// The waits of the stream: the console's wake-ups, the Esc test and the
// live fields; the receiving side's wait for the header also ends at its
// deadline.
long long headerdeadline = 0;

int wakefds(int* fds, int max) { return conio_wakefds(fds, max); }

bool onwake() {
  esctest();
  dispstat();
  return headerdeadline == 0 || monotonicns() < headerdeadline;
}

// The panel's counters, in the units the dialogue shows them in. Told a
// few times a second while the bytes move, when the stream may not have
// waited at all (a link that keeps up): so the keys are read here too, and
// the Esc test draws what changed.
void countbytes(int64_t n) {
  bytes = n;
  packets = n / CHUNKLEN + 1;
  dispstat();
  esctest();
}

const tcp::hooks hooks{wakefds, onwake, countbytes, LOOKNS};

}  // namespace

const fastpath::hooks& fasthooks() { return hooks; }

namespace {

// The node's IPv4 address on udp (its first four bytes) is the endpoint's.
bool addressofnode(const tcp::endpoint& e, const unsigned char* node) {
  return e.family == AF_INET && std::memcmp(e.addr, node, 4) == 0;
}

// The connection that presented the token from the claimed endpoint comes
// from an address the link puts at the peer's MAC.
bool atpeersmac(const tcp::endpoint& from) { return tcp::neighbourat(iface, from, other); }

bool passturn() {
  if (confirmed >= 0) return true;
  if (!tcp::gateisopen()) return false;
  long long now = monotonicns();
  if (now - lastturn < TURNNS) return false;
  lastturn = now;
  confirmed = tcp::gateturn(now);
  return confirmed >= 0;
}

// An endpoint's address as people write it.
void addresstext(const tcp::endpoint& e, char* out, size_t size) {
  if (!inet_ntop(e.family, e.addr, out, static_cast<socklen_t>(size))) std::snprintf(out, size, "?");
}

// Where the connection went and why it did not come about, on standard error.
void tellmissed(const tcp::endpoint& target, const tcp::result& r, bool connected, bool notpeers) {
  const char* why = notpeers                              ? WHYTCPNOTPEERS
                    : r.what == tcp::outcome::aborted     ? nullptr
                    : !connected && r.what == tcp::outcome::refused ? WHYTCPCONNREFUSED
                    : !connected && r.what == tcp::outcome::timedout ? WHYTCPNOANSWER
                    : connected && (r.what == tcp::outcome::refused || r.what == tcp::outcome::timedout)
                        ? WHYTCPUNCONFIRMED
                        : std::strerror(r.error);
  if (!why) return;
  char address[INET6_ADDRSTRLEN];
  addresstext(target, address, sizeof address);
  char line[400];
  int n = std::snprintf(line, sizeof line, "%s", ipxdrv::WHYPREFIX);
  std::snprintf(line + n, sizeof line - n, TCPMISSED, address, static_cast<unsigned>(target.port), why);
  tellnote(line);
}

// Ends the run on a failure of the stream: why takes the bytes for its
// %lld and, when it has one, the system's reason for its %s.
[[noreturn]] void failstream(const char* format, const char* name, const char* why, int64_t n,
                             int error = 0) {
  char text[400];
  std::snprintf(text, sizeof text, why, static_cast<long long>(n), std::strerror(error));
  failname(format, name, text);
}

}  // namespace

void allowfastpath(const char* name, bool nodeisaddress, bool nodeismac, uint16_t tcpport) {
  std::snprintf(iface, sizeof iface, "%s", name ? name : "");
  udpnodes = nodeisaddress;
  macnodes = nodeismac;
  listenport = tcpport;
}

void faststart() {
  fastclose();
  heard = Heard{};
  used = false;
}

// ---- the receiving side ----

void fastopen() {
  fastclose();
  if (!iface[0]) return;
  tcp::endpoint addrs[tcp::MAXLISTENERS];
  int n = tcp::interfaceaddresses(iface, addrs, tcp::MAXLISTENERS);
  if (udpnodes) {
    // The address of the node, which the sending side checks the offer by.
    unsigned char netnode[10];
    ipxgetaddress(netnode);
    int k = 0;
    for (int i = 0; i < n; ++i)
      if (addressofnode(addrs[i], netnode + 4)) addrs[k++] = addrs[i];
    n = k > 1 ? 1 : k;
  }
  tcp::token t;
  if (n == 0 || !tcp::maketoken(t) || !tcp::gateopen(addrs, n, t, listenport)) return;
  tcp::gatevouch(macnodes ? atpeersmac : nullptr);
  for (int i = 0; i < n; ++i) {
    unsigned char wire[tcp::ENDPOINT6SIZE];
    size_t len = addrs[i].port ? tcp::putendpoint(addrs[i], wire) : 0;
    if (len) putkinfield(offerfields, sizeof offerfields, offerlength, KINENDPOINT, wire, len);
  }
  putkinfield(offerfields, sizeof offerfields, offerlength, KINTOKEN, t.bytes, tcp::TOKENSIZE);
}

void fastoffer(Kin& kin) {
  if (offerlength == 0 || !tcp::gateisopen()) return;
  kin.capabilities |= KINCAPTCP | KINCAPBUNDLE;
  kin.fields = offerfields;
  kin.fieldslength = offerlength;
}

void fastclaim(const Kin& kin) {
  if (!tcp::gateisopen()) return;
  size_t n = 0;
  const unsigned char* v = kinfield(kin, KINENDPOINT, n);
  tcp::endpoint from;
  if (!v || !tcp::getendpoint(v, n, from)) return;
  // On udp the connection comes from the address the claim's node is.
  if (udpnodes && !addressofnode(from, other)) return;
  tcp::gateclaim(from);
}

void fastwatch(bool on) {
  lastturn = 0;
  watching = on && tcp::gateisopen();
  onwaitpass(watching ? passturn : nullptr);
}

bool fastconfirmed() { return confirmed >= 0; }

bool fastreceive() {
  int sock = confirmed;
  confirmed = -1;
  streaming = sock;
  tcp::header h;
  headerdeadline = monotonicns() + HEADERNS;
  // Several files over the connection instead of the one announced.
  if (tcp::lookbundle(sock, headerdeadline, hooks) == 1) {
    headerdeadline = 0;
    used = true;
    receivebundle(sock, hooks);
    return true;
  }
  tcp::result r = tcp::recvheader(sock, h, hooks);
  headerdeadline = 0;
  const char* name = transferfilename();
  if (r.what == tcp::outcome::malformed) {
    tcp::sendverdict(sock, false, hooks);
    failstream(NOTRECEIVED, name, WHYTCPLAYOUT, 0);
  }
  if (r.what != tcp::outcome::exact) {
    // Ended (or silent) before its header: the sending side went on with
    // the dialogue.
    streaming = -1;
    close(sock);
    return false;
  }
  if (std::strcmp(h.name, announcedname()) != 0) {
    tcp::sendverdict(sock, false, hooks);
    char why[tcp::MAXNAME * 4 + 100];
    std::snprintf(why, sizeof why, WHYTCPNAME, h.name);
    failname(NOTRECEIVED, name, why);
  }
  used = true;
  trackdatastart(monotonicns());
  if (h.size != tcp::UNKNOWNSIZE) tracksize(h.size);
  output(TCPDATA);
  r = tcp::recvbody(sock, h, fp, hooks);
  countbytes(r.bytes);
  if (r.what != tcp::outcome::exact) {
    tcp::sendverdict(sock, false, hooks);
    if (r.what == tcp::outcome::shortstream) fastlistenforstop();
    switch (r.what) {
      case tcp::outcome::wrongdigest: failstream(NOTRECEIVED, name, WHYTCPDIGEST, r.bytes);
      case tcp::outcome::shortstream:
        if (r.error) failstream(NOTRECEIVED, name, WHYTCPSHORTERROR, r.bytes, r.error);
        failstream(NOTRECEIVED, name, WHYTCPSHORT, r.bytes);
      case tcp::outcome::writeerror: failname(WRITEERROR, name, r.error);
      default: failstream(NOTRECEIVED, name, WHYTCPLAYOUT, r.bytes);
    }
  }
  // The verdict goes only once the file is on disk under its name; a break
  // after that changes nothing here.
  if (!committransferfile()) {
    int error = errno;
    tcp::sendverdict(sock, false, hooks);
    failname(WRITEERROR, name, error);
  }
  stopwatching();
  trackending();
  dispstat();
  tcp::sendverdict(sock, true, hooks);
  streaming = -1;
  close(sock);
  return true;
}

void fastmissed() {
  if (offerlength == 0 || !tcp::gateisopen() || !peerknownours()) return;
  tcp::endpoint at;
  size_t n = 0;
  Kin offer;
  offer.fields = offerfields;
  offer.fieldslength = offerlength;
  const unsigned char* v = kinfield(offer, KINENDPOINT, n);
  if (!v || !tcp::getendpoint(v, n, at)) return;
  char address[INET6_ADDRSTRLEN];
  addresstext(at, address, sizeof address);
  char line[400];
  int k = std::snprintf(line, sizeof line, "%s", ipxdrv::WHYPREFIX);
  std::snprintf(line + k, sizeof line - k, TCPNOTCONNECTED, address, static_cast<unsigned>(at.port));
  tellnote(line);
}

void fastclose() {
  fastwatch(false);
  tcp::gateclose();
  if (confirmed >= 0) close(confirmed);
  confirmed = -1;
  offerlength = 0;
}

// ---- the sending side ----

void fastoffered(const Kin& kin) {
  if (!(kin.capabilities & KINCAPTCP)) return;
  size_t n = 0;
  const unsigned char* t = kinfield(kin, KINTOKEN, n);
  if (!t || n != tcp::TOKENSIZE) return;
  Heard offer;
  std::memcpy(offer.t.bytes, t, tcp::TOKENSIZE);
  for (const unsigned char* v = kinfield(kin, KINENDPOINT, n); v && offer.n < tcp::MAXLISTENERS;
       v = kinnextfield(kin, KINENDPOINT, v, n))
    if (tcp::getendpoint(v, n, offer.at[offer.n])) ++offer.n;
  offer.valid = offer.n > 0;
  offer.bundle = (kin.capabilities & KINCAPBUNDLE) != 0;
  if (offer.valid) heard = offer;
}

bool fastbundleoffered() { return iface[0] && heard.valid && heard.bundle && peerknownours(); }

int fastconnect() {
  if (!iface[0] || !heard.valid || !peerknownours()) return -1;
  // The first endpoint offered that is on-link here (on udp: the address
  // of the peer's node), reached from this interface's address.
  tcp::endpoint target, local;
  bool found = false;
  for (int i = 0; i < heard.n && !found; ++i) {
    target = heard.at[i];
    found = (!udpnodes || addressofnode(target, other)) && tcp::onlink(iface, target, local);
  }
  if (!found) return -1;
  int sock = tcp::openconnector(local);
  if (sock < 0) return -1;
  // The claim, twice: one may be lost, and nothing answers it.
  unsigned char fields[2 + tcp::ENDPOINT6SIZE];
  unsigned char wire[tcp::ENDPOINT6SIZE];
  size_t length = 0;
  putkinfield(fields, sizeof fields, length, KINENDPOINT, wire, tcp::putendpoint(local, wire));
  Kin claim;
  claim.kind = KINCLAIM;
  claim.role = KINSENDING;
  claim.capabilities = KINCAPTCP;
  claim.fields = fields;
  claim.fieldslength = length;
  sendkin(claim);
  sendkin(claim);
  tcp::result r = tcp::connectwithin(sock, target, tcp::connecttimeoutns(roundtripns()), hooks);
  const bool connected = r.what == tcp::outcome::exact;
  // Connected, the link has resolved the offered address: it must be the
  // peer's MAC that holds it, or the token goes to no one.
  const bool notpeers = connected && macnodes && !tcp::neighbourat(iface, target, other);
  if (notpeers) r.what = tcp::outcome::refused;
  if (r.what == tcp::outcome::exact)
    r = tcp::presenttoken(sock, heard.t, tcp::confirmtimeoutns(roundtripns()), hooks);
  if (r.what != tcp::outcome::exact) {
    tellmissed(target, r, connected, notpeers);
    close(sock);
    return -1;
  }
  streaming = sock;  // a stop from now on ends the connection too
  return sock;
}

bool fastsend(const char* name) {
  int sock = fastconnect();
  if (sock < 0) return false;
  tcp::result r;
  const int infd = inputdescriptor(fp);
  const bool regular = inputisregular(fp);
  struct stat st;
  int64_t size = tcp::UNKNOWNSIZE;
  if (regular && fstat(infd, &st) == 0) size = st.st_size;
  r = tcp::sendheader(sock, name, size, hooks);
  if (r.what != tcp::outcome::exact) {
    close(sock);
    return false;
  }
  // The header is sent: from here on the file goes over TCP or not at all.
  used = true;
  streaming = sock;
  trackdatastart(monotonicns());
  output(TCPDATA);
  // Nothing of the file is taken yet, but the look at its first byte: a
  // regular file is read again from its start, the stream over anything
  // else holds that one byte (inputfile.h).
  unsigned char lead[1];
  size_t leadlen = 0;
  if (regular) {
    if (lseek(infd, 0, SEEK_SET) != 0) failinput(READERROR, name, errno);
  } else {
    int c = std::getc(fp);
    if (c != EOF) lead[leadlen++] = static_cast<unsigned char>(c);
    if (std::ferror(fp)) failinput(READERROR, name, errno);
  }
  tcp::result body = tcp::sendbody(sock, infd, size, hooks, lead, leadlen);
  countbytes(body.bytes);
  if (body.what == tcp::outcome::readerror) failinput(READERROR, name, body.error);
  tcp::result verdict = body;
  if (body.what == tcp::outcome::exact || body.what == tcp::outcome::shortstream) {
    sentwhole();
    verdict = tcp::waitverdict(sock, hooks);
  }
  if (verdict.what == tcp::outcome::exact && body.what == tcp::outcome::exact) {
    trackending();
    dispstat();
    streaming = -1;
    close(sock);
    return true;
  }
  // A receiving side of ours that refused or stopped says why beside the
  // dialogue.
  fastlistenforstop();
  if (body.what == tcp::outcome::shortstream) failstream(READERROR, name, WHYTCPSHRANK, body.bytes);
  switch (verdict.what) {
    case tcp::outcome::refused: failstream(NOTTAKEN, name, WHYTCPREFUSED, body.bytes);
    case tcp::outcome::broken:
      if (verdict.error) failstream(NOTCONFIRMED, name, WHYTCPNOVERDICTERROR, body.bytes, verdict.error);
      failstream(NOTCONFIRMED, name, WHYTCPNOVERDICT, body.bytes);
    default: failstream(NOTCONFIRMED, name, WHYTCPBADVERDICT, body.bytes);
  }
}

// ---- both ----

int fastwakefds(int* fds, int max) { return watching && tcp::gateisopen() ? tcp::gatefds(fds, max) : 0; }

bool fastused() { return used; }

void fastabort() {
  if (streaming >= 0) shutdown(streaming, SHUT_RDWR);
}

void fastlistenforstop() {
  if (!peerknownours()) return;
  char ignored[MAXMESSAGE + 1];
  const long long end = monotonicns() + STOPWORDNS;
  while (monotonicns() < end) getpacketby(ignored, end, false);
}

void fastcommitted() { used = true; }

}  // namespace lanferry
