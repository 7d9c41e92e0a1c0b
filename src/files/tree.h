// Several files and whole directories: the sending side's list of what goes
// (the names given, a directory with everything beneath it), and the
// receiving side's tree of what comes, made beneath its directory only.
//
// The receiving side opens every directory it writes in relative to the one
// above, never following a symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else one part at a time with
// O_NOFOLLOW): no path of the stream leaves the receiving directory, however
// the names on disk change meanwhile. Each file is written without a name
// (O_TMPFILE, held open, as many as the descriptors allow) or under a
// temporary name beside its place; treecommit puts the data of all of them
// on disk with one syncfs, then gives each its name (a link where none is
// there, else a rename over the file there: an existing file is replaced,
// an existing directory merged into). treeabandon removes every temporary
// file left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanferry {

// ---- the sending side ----

struct sendentry {
  bool directory = false;
  std::string path;    // as it arrives: the name's last part, then the parts beneath
  std::string source;  // where it is read here
  uint32_t mode = 0;   // permission and sticky bits (no set-ID bits)
  int64_t mtime = 0;
  uint32_t mtimens = 0;
  int64_t size = -1;   // files; -1 for a FIFO or a pipe
  int given = 0;       // the index of the name given it comes from
};
// Lists names[0..count) in order, a directory with its tree beneath it
// (each directory before what it holds, sorted by name). Symbolic links,
// devices, sockets and FIFOs inside a directory are left out, each with a
// line in skipped; a FIFO or pipe given by name is listed as a file of
// unknown size. False (errno set, the name in *failed) when a name cannot
// be read; two names that would arrive under one: false with errno EEXIST.
bool listnames(char* const* names, int count, std::vector<sendentry>& out,
               std::vector<std::string>& skipped, std::string* failed);
// The part of a name given that it arrives under: its last part, trailing
// slashes left out ("photos/" is "photos"; "." and ".." the directory's own
// name).
std::string arrivalname(const char* name);

// ---- the receiving side ----

// Starts a tree in the current directory: nothing pending.
bool treebegin();
// Makes a directory at path (relative, checked by the caller), or merges
// into the one there; null, or why not.
const char* treedirectory(const std::string& path, uint32_t mode, int64_t mtime, uint32_t mtimens);
// A temporary file for path, to be written: its descriptor, or -1 with why.
int treefile(const std::string& path, uint32_t mode, int64_t mtime, uint32_t mtimens, const char** why);
// The file written last is whole (kept to be put in place) or not (removed).
void treefiledone(bool whole);
// syncfs, then every whole file under its name, then the directories' modes
// and times. The files' count; arrived[i] says for the i-th file given to
// treefile whether it is in place (a file under its name could not be
// replaced: not in place, and why in *lastwhy).
size_t treecommit(std::vector<bool>& arrived, std::string* lastwhy);
// A run stopped midway: the files that arrived whole go in place as
// treecommit puts them, the rest is removed (safe at any time; nothing
// when the tree was committed).
void treestop();
// Removes every temporary file that is not in place (safe at any time).
void treeabandon();
// For the tests: the safe walk and files under temporary names even where
// openat2 and files without a name (O_TMPFILE) are there.
void treewalkonly(bool on);
// The names of the files given to treefile, in order.
const std::vector<std::string>& treefilenames();
// For each of them, whether the last treecommit (or treestop) put it in
// place (empty before one).
const std::vector<bool>& treeinplace();

}  // namespace lanferry
