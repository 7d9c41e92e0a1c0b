// The files of a run on DOS: the sending side's input file, and the
// receiving side's transfer file, written under a temporary name beside the
// target, committed to the disk (INT 21h AH=68h) and renamed over the target
// only when complete, so that an interrupted receive leaves an existing file
// as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

FILE* openinputfile(const char* name) { return std::fopen(name, "rb"); }
bool inputstopped() { return false; }
int inputdescriptor(FILE* f) { return fileno(f); }
bool inputisregular(FILE*) { return true; }

bool createtransferfile(const char* name, inplacerefusal* refused) {
  if (refused) *refused = inplacerefusal::none;
  std::snprintf(targetname, sizeof targetname, "%s", name);
  replaced = dos::exists(name);
  fp = std::fopen(TEMPNAME, "wb");
  tempopen = fp != nullptr;
  return tempopen;
}

bool committransferfile() {
  if (!fp) return false;
  bool ok = std::fflush(fp) == 0;  // the commit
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

}  // namespace lanferry
