// The hidden files a save makes beside its target, and how a later save of
// the same target tells a dead saver's leftovers from a live one's, and its
// own target's backups from anything else under their names. Internal to the
// codec; docs/saving.md tells the whole rule.
//
// A save's temporary is ".NAME.vantrel-N.tmp" and its backup of a file
// written in place ".NAME.vantrel-N.old", N one of a few slots, so that the
// next save finds them with a look at each slot, whatever else the folder
// holds. A NAME longer than 200 bytes is cut and followed by a digest of the
// whole name, so that every name has slots of its own. The process that made
// one holds an flock on it until it is done: a leftover whose lock can be
// taken is a dead save's (but for an empty one just made, which its maker may
// be about to lock). A backup records the file it copies, and a later save
// takes over only a backup that records the very file it saves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"

namespace vantrel {

enum class Leftover { Temporary, Backup };

// FNV-1a of 64 bits: the digest of a long target's name in its leftovers'
// names, and of a backup's content in its record.
class Digest {
public:
    void add(const void* data, std::size_t size);
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037u;
};

// Records in the complete backup copy `fd`, before it is synced, what it is:
// a copy of the file `target` (its device, inode, creation and modification
// times), of the size it has now and the content digest `digest`, made as
// the file it is (its own device and inode). Kept in the extended attribute
// user.vantrel.backup; where the file system keeps no user attributes the
// backup records nothing, and only the save that made it uses it.
void recordBackup(int fd, const FileFacts& target, std::uint64_t digest);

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
// this user left, and returns the backups dead saves made of `file`, the
// file now at `target` (none when it is null): they hold the image from
// before an in-place write that may not have completed. Only this user's
// regular files with a single name count; a backup besides only when no one
// else may write it and its record names `file`, itself, and its size and
// content. Everything else under a leftover's name is left alone: what a
// live process holds, another user's file, a hard link, a link, and every
// backup that is not `file`'s (another file's, one planted, one damaged).
std::vector<DeadBackup> collectLeftovers(int dir, const std::string& target, const FileFacts* file);

// Removes the name `name` in `dir` if it is still the file open as `fd`.
void removeIfSame(int dir, const std::string& name, int fd);

}  // namespace vantrel
