// The files of a run on DOS: the sending side's input file, and the
// receiving side's transfer file, written under a temporary name beside the
// target, committed to the disk (INT 21h AH=68h) and renamed over the target
// only when complete, so that an interrupted receive leaves an existing file
// as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dialogue/dosname.h"
#include "files/inputfile.h"
#include "files/transferfile.h"
#include "platform/dos/dos.h"
#include "shell/lanferry.h"

namespace lanferry {

namespace {

// The temporary name in the current directory (where the target goes).
constexpr char TEMPNAME[] = "LANFERRY.$$$";

char targetname[FILENAME_SIZE];
bool tempopen = false;
bool replaced = false;
bool inplace = false;  // the last commit put the file under its name
// The last storedname changed more than the case of the name: an existing
// file of the stored name may be another long name cut the same way.
bool cut = false;

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The devices DOS opens in place of a file of their name, whatever follows
// the dot.
bool devicename(const char* base, int n) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* d : devices)
    if (static_cast<int>(std::strlen(d)) == n && std::strncmp(base, d, n) == 0) return true;
  return false;
}

bool sameletters(const char* a, const char* b) {
  for (; *a && upper(*a) == upper(*b); ++a, ++b) {
  }
  return upper(*a) == upper(*b);
}

}  // namespace

FILE* openinputfile(const char* name) { return std::fopen(name, "rb"); }
bool inputstopped() { return false; }
int inputdescriptor(FILE* f) { return fileno(f); }
bool inputisregular(FILE*) { return true; }

// DOS's form of a name (dialogue/dosname.h: upper case, at most 8
// characters, a dot and 3, the characters DOS refuses replaced), a device's
// name given a "_".
void storedname(char* name) {
  char out[DOSNAMESIZE];
  dosname(name, out);
  const char* dot = std::strchr(out, '.');
  int n = dot ? static_cast<int>(dot - out) : static_cast<int>(std::strlen(out));
  if (devicename(out, n)) {
    std::memmove(out + n + (n < 8), out + n, std::strlen(out + n) + 1);
    out[n < 8 ? n : n - 1] = '_';
  }
  cut = !sameletters(out, name);
  std::strcpy(name, out);
}

bool createtransferfile(const char* name, inplacerefusal* refused) {
  if (refused) *refused = inplacerefusal::none;
  // A name cut to fit DOS never replaces a file: that may be another long
  // name cut the same way.
  if (cut && dos::exists(name)) {
    errno = EEXIST;
    return false;
  }
  std::snprintf(targetname, sizeof targetname, "%s", name);
  inplace = false;
  replaced = dos::exists(name);
  fp = std::fopen(TEMPNAME, "wb");
  tempopen = fp != nullptr;
  return tempopen;
}

bool committransferfile() {
  if (!fp) return false;
  bool ok = std::fflush(fp) == 0;  // fclose commits it to the disk
  int saved = errno;
  if (std::fclose(fp) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  fp = nullptr;
  tempopen = false;
  // DOS renames only to a name that is free.
  if (ok && dos::exists(targetname) && !dos::remove(targetname)) {
    ok = false;
    saved = errno;
  }
  if (ok && !dos::rename(TEMPNAME, targetname)) {
    ok = false;
    saved = errno;
  }
  if (!ok) dos::remove(TEMPNAME);
  inplace = ok;
  errno = saved;
  return ok;
}

void closetransferfile() {
  if (fp) {
    std::fclose(fp);
    fp = nullptr;
  }
  if (tempopen) {
    dos::remove(TEMPNAME);
    tempopen = false;
  }
}

const char* transferfilename() { return targetname; }
bool transferreplaced() { return replaced; }
bool transferinplace() { return inplace; }

}  // namespace lanferry
