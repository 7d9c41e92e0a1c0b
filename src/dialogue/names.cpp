// The receiving side's name for the file: derived from the announcement,
// refused where it could not be a file here, and the name as announced, for
// what the program tells once the run is over.
#include <cstdio>
#include <cstring>

#include "dialogue/dialogue.h"
#include "dialogue/dosname.h"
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

void derivename(const char* announcement, char* name) {
  const char* rest = std::strlen(announcement) < ANNOUNCELEN ? "" : announcement + ANNOUNCELEN;
  const char* last = rest;
  for (const char* p = rest; *p; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  }
  std::memmove(name, last, std::strlen(last) + 1);
}

const char* refusal(const char* name) {
  if (name[0] == '\0') return WHYNONAME;
  if (same(name, ".") || same(name, "..")) return WHYDOTNAME;
  if (!acceptablename(name)) return WHYCONTROLNAME;
  return nullptr;
}

bool acceptablename(const char* name) {
  if (name[0] == '\0' || same(name, ".") || same(name, "..")) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

bool dosnameof(const char* name, char out[DOSNAMESIZE]) {
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  return *last && !dosname(last, out);
}

}  // namespace lanferry
