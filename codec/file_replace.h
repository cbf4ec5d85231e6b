// How a save replaces a file without ever leaving it half written.
//
// The image goes to a new temporary file beside the file it replaces, with a
// hidden name that says what it is (".NAME.vantrel-PID-N.tmp"); only once
// every byte is written, flushed and closed without error is the temporary
// renamed over the target, in one step. A failed save removes the temporary
// and leaves the target exactly as it was; a process killed mid-save leaves
// the target intact and at most a stray temporary. Readers of the path see
// the old file or the new one, never a mix.
//
// What callers of a plain fopen(path, "wb") relied on is kept:
// - an existing file keeps its permission bits (and, where the system allows
//   it, its owner and group); a new file gets what fopen gives, 0666 through
//   the umask;
// - a symbolic link stays a link: its chain is followed and the file it
//   finally names is replaced;
// - a path that is not a regular file (a FIFO, a device such as /dev/stdout)
//   is written in place, and so is one through links that only the system
//   can follow (those of /proc);
// - when the folder refuses a new file but the existing file is writable,
//   the file is written in place (then a failure can leave it partial);
// - a file that fopen could not open for writing is not replaced either.
//
// Plain POSIX and C stdio; no JNI, no libpng.
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace vantrel {

// Makes the `size` bytes at `data` the complete content of the file `path`
// names, by the rules above. Returns success only when the path holds all of
// them; otherwise the failure with the system's cause (ENOSPC, EFBIG, EROFS,
// EACCES, EISDIR, ...).
Status replaceFile(const char* path, const std::uint8_t* data, std::size_t size);

}  // namespace vantrel
