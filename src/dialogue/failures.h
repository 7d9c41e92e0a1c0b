// Failures, said where they are found: the code that meets one passes the
// message, the name in it and why (the system's reason, or a reason of its
// own), and one function tells them, in their order.
#pragma once

#include <cstdio>

namespace lanferry {

// ---- Why a run failed: the reason lines' texts ----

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
// The sending side's refusal of a name that any receiving side of ours would
// refuse (after the name and ": "), then why, one of the three after it.
inline constexpr char WHYRECEIVERREFUSES[] = "the receiving side would refuse it: ";
inline constexpr char WHYPARTEMPTY[] = "nothing follows the last \\, / or :";
inline constexpr char WHYPARTDOTS[] = "the part after the last \\, / or : is . or ..";
inline constexpr char WHYPARTCONTROLS[] =
    "it holds control characters, which no file name there may have";
// The receiving side's refusals to write an existing file in place, in a
// directory where no file can be made: each takes the file's name in place
// of %s.
inline constexpr char WHYINPLACELINK[] =
    "%s is a symbolic link: where no file can be made beside it, only a regular file is "
    "written in place, never one a link leads to";
inline constexpr char WHYINPLACEOTHER[] =
    "%s is not a regular file: where no file can be made beside it, only a regular file is "
    "written in place";
inline constexpr char WHYINPLACEHARDLINKS[] =
    "%s has more than one hard link: where no file can be made beside it, only a file of one "
    "name is written in place, never one whose content another name shares";
inline constexpr char WHYINPLACESWAPPED[] =
    "%s was replaced by another file while it was opened, and is not written in place";
// The file over TCP. Those with %lld take the bytes that came or went, those
// with %s the system's reason.
inline constexpr char WHYTCPDIGEST[] =
    "the XXH3-128 digest of the %lld bytes that came over TCP is not the sending side's: the data "
    "changed on its way";
inline constexpr char WHYTCPSHORT[] = "the TCP connection ended after %lld bytes, before the end of the file";
inline constexpr char WHYTCPSHORTERROR[] = "the TCP connection failed after %lld bytes: %s";
inline constexpr char WHYTCPLAYOUT[] = "what came over TCP after %lld bytes does not follow the stream's layout";
inline constexpr char WHYTCPNAME[] = "the stream over TCP names \"%s\", not the file announced";
inline constexpr char WHYTCPREFUSED[] =
    "the receiving side refused the file after %lld bytes (its own message says why)";
inline constexpr char WHYTCPNOVERDICT[] =
    "the TCP connection ended after %lld bytes, before the receiving side's verdict";
inline constexpr char WHYTCPNOVERDICTERROR[] =
    "the TCP connection failed after %lld bytes, before the receiving side's verdict: %s";
inline constexpr char WHYTCPBADVERDICT[] = "the receiving side's answer over TCP is no verdict";
inline constexpr char WHYTCPSHRANK[] =
    "the file ended after %lld bytes, short of the size it had when the transfer began";
// Why the receiving side stopped in the chunk loop against a peer that is
// not ours (NOTRECEIVED).
inline constexpr char WHYSTARTEDAGAIN[] = "the sending side started again";
inline constexpr char WHYWENTONAFTERREJECTED[] =
    "the sending side went on to another chunk after one that failed its check, which was never written";
inline constexpr char WHYENDWITHOUTVERDICT[] =
    "the sending side sent \"IPXEOF\" before the verdict on a chunk that was not its last";
// Several files and directories in one run.
inline constexpr char WHYDIRECTORYDOS[] =
    "the receiving side is no lanferry program: a DOS PC receives one file a run, under a DOS "
    "name; give the directory's files by name";
inline constexpr char WHYDIRECTORYOLDER[] =
    "a directory goes only over TCP between two lanferry programs, which this receiving side "
    "does not offer (an older lanferry, or IPXNET with ,ipxonly on either side); give the "
    "directory's files by name";
// Takes the name given in place of %s.
inline constexpr char WHYSAMEARRIVAL[] = "%s would arrive under the same name as a name before it";
inline constexpr char WHYNOFILES[] = "there is no regular file in it to send";
inline constexpr char WHYBATCHCHANGED[] = "the file ended short of the size it had when the run began";
inline constexpr char WHYBATCHREFUSED[] = "the receiving side refused the list (its own message says why)";
// Takes the system's reason, or WHYBATCHENDED, in place of %s.
inline constexpr char WHYBATCHBROKEN[] = "the TCP connection failed before the end of the list: %s";
inline constexpr char WHYBATCHENDED[] = "it ended";
// Before each name (escaped) of a file of the run that did not arrive.
inline constexpr char DIDNOTARRIVE[] = "did not arrive: ";
// When the system gave no reason.
inline constexpr char WHYUNKNOWN[] = "the system gave no reason";

// ---- Telling a failure ----

// What a failure writes: text to out (a format whose one %s takes name, when
// name is given; the name escaped), a line end when out is standard output
// on a terminal (so that the shell's prompt stays off the message), then one
// line on err: the prefix and why (escaped), when given; else the name, ": "
// and the system's reason for error (WHYUNKNOWN for 0); no line when neither
// is given (the network's driver has said why).
void tellfailure(const char* text, const char* name, int error, const char* why,
                 FILE* out = stdout, FILE* err = stderr);

// Ends the run on a failure: the shutdown steps give the terminal back
// (quitter(0)), tellfailure says it, and the run ends with status 1
// (endrun). fail: a message without a name, and why (null: no line).
[[noreturn]] void fail(const char* text, const char* why);
// A message naming a file, and the system's reason.
[[noreturn]] void failname(const char* format, const char* name, int error);
// A message naming a file, and a reason of the side's own.
[[noreturn]] void failname(const char* format, const char* name, const char* why);
// A message holding one %u for a number, and a reason of the side's own.
[[noreturn]] void failnumber(const char* format, unsigned number, const char* why);
// After a failed read of the input file: a stop that cut the read short is
// acted on as any wait acts on it (Esc and Ctrl+C: the notice, status 1;
// SIGTERM, SIGHUP: the shutdown steps, status 1); otherwise failname with
// the system's reason (error).
[[noreturn]] void failinput(const char* format, const char* name, int error);

}  // namespace lanferry
