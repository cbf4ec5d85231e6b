// The plain-libpng baseline of the benchmarks.
#pragma once

#include <cstdint>

namespace vantrel::bench {

// Decodes the file into freshly allocated rows with the reader's
// transformations (16 bits stripped, gamma as the file states, interlace
// handling), then frees them. Returns whether it succeeded.
bool libpngDecode(const char* path);

// Encodes size x size RGBA pixels of 8 or 16 bits per sample (16-bit samples
// big-endian) with libpng's defaults; with `sync`, syncs the file before
// closing it.
bool libpngEncode(const char* path, const std::uint8_t* rgba, int size, int depth = 8, bool sync = false);

}  // namespace vantrel::bench
