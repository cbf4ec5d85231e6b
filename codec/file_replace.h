// How a save puts its bytes at a path without ever leaving a half-written
// file, and without losing anything of the file it replaces.
//
// The path is resolved once: its symbolic links are followed to the name
// they finally lead to, and that name's folder is opened. Everything after
// acts on that folder's descriptor, so a concurrent change of the path (another
// saver's rename included) never turns a replace into an in-place write, and
// only the name's length counts, not the whole path's.
//
// Replace by rename. The bytes go to an unnamed new file in the folder
// (O_TMPFILE), which gets the old file's owner, group, extended attributes
// (its ACL too) and permission bits, is synced, and only then gets a random
// hidden name (".NAME.vantrel-RANDOM.tmp") that is at once renamed over the
// target; then the folder is synced, so a save that returned survives a power
// cut. Where the file system refuses unnamed files, the same steps go through
// a named temporary with that random name. A failing save removes what it
// made; a killed one leaves the old file, and nothing beside it when unnamed
// files work (but for the two system calls between naming and renaming).
//
// Write in place, as a plain fopen(path, "wb") did, when the new file could
// not be made the same as the old one: a file with other hard links, an owner
// or group the process cannot give, an attribute it cannot set, a folder that
// refuses new files or the rename (append-only, or sticky with another user's
// file). The bytes are complete in memory and the space is reserved first
// (fallocate, where the file system has it), so a full disk fails before a
// byte of the old file changes; a failure after that can leave it partial.
//
// Kept from fopen: a symbolic link stays a link and the file it names gets
// the bytes; a FIFO or a device (/dev/stdout, links in /proc) is written in
// place; a new file gets 0666 through the umask (and the folder's default
// ACL); a file fopen could not open for writing is not replaced either.
//
// Plain POSIX and Linux calls; no JNI, no libpng.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace vantrel {

// Makes the `size` bytes at `data` the complete content of the file `path`
// names, by the rules above. Returns success only when the path holds all of
// them, synced; otherwise the failure with the system's cause (ENOENT,
// EACCES, ENOSPC, EFBIG, EROFS, EISDIR, ...).
Status replaceFile(const char* path, const std::uint8_t* data, std::size_t size);

}  // namespace vantrel
