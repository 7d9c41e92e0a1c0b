// The status screen, its live fields and the early way out of a run.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lanferry {

void mywindow(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t thinthick);
void disscreen();
void output(const char* s);
void dispstat();
// box 0: shutdown steps, then return; nothing typed is read. Otherwise: the
// keys typed so far taken away, the interruption notice, a key, the shutdown
// steps and exit status 1.
void quitter(int16_t box);
// What quitter(1) does first, before its notice: the dialogue's word to a
// partner that the side stops (set by the shell; null: nothing).
void onuserstop(void (*hook)());
// What quitter(1) does last, once the screen is given back, before the exit:
// what the run says of its stop (set by the shell; null: nothing).
void onuserstopped(void (*hook)());
// A line for standard error (or output) that must wait until the screen is given back
// (the panel is drawn on the terminal standard error writes to): the
// shutdown steps write the lines held, in order, once the terminal is the
// user's again.
void holdline(const char* line, FILE* out = stderr);
// The lines held so far are no longer to be written.
void dropheld();
// The end of the screen phase: the plain screen back, the file and the
// socket closed, the cursor normal, the terminal given back.
void shutdownsteps();
// The end of every run, after what it says on standard output: why the
// network last refused a send, if it did, on standard error (the panel shows
// a refusal only as it happens), then the exit with status.
[[noreturn]] void endrun(int status);
// The Esc test of every wait: a waiting key is read; Esc (and Ctrl+C, which
// the console delivers as Esc) ends the run through quitter(1); any other
// key is thrown away.
void esctest();

// The texts of the screen.
inline constexpr char PATTERN_TEXT[] = "LanFerry 1.0  ";
inline constexpr char PATTERN_END[] = "LanFerry 1.";
inline constexpr int PATTERN_REPEATS = 142;
inline constexpr char CREDITS_LINE1[] = "LANFERRY copies one file between two PCs on one LAN,";
inline constexpr char CREDITS_LINE2[] = "by IPX broadcast, each chunk of 720 bytes verified.";
inline constexpr char HINT_TEXT[] = "Hit Esc to stop";
inline constexpr char TITLE_TEXT[] = "LANFERRY v. 1.0";
inline constexpr char LABEL_LASTMESSAGE[] = "Last Message: ";
inline constexpr char LABEL_FILENAME[] = "Filename: ";
inline constexpr char LABEL_BADPACKETS[] = "Bad Packets: ";
inline constexpr char LABEL_BYTES[] = "Bytes: ";
inline constexpr char LABEL_CPS[] = "CPS: ";
inline constexpr char LABEL_STATUS[] = "Status: ";
inline constexpr char LABEL_RETRIES[] = "Retries: ";
inline constexpr char LABEL_PACKETS[] = "Packets: ";
inline constexpr char LABEL_TIME[] = "Time: ";
inline constexpr char INTERRUPTED_TEXT[] = "LanFerry interrupted!";
// What the notice waits for: in its box, below the notice's text; and after
// it on the notice's line on standard error where no panel is drawn.
inline constexpr char INTERRUPTED_HINT[] = "Press any key to end.";
inline constexpr int INTERRUPTED_HINT_X = 20, INTERRUPTED_HINT_Y = 8;

// The most characters a text written with output() may have.
inline constexpr int LASTMESSAGE_WIDTH = 24;

// Value cells of the fields the sides write, in panel-window coordinates.
inline constexpr int FILENAME_X = 12, FILENAME_Y = 7;
inline constexpr int STATUS_X = 39, STATUS_Y = 7;

// The Filename field's room: its cells up to the divider.
inline constexpr int FILENAME_WIDTH = 18;
// What stands first in the field for the part of a longer name left out.
inline constexpr char FILENAME_CUT = '~';
// Writes a file name in the Filename field, cut to the field: a name of more
// cells than it has shows FILENAME_CUT and its last FILENAME_WIDTH - 1 cells.
// A character of valid UTF-8 takes one cell, its code page 437 glyph (or "?"
// where there is none); any other byte is a cell of its own.
void showfilename(const char* name);

}  // namespace lanferry
