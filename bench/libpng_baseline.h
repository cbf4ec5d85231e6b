// The plain-libpng baseline of the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::bench {

// Rows a caller keeps from one decode to the next: one block, grown when an
// image needs more and otherwise reused, and its row pointers.
struct KeptRows {
    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t*> rows;
};

// Decodes the file to 8-bit RGBA with the reader's transformations (palette
// and grey expanded to RGB, tRNS to alpha, an opaque alpha added, 16 bits
// stripped, gamma as the file states, interlace handling) into freshly allocated rows,
// one allocation each, which it then frees; or, given `kept`, into those.
// Returns whether it succeeded.
bool libpngDecode(const char* path, KeptRows* kept = nullptr);

// Encodes size x size RGBA pixels of 8 or 16 bits per sample (16-bit samples
// big-endian) with libpng's defaults; with `sync`, syncs the file before
// closing it.
bool libpngEncode(const char* path, const std::uint8_t* rgba, int size, int depth = 8, bool sync = false);

}  // namespace vantrel::bench
