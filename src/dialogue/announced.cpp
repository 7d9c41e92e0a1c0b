// The name as the sending side announced it, for what the program tells
// once the run is over.
#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/messages.h"
#include "dialogue/sides.h"

namespace lanferry {

namespace {
// A message holds at most 994 characters.
char announced[1000] = "";
}  // namespace

void keepannouncement(const char* announcement) {
  // The part derivename starts from: whatever follows the prefix's length.
  const char* rest = std::strlen(announcement) < ANNOUNCELEN ? "" : announcement + ANNOUNCELEN;
  std::snprintf(announced, sizeof announced, "%s", rest);
}

const char* announcedname() { return announced; }

}  // namespace lanferry
