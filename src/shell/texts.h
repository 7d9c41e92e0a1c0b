// The shell's own texts: the help and the version, the reasons of a failure
// and the summary on standard error, the line that says why no panel is
// drawn. Code and tests share these constants.
#pragma once

// LANFERRY_VERSION comes from the build (the project's version).

namespace lanferry {

// ---- The first word that asks about the program ----

inline constexpr char HELPSWITCH[] = "-h";
inline constexpr char HELPSWITCHLONG[] = "--help";
inline constexpr char VERSIONSWITCH[] = "-V";
inline constexpr char VERSIONSWITCHLONG[] = "--version";

inline constexpr char VERSIONTEXT[] = "lanferry " LANFERRY_VERSION "\n";

inline constexpr char HELPTEXT[] =
    "Usage: lanferry -s FILE... SOCKET  send each FILE in order, a directory whole\n"
    "       lanferry -r SOCKET          receive into the current directory\n"
    "       lanferry -r -k SOCKET       stay for transfer after transfer (--keep)\n"
    "       lanferry -h, --help         show this help\n"
    "       lanferry -V, --version      show the version\n"
    "\n"
    "Start the receiver on one machine and the sender on another, both with the\n"
    "same SOCKET (1 to 65535). They find each other by broadcast, either may start\n"
    "first, and the file arrives under the last part of its name. Esc or Ctrl+C\n"
    "stops either side. Exit status 0: the file is complete; 1: anything else.\n"
    "\n"
    "Several FILEs, or a directory with its tree, go in one run to a receiver that\n"
    "is lanferry too (modes and times kept). A DOS receiver takes one file a run,\n"
    "must be started again for each, and takes no directory. Exit status 0 only\n"
    "when every file arrived; with -k, Esc between transfers ends with 0 too.\n"
    "\n"
    "The network is chosen with the environment variable IPXNET:\n"
    "  unset, empty or udp   UDP broadcast on the interface of the default route\n"
    "  udp:IFACE[:PORT]      UDP broadcast on IFACE (port 21300 unless given)\n"
    "  udp::PORT             the same on the interface of the default route\n"
    "  ether:IFACE[:FRAME]   IPX frames on an Ethernet interface (needs\n"
    "                        CAP_NET_RAW); FRAME ii (the default), 802.3, 802.2\n"
    "                        or snap\n"
    "  dosbox:HOST[:PORT]    a DOS emulator's IPX tunnel server (port 213)\n"
    "  any of these,ipxonly  the slower, DOS-style path: only IPX on the wire,\n"
    "                        even between two lanferry programs (which otherwise\n"
    "                        move the file over TCP, much faster on a LAN)\n"
    "  any of these,tcpport=N  the receiving side takes that TCP connection on\n"
    "                        port N, which a firewall rule can then let in\n"
    "\n"
    "Examples:\n"
    "  lanferry -r 5000                      receive on socket 5000\n"
    "  lanferry -s report.txt 5000           send report.txt to it\n"
    "  IPXNET=udp:lo lanferry -r 5000        the same in two terminals of one\n"
    "  IPXNET=udp:lo lanferry -s notes 5000  machine\n"
    "  lanferry -s a.txt photos/ 5000        send a.txt, then photos/ whole\n"
    "  lanferry -r -k 5000                   receive until Esc\n"
    "\n"
    "More: man lanferry, and README.md in share/doc/lanferry of the installation\n"
    "(/usr/share/doc/lanferry from the package).\n";

// ---- Standard error ----
// Every line begins with the prefix the driver's lines have
// (ipxdrv::WHYPREFIX).

// Why a run failed, after the message on standard output (the reasons the
// sides give are in dialogue/failures.h).
inline constexpr char WHYUSAGE[] = "too few arguments (lanferry --help tells more)";

// How the command line was read, where the rules read it otherwise than it
// was written (reading.cpp): a first word taken as -r, a socket taken modulo
// 65536 or as 0, words after the socket left alone.
inline constexpr char RECEIVESWITCH[] = "-r";
inline constexpr char HINTTAKING[] = "taking ";
inline constexpr char HINTASRECEIVE[] = " as -r";
// Takes the socket number in place of %u.
inline constexpr char HINTRECEIVINGON[] = ": receiving on socket %u";
inline constexpr char HINTSOCKET[] = "socket ";
// Takes the socket number the word is read as in place of %u.
inline constexpr char HINTTAKENAS[] = " is taken as %u";
inline constexpr char HINTIGNORING[] = "ignoring ";
inline constexpr char HINTAFTERSOCKET[] = " after the socket";
// A send whose socket word holds no number: where several files were meant,
// the socket goes after the last of them.
inline constexpr char HINTSOCKETLAST[] =
    "the socket comes last, after every file: lanferry -s FILE... SOCKET";
// The receiving side's word for staying (beside -r, in either order).
inline constexpr char KEEPSWITCH[] = "-k";
inline constexpr char KEEPSWITCHLONG[] = "--keep";

// The summary of a complete transfer.
inline constexpr char SENT[] = "sent ";
inline constexpr char RECEIVED[] = "received ";
inline constexpr char ASGIVEN[] = " (as given: ";
inline constexpr char INTO[] = " into ";
inline constexpr char REPLACED[] = ", replaced an existing file";
inline constexpr char OVER[] = ", over ";
// What carried the file's data: a TCP connection beside the network (two of
// our builds), or the network's own packets.
inline constexpr char DATABY[] = ", data by ";
inline constexpr char PATHTCP[] = "TCP";
inline constexpr char PATHIPX[] = "IPX";

}  // namespace lanferry
