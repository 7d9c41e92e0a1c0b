// The file facts the shared sources ask for, for the DOS build: a handle's
// size (INT 21h AH=42h), and whether it is a file or a device (AX=4400h).
#pragma once

#define S_IFMT 0170000
#define S_IFREG 0100000
#define S_IFCHR 0020000
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)

struct stat {
  unsigned st_mode;
  long st_size;
};

extern "C" int fstat(int handle, struct stat* st);
