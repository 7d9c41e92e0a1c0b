// The receiving side's transfer file.
//
// The receiving side does not write under the target's name:
// createtransferfile opens a fresh temporary file in the target's directory
// (fp points at it), and only committransferfile, after a complete transfer,
// flushes it to disk and renames it over the target. closetransferfile closes
// fp and, if the temporary file was not committed, removes it, so an
// interrupted run leaves an existing file of that name as it was. Where the
// system allows, the temporary file has no name until the commit gives it
// one just before the rename, so that even a killed run leaves none behind;
// elsewhere it has a name of its own from the start. The one
// exception: where no file can be made in the target's directory (one the
// user may not write in), an existing target that may be written is written
// in place, emptied at once as opening it for writing always did, and an
// interrupted run then leaves it half-written; a target that is a symbolic
// link, not a regular file, or a file with other hard links, is refused
// there. The shell gives
// closetransferfile to the display as the shutdown steps' way of closing the
// open file.
#pragma once

namespace lanferry {

// Why an existing target that would be written in place is not: a symbolic
// link under the name (never written through), something other than a
// regular file (a FIFO, a device), a file other than the one examined a
// moment before (the name given to another file in between), or a file with
// more than one hard link (its content is another name's too, which may lie
// anywhere on the file system).
enum class inplacerefusal { none, link, notregular, swapped, hardlinks };

// Returns false (errno set) when the file cannot be made, or cannot be given
// the permissions the finished file must have; *refused (when given) says
// why an existing target was not written in place, none otherwise.
bool createtransferfile(const char* name, inplacerefusal* refused = nullptr);
// Returns false (errno set) when the data could not be put on disk.
bool committransferfile();
// Safe to call at any time, also when nothing is open; closes fp whatever
// file it holds.
void closetransferfile();
// The name the system stores a received file under, rewritten in place
// before createtransferfile: as it is here; DOS's form of it in the DOS
// build (files/ there).
void storedname(char* name);
// The name given to the last createtransferfile ("" before).
const char* transferfilename();
// The last createtransferfile found an existing file under the name, which
// the finished file replaces (or which is written in place).
bool transferreplaced();
// The last committransferfile put the file in place (false again after a
// createtransferfile).
bool transferinplace();

}  // namespace lanferry
