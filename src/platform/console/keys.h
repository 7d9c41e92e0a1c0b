// The keys in a terminal's bytes: a function of the bytes and of the time
// they came, nothing else. A lone Esc is an Esc once ESC_WAIT_MS have passed
// without more bytes; the sequences of arrow and function keys (Esc [ ...,
// Esc O x, the Linux console's Esc [ [ x) are one key that is never Esc;
// Esc followed within the wait by another byte is Alt and a key, one key that
// is never Esc either (Alt with an arrow: Esc and the arrow's sequence); Esc
// followed by Esc, or by Ctrl+C, is Esc pressed twice, and Esc; Ctrl+C is
// Esc.
#pragma once

namespace lanferry::console {

inline constexpr long long ESC_WAIT_MS = 30;  // a lone Esc is an Esc after this long
inline constexpr int KEY_OTHER = 0;           // an arrow, function or other special key
inline constexpr int KEY_CTRL_C = 3;
inline constexpr int KEYBYTES = 64;           // room for bytes not yet decoded

// Bytes a terminal sent that are not decoded yet.
struct keybytes {
  unsigned char raw[KEYBYTES];
  int len = 0;
  long long lastinput = 0;  // when the latest of them came, in ms
};

// Decodes what in holds at time now (ms) into keys, at most one a byte (so
// out needs room for KEYBYTES), and returns how many. The bytes decoded leave
// in; what may still become a longer sequence stays, until ESC_WAIT_MS after
// the latest bytes or until in is full.
int decodekeys(keybytes& in, long long now, int* out);

}  // namespace lanferry::console
