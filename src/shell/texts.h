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
    "Usage: lanferry -s FILE SOCKET    send FILE\n"
    "       lanferry -r SOCKET         receive a file into the current directory\n"
    "       lanferry -h, --help        show this help\n"
    "       lanferry -V, --version     show the version\n"
    "\n"
    "Start the receiver on one machine and the sender on another, both with the\n"
    "same SOCKET (1 to 65535). They find each other by broadcast, either may start\n"
    "first, and the file arrives under the last part of its name. Esc or Ctrl+C\n"
    "stops either side. Exit status 0: the file is complete; 1: anything else.\n"
    "\n"
    "The network is chosen with the environment variable IPXNET:\n"
    "  unset, empty or udp   UDP broadcast on the interface of the default route\n"
    "  udp:IFACE[:PORT]      UDP broadcast on IFACE (port 21300 unless given)\n"
    "  udp::PORT             the same on the interface of the default route\n"
    "  ether:IFACE[:FRAME]   IPX frames on an Ethernet interface (needs\n"
    "                        CAP_NET_RAW); FRAME ii (the default), 802.3, 802.2\n"
    "                        or snap\n"
    "  dosbox:HOST[:PORT]    a DOS emulator's IPX tunnel server (port 213)\n"
    "\n"
    "Examples:\n"
    "  lanferry -r 5000                      receive on socket 5000\n"
    "  lanferry -s report.txt 5000           send report.txt to it\n"
    "  IPXNET=udp:lo lanferry -r 5000        the same in two terminals of one\n"
    "  IPXNET=udp:lo lanferry -s notes 5000  machine\n"
    "\n"
    "More: man lanferry, and README.md in share/doc/lanferry of the installation\n"
    "(/usr/share/doc/lanferry from the package).\n";

// ---- Standard error ----
// Every line begins with the prefix the driver's lines have
// (ipxdrv::WHYPREFIX).

// Why a run failed, after the message on standard output.
inline constexpr char WHYUSAGE[] = "too few arguments (lanferry --help tells more)";
inline constexpr char WHYSOCKETZERO[] =
    "socket 0 cannot be used: give both sides the same number from 1 to 65535 (it counts "
    "modulo 65536, and a word without digits is 0)";
inline constexpr char WHYSOCKETFULL[] =
    "the IPX driver has no free socket: end a program that holds one, then try again";
// Takes the socket number in place of %u.
inline constexpr char WHYSOCKETINUSE[] =
    "socket %u is held by another program on this node: end it, or give both sides another "
    "socket number";
// After the name and ": ". Takes the name's length and the longest in place of %zu.
inline constexpr char WHYTOOLONG[] =
    "the name is too long for the file announcement (%zu characters, at most %zu)";
// The receiving side's refusals of a name: each takes the name as the
// sending side gave it in place of %s.
inline constexpr char WHYNONAME[] = "the sender's name \"%s\" ends in no file name";
inline constexpr char WHYDOTNAME[] = "the sender's name \"%s\" ends in a directory, not a file name";
inline constexpr char WHYCONTROLNAME[] =
    "the sender's name \"%s\" holds control characters, which no file name here may have";
// When the system gave no reason.
inline constexpr char WHYUNKNOWN[] = "the system gave no reason";

// Why the status panel is not drawn: "no status panel: ", the console's
// reason, then what still works.
inline constexpr char NOPANEL[] = "no status panel: ";
inline constexpr char NOPANELKEYS[] = "; Esc (then one more key) or Ctrl+C stops the run";

// The summary of a complete transfer.
inline constexpr char SENT[] = "sent ";
inline constexpr char RECEIVED[] = "received ";
inline constexpr char ASGIVEN[] = " (as given: ";
inline constexpr char INTO[] = " into ";
inline constexpr char OVER[] = ", over ";

// The terminal's title while a file moves (after the prefix of the lines on
// standard error).
inline constexpr char TITLEOF[] = " of ";
inline constexpr char TITLESENT[] = " sent";
inline constexpr char TITLERECEIVED[] = " received";

}  // namespace lanferry
