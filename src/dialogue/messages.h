// Every text of the transfer dialogue and of the two sides: the messages on
// the wire, the words shown in the panel and the texts on standard output.
// Code and tests share these constants; none of these texts is written out
// anywhere else.
#pragma once

#include <cstddef>

namespace lanferry {

// ---- Messages on the wire ----

// Discovery: the sending side's and the receiving side's broadcasts.
inline constexpr char SENDERONLINE[] = "LanFerry Online";
inline constexpr char RECVERONLINE[] = "LanDock Online";
// The file announcement is this prefix and the name as typed.
inline constexpr char ANNOUNCE[] = "FILE ";
inline constexpr size_t ANNOUNCELEN = sizeof(ANNOUNCE) - 1;
inline constexpr char FILEOK[] = "IPXFILEOK";
inline constexpr char STRREADY[] = "IPXSTRREADY";
inline constexpr char STRRECV[] = "IPXSTRRECV";
inline constexpr char WAITFORRESP[] = "IPXWAITFORRESP";
inline constexpr char STRERROR[] = "IPXSTRERROR";
inline constexpr char STROK[] = "IPXSTROK";
inline constexpr char EOFMSG[] = "IPXEOF";
inline constexpr char EOFOK[] = "IPXEOFOK";

// The chunk length the sending side encodes.
inline constexpr int CHUNKLEN = 720;

// ---- Panel texts ----

inline constexpr char STATUSSENDING[] = "SENDING";
inline constexpr char STATUSRECEIVING[] = "RECEIVING";
inline constexpr char LOOKINGRECVER[] = "Looking for receiver..";
inline constexpr char LOOKINGSENDER[] = "Looking for sender...";
inline constexpr char FOUND[] = "Found!";
inline constexpr char FILENAMESENT[] = "Filename Sent";
inline constexpr char BADPACKETRETRY[] = "BAD PACKET, RETRY";
inline constexpr char BADPACKET[] = "BAD PACKET";
inline constexpr char EOFFOUND[] = "EOF found";
inline constexpr char EOFRECEIVED[] = "EOF received";
// Why a side stopped in the middle of a transfer.
inline constexpr char ANOTHERSTATION[] = "ANOTHER STATION";
inline constexpr char FALSEEND[] = "FALSE END OF FILE";
// The file moves over TCP, beside the dialogue (between two of our builds).
inline constexpr char TCPDATA[] = "Data by TCP";

// ---- Standard output ----

inline constexpr char NOIPX[] = "IPX not installed!";
inline constexpr char USAGE1[] = "Please type LANFERRY -s [filename] [socket] to send a file,\n";
inline constexpr char USAGE2[] = "or          LANFERRY -r [socket] to receive a file.";
inline constexpr char COMPLETE[] = "Transfer complete!\n";
inline constexpr char SOCKETZERO[] = "you can't use socket 0.";
inline constexpr char SOCKETFULL[] = "\nSocket table full.";
inline constexpr char SOCKETINUSE[] = "\nSocket already open, try again.";
// These three name the file: the name takes the place of %s.
inline constexpr char OPENERROR[] = "error opening %s";
inline constexpr char READERROR[] = "error reading %s";
inline constexpr char WRITEERROR[] = "error writing %s";
// Another station spoke the dialogue on the socket during the transfer; the
// socket number as typed (1 to 65535) takes the place of %u.
inline constexpr char SHAREDSOCKET[] =
    "another station is on socket %u; the file may be incomplete. Use another socket number.";
// The peer sent something after "IPXEOF": the end was not its own. The file
// name takes the place of %s.
inline constexpr char WENTONAFTEREND[] =
    "the sending side went on after the end of the file; %s may be incomplete.";

// The file over TCP failed before it was in place (receiving side), or the
// receiving side refused it or never confirmed it (sending side). The file
// name takes the place of %s.
inline constexpr char NOTRECEIVED[] = "%s did not arrive whole; nothing was put in its place.";
inline constexpr char NOTTAKEN[] = "the receiving side did not take %s.";
// A run of several files: takes the files that arrived and the files.
inline constexpr char NOTALLARRIVED[] = "%d of %d files arrived.";
// A directory for a receiving side that takes one file a run.
inline constexpr char DIRECTORYREFUSED[] = "can't send a directory to this receiver.";
inline constexpr char NOTCONFIRMED[] = "%s may not have arrived: the receiving side did not confirm it.";
// The partner of our build stopped (its user stopped it, or it failed): the
// last message, the receiving side's messages before any file was named and
// once its file was in place (the file name takes the place of %s), and the
// reasons (then ": " and the partner's own words, when it failed).
inline constexpr char PARTNERSTOPPED[] = "OTHER SIDE STOPPED";
inline constexpr char NOTHINGRECEIVED[] = "nothing was received.";
inline constexpr char ARRIVEDWHOLE[] = "%s arrived whole and is in place.";
inline constexpr char SENDINGSIDESTOPPED[] = "the sending side stopped";
inline constexpr char RECEIVINGSIDESTOPPED[] = "the receiving side stopped";

// The longest name the file announcement holds: filename keeps 254
// characters, of which ANNOUNCE takes five.
inline constexpr size_t MAXNAMELEN = 249;

// The command line's role switch.
inline constexpr char SENDSWITCH[] = "-s";
inline constexpr char SENDSWITCHUPPER[] = "-S";

}  // namespace lanferry
