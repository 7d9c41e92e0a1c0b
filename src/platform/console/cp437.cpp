// Code page 437 as Unicode: what each screen byte looks like, and which
// byte shows a Unicode character.
#include <algorithm>
#include <array>

#include "platform/console/console_internal.h"

namespace lanferry::console {

namespace {
// Row by row, sixteen codes a row. 0x00 is shown blank; 0x20 to 0x7E are
// ASCII; 0xFF is the no-break space.
constexpr char32_t TABLE[] =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
static_assert(sizeof TABLE / sizeof TABLE[0] == 257, "one glyph for each of the 256 codes");

// The same table the other way round: the codes 1 to 255 by their glyphs
// (0 is left out: it is shown blank, as the blank 0x20 is).
struct glyphcode {
  char32_t glyph;
  unsigned char code;
};
constexpr auto BYGLYPH = [] {
  std::array<glyphcode, 255> r{};
  for (int code = 1; code < 256; ++code) r[code - 1] = {TABLE[code], static_cast<unsigned char>(code)};
  std::sort(r.begin(), r.end(), [](glyphcode a, glyphcode b) { return a.glyph < b.glyph; });
  return r;
}();
static_assert(std::adjacent_find(BYGLYPH.begin(), BYGLYPH.end(),
                                 [](glyphcode a, glyphcode b) { return a.glyph == b.glyph; }) ==
                  BYGLYPH.end(),
              "no two codes share a glyph");
}  // namespace

char32_t cp437glyph(unsigned char code) { return TABLE[code]; }

// For a terminal that cannot show Unicode: lines become ASCII lines and
// everything else outside printable ASCII a question mark.
char asciiglyph(unsigned char code) {
  if (code == 0 || code == 0xff) return ' ';
  if (code >= 0x20 && code < 0x7f) return static_cast<char>(code);
  switch (TABLE[code]) {
    case U'─': return '-';
    case U'═': return '=';
    case U'│':
    case U'║': return '|';
    case U'█': return '#';  // the progress bar
    case U'░': return '.';
    default: break;
  }
  char32_t g = TABLE[code];
  if (g >= 0x2500 && g <= 0x256c) return '+';
  return '?';
}

}  // namespace lanferry::console

namespace lanferry {
int cp437code(char32_t glyph) {
  using console::BYGLYPH;
  auto at = std::lower_bound(BYGLYPH.begin(), BYGLYPH.end(), glyph,
                             [](console::glyphcode e, char32_t g) { return e.glyph < g; });
  return at != BYGLYPH.end() && at->glyph == glyph ? at->code : -1;
}
}  // namespace lanferry
