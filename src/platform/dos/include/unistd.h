// The one POSIX call the shared sources make, for the DOS build: whether a
// handle is the console (INT 21h AX=4400h).
#pragma once

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

extern "C" int isatty(int handle);
