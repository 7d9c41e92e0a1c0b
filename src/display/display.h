// The status screen, its live fields and the early way out of a run.
#pragma once

#include <cstdint>

namespace lanferry {

void mywindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t thinthick);
void disscreen();
void output(const char* s);
void dispstat();
// box 0: shutdown steps, then return. Otherwise: the interruption notice, a
// key, the shutdown steps and exit status 1.
void quitter(int16_t box);

}  // namespace lanferry
