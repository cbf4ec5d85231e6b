// Palette and low-bit-depth saves: an image whose 8-bit samples (toByte's
// rule) take at most 256 distinct colours with their alphas is stored as
// indices into a PLTE (with tRNS for the alphas); an opaque grey image whose
// samples are multiples of 255 / (2^d - 1) as d-bit grey (d = 1, 2 or 4).
// Either decodes to exactly the samples of the 8-bit RGBA save.
//
// The palette is decided before any band is encoded, in a first pass over
// the whole image (IndexedForm::scan), so that bands on any threads share it;
// each band then maps its pixels through it (packIndexed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "png_options.h"

namespace vantrel {

// How an indexed save stores its pixels: a palette at `bitDepth` bits per
// index, or grey at `bitDepth` bits (1, 2 or 4; 8-bit grey is the Grey layout).
struct IndexedForm {
    bool palette = true;
    int bitDepth = 8;
    int count = 0;                  // palette entries
    std::uint8_t entries[256][4]{};  // RGBA; the entries with alpha below 255 first
    int transparent = 0;            // how many entries lead with alpha below 255 (tRNS's length)

    // What the first pass saw beside the palette, for the smallest exact layout.
    bool overflow = false;       // more than 256 colours
    bool allGrey = true;         // every pixel opaque with red = green = blue
    bool allOpaque = true;       // every alpha 255
    int greyDepth = 1;           // the fewest bits (1, 2, 4 or 8) that hold every grey exactly
    PackRefusal firstRefusal;    // the first pixel that broke what the layout asked

    // Adds pixels x .. x + count - 1 of row y (elements 0 .. count - 1 of the
    // planes) to the colours seen. With `limit` (the entries the layout's
    // depth holds), records in firstRefusal the first pixel over it.
    void scan(std::size_t y, std::size_t x, std::size_t count, const float* red, const float* green,
              const float* blue, const float* alpha, int limit) noexcept;
    // Orders the entries (those with alpha first, so tRNS is shortest) and
    // builds the lookup; call once after the last scan.
    void finish() noexcept;
    // The index of an 8-bit RGBA colour (red in the low byte), or -1.
    int find(std::uint32_t rgba) const noexcept;

private:
    std::uint32_t keys_[512]{};
    std::int16_t slots_[512]{};  // index + 1; 0 for an empty slot
    void insert(std::uint32_t rgba, int index) noexcept;
};

// Whether a save under `options` stores indices or low-bit grey (one byte a
// pixel from its row source, packed to bitDepth bits by the band encoder).
bool packsIndexed(const WriteOptions& options);

// Whether the options need the first pass before the save can start: the
// palette layouts.
bool needsIndexedScan(const WriteOptions& options);

// The options a save stores under once the first pass is done: the
// palette at the depth asked (or the least that holds it), or, for the
// smallest exact layout, the smallest of low-bit grey, the palette, 8-bit
// grey, RGB and RGBA that holds the image exactly. Invalid, naming the first
// pixel that does not fit, for a palette layout with more colours than its
// depth holds.
Status resolveIndexed(const IndexedForm& form, WriteOptions& options);

// Packs pixels x .. x + count - 1 of row y as one byte each at `out`: the
// palette index of each, or its grey level at the depth. Returns a refusal
// at the first pixel that has no index (the planes changed after the first
// pass) or whose grey the depth does not hold, or whose alpha or colour a
// grey save would drop.
PackRefusal packIndexed(std::uint8_t* out, const WriteOptions& options, std::size_t y, std::size_t x,
                        std::size_t count, const float* red, const float* green, const float* blue,
                        const float* alpha) noexcept;

// Packs `width` one-byte samples of `bits` bits (1, 2 or 4) into PNG's
// row of bits, leftmost pixel in the high bits; `out` may be `in`.
void packBits(const std::uint8_t* in, std::size_t width, int bits, std::uint8_t* out) noexcept;

}  // namespace vantrel
