// The hidden files a save makes beside its target, and how a later save of
// the same target tells a dead saver's leftovers from a live one's and
// removes them. Internal to the codec; docs/saving.md tells the whole rule.
//
// A save's temporary is ".NAME.vantrel-N.tmp" and its backup of a file
// written in place ".NAME.vantrel-N.old", N one of a few slots, so that the
// next save finds them with a look at each slot, whatever else the folder
// holds. The process that made one holds an flock on it until it is done:
// a leftover whose lock can be taken is a dead save's (but for an empty one
// just made, which its maker may be about to lock).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "descriptor.h"

namespace vantrel {

enum class Leftover { Temporary, Backup };

// Gives the unnamed file `fd` the name `name` in `dir` (0, or -1 with errno).
int linkUnnamed(int fd, int dir, const std::string& name);

// Gives the unnamed file `fd` (which this process has locked) a leftover
// name of `kind` for `target` in the folder `dir`: a free slot, or where
// all are taken a random name. Returns false with errno.
bool nameUnnamed(int fd, int dir, const std::string& target, Leftover kind, std::string& named);

// Makes a new file of `kind` for `target` in `dir` where the file system
// has no unnamed files: created in a free slot (a random name where all are
// taken) and locked at once. Invalid with errno when no file can be made.
Descriptor newNamedFile(int dir, const std::string& target, Leftover kind, mode_t mode, std::string& named);

// A backup a dead save left, open for reading and locked by this process.
struct DeadBackup {
    std::string name;
    Descriptor file;
};

// Removes the temporaries of `target` in the folder `dir` that dead saves of
// this user left, and returns their backups (which hold the image from
// before an in-place write that may not have completed). Leaves alone what
// is not a regular file of this user and what a live process holds.
std::vector<DeadBackup> collectLeftovers(int dir, const std::string& target);

// Removes the name `name` in `dir` if it is still the file open as `fd`.
void removeIfSame(int dir, const std::string& name, int fd);

}  // namespace vantrel
