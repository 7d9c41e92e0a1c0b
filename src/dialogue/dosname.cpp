// The DOS name of a file (dosname.h).
#include "dialogue/dosname.h"

namespace lanferry {

namespace {

constexpr int BASEMOST = 8, EXTMOST = 3;

bool refused(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return true;
  // The dot is in this set, so any dot left in the part before the last one is refused too.
  for (const char* p = " \"*+,./:;<=>?[\\]|"; *p; ++p)
    if (c == static_cast<unsigned char>(*p)) return true;
  return false;
}

char dos(char c) {
  if (refused(static_cast<unsigned char>(c))) return DOSREPLACEMENT;
  // Only ASCII letters change; bytes from 0x80 up pass through as they are.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool dosname(const char* name, char out[DOSNAMESIZE]) {
  int length = 0, lastdot = -1;
  for (; name[length]; ++length)
    if (name[length] == '.') lastdot = length;
  const int baselength = lastdot < 0 ? length : lastdot;
  const int extlength = lastdot < 0 ? 0 : length - lastdot - 1;
  bool valid = baselength >= 1 && baselength <= BASEMOST && extlength <= EXTMOST;
  int n = 0;
  // "a.tar.gz" splits at its last dot into "a.tar" and "gz": it gives "A_TAR.GZ" and false, as the
  // inner dot is refused.
  for (int i = 0; i < baselength && n < BASEMOST; ++i) {
    valid = valid && !refused(static_cast<unsigned char>(name[i]));
    out[n++] = dos(name[i]);
  }
  // ".profile" has nothing before its dot and becomes "_.PRO".
  if (n == 0) out[n++] = DOSREPLACEMENT;
  if (extlength > 0) {
    out[n++] = '.';
    // Stopping at three keeps the longest result, 8 + 1 + 3 and the NUL, within DOSNAMESIZE.
    for (int i = lastdot + 1, k = 0; k < EXTMOST && name[i]; ++i, ++k) {
      valid = valid && !refused(static_cast<unsigned char>(name[i]));
      out[n++] = dos(name[i]);
    }
  }
  // The rest of a name that was cut is never examined: it is not valid.
  out[n] = '\0';
  return valid;
}

}  // namespace lanferry
