// How a save puts its bytes at a path: where fopen(path, "wb") would put
// them (the path opened once by the kernel, under its link and sticky-folder
// protections), never leaving a half-written file where a whole one was, and
// keeping the old file's identity. A new file renamed over the old one when it
// can be made the old one's twin; otherwise the old file written in place
// after a synced backup copy beside it, which records the file it copies.
// Leftovers of killed saves go with the next save of the same file, a backup
// only when it records that very file. The whole rule: docs/saving.md.
//
// Plain POSIX and Linux calls; no JNI, no libpng. This is the POSIX side of
// replaceFile (platform.h): on POSIX it returns success only when the path
// holds all of the bytes, synced; otherwise the failure with the system's
// cause (ENOENT, EACCES, ENOSPC, EFBIG, EROFS, EISDIR, ...).
#pragma once

#include "platform.h"
