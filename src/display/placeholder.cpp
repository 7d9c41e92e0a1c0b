// Placeholder until the display lands; delete then.
#include <cstdlib>
#include "display/display.h"
namespace lanferry {
void mywindow(int16_t, int16_t, int16_t, int16_t, int16_t) {}
void disscreen() {}
void output(const char*) {}
void dispstat() {}
void quitter(int16_t box) { if (box) std::exit(1); }
}  // namespace lanferry
