// The name a DOS PC gives a file it creates from a name of another system:
// eight characters, a dot and three, in capitals. Freestanding: no library.
#pragma once

namespace lanferry {

// The longest DOS name and its NUL: "NAME8CHR.EXT".
inline constexpr int DOSNAMESIZE = 13;
// The character that stands for one a DOS name cannot hold.
inline constexpr char DOSREPLACEMENT = '_';

// Maps name (a file name without directories) to the name a DOS PC stores
// it under, in out: letters in capitals; the part before the last dot cut
// to eight characters and the part after it to three (no dot when there is
// no extension); a character that DOS refuses in a name (control
// characters, blanks, "*+,./:;<=>?[\]| and every dot but the last)
// replaced by DOSREPLACEMENT, and an empty first part made one. True when
// name already is such a name (in any case of letters).
bool dosname(const char* name, char out[DOSNAMESIZE]);

}  // namespace lanferry
