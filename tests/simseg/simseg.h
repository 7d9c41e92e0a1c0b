// The simulated segment of the tests, IPXNET=sim:DIR or sim:DIR:OPTIONS: a
// network of the driver (an ipxdrv::Backend) that lives here, outside the
// program. The tests' build of the program (lanferry-sim), the tests' own
// programs and the suites plug it into the driver with offer(); the
// installed program has none.
//
// The segment damages only the program's messages, which it tells apart by
// the framing that begins their data area. It does not know that framing
// itself: whoever sets the segment up hands it over (the channel's MAGIC).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ipxdrv/ipxdrv.h"

namespace lanferry::simseg {

// Plugs the segment into the driver (ipxdrv::settestnetwork), so that a sim
// setting reads and opens, its messages framed by magic (a text; the framing
// is its characters and its NUL). magic must stay valid for as long as the
// segment may be opened.
void offer(const char* magic);

// The rest of a setting after "sim:": DIR or DIR:OPTIONS, into out.dir and
// out.options. False with the reason in why.
bool readsetting(const std::string& rest, ipxdrv::Setting& out, std::string& why);

// A node of the segment in dir, with the fault options described at the top
// of simseg.cpp, messages framed by magic. Null with the reason in why.
std::unique_ptr<ipxdrv::Backend> join(const std::string& dir, const std::string& options,
                                      const char* magic, std::string& why);

// The program's messages as the segment (and the tests' tunnel server) tell
// them apart to damage them: the offset and length of the text after the
// framing (magic and its NUL) of the data area, false when there is none;
// and whether a text is a chunk message (it holds a blank and a '{'). Only
// chunk messages carry checksums, so only they are ever damaged.
bool framedmessage(const unsigned char* packet, size_t length, const char* magic, size_t& at,
                   size_t& len);
bool ischunkmessage(const unsigned char* text, size_t len);

}  // namespace lanferry::simseg
