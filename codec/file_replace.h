// How a save puts its bytes at a path: where fopen(path, "wb") would put
// them (the path opened once by the kernel, under its link and sticky-folder
// protections), never leaving a half-written file where a whole one was, and
// keeping the old file's identity. A new file renamed over the old one when it
// can be made the old one's twin; otherwise the old file written in place
// after a synced backup copy beside it, which records the file it copies.
// Leftovers of killed saves go with the next save of the same file, a backup
// only when it records that very file. The whole rule: docs/saving.md.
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
