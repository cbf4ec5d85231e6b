// The explicit choices of a load or a save beside the defaults of
// png_codec.h: full 16-bit precision and the file's stored samples on the
// way in, with the file's colour information; bit depth, layout, compression
// level and a colour chunk on the way out.
//
// Plain structs: the bridge fills them from PNG.java's option values, the
// codec reads them. A default-constructed value gives exactly the default
// load and save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "png_codec.h"
#include "rgba_image.h"
#include "status.h"

namespace vantrel {

struct ReadOptions {
    // A 16-bit sample s arrives as the float nearest s / 65535 instead of
    // its high byte / 255. Files of 8 bits or fewer are unchanged.
    bool fullPrecision = false;
    // A file's gAMA is applied (to a screen gamma of 1.0), as by default;
    // false hands over the samples as stored.
    bool gammaCorrection = true;
    // Any size PNG allows (each side up to 2^31 - 1, any number of pixels):
    // for a load that never holds the whole image (a strip read, a region or
    // a reduction), whose caller bounds what it holds itself.
    bool anySize = false;
};

// What the file states about its colour, as stored (before any conversion).
struct ColourInfo {
    int colourType = 0;  // IHDR's colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 0;    // IHDR's bit depth: 1, 2, 4, 8 or 16
    bool hasGamma = false;
    double gamma = 0.0;  // gAMA's value (0.45455 for the usual 1/2.2)
    int srgbIntent = -1;  // sRGB's rendering intent 0..3, -1 without an sRGB chunk
    bool hasChromaticities = false;
    double chromaticities[8] = {};  // cHRM: white x, y, red x, y, green x, y, blue x, y
    bool hasIcc = false;
    std::string iccName;
    std::vector<std::uint8_t> icc;  // the profile, decompressed
    // sBIT: significant bits of red, green, blue, alpha (grey files: grey in
    // red, green and blue); all 0 without an sBIT chunk.
    int significantBits[4] = {};
};

enum class Layout { RGBA, RGB, Grey, GreyAlpha };
enum class ColourChunk { None, SRGB, Gamma };

struct WriteOptions {
    int bitDepth = 8;  // 8 (toByte's rule) or 16 (to16's rule)
    Layout layout = Layout::RGBA;
    // A layout without alpha refuses an image whose alpha is not all opaque
    // (at the chosen depth) unless this is set; the alpha is then ignored.
    bool dropAlpha = false;
    // A grey layout refuses a pixel whose red, green and blue samples differ
    // unless this is set; its grey is then the Rec. 709 luma of the floats.
    bool dropColour = false;
    int level = -1;  // zlib's level 0 (stored) .. 9 (smallest); -1 libpng's default
    ColourChunk chunk = ColourChunk::None;
    int srgbIntent = 0;  // with SRGB: 0 perceptual, 1 relative, 2 saturation, 3 absolute
    // With SRGB: the planes are linear light, and their colour samples (not
    // alpha) are encoded with sRGB's transfer function (linearToSRGB) first.
    bool encodeSRGB = false;
    double gamma = 1.0;  // with Gamma: the gAMA value to write (1.0 for linear samples)
};

// sRGB's transfer function of a linear sample, clamped to [0, 1] first; NaN
// stays NaN (so it becomes 0 as in any save).
float linearToSRGB(float v);

// The 16-bit sample for one float: NaN gives 0, values are clamped to
// [0, 1] and v * 65535 is rounded to the nearest integer (halves up), so the
// float nearest k / 65535 gives k.
inline std::uint16_t to16(float v) {
    if (!(v > 0.0f)) return 0;  // NaN, zero and below
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(static_cast<double>(v) * 65535.0 + 0.5);
}

// Why the options cannot be used, or "" when they can: a bit depth other
// than 8 or 16, a level outside -1 .. 9, an intent outside 0 .. 3, a gamma
// whose gAMA value (times 100000, rounded) is outside libpng's 16 ..
// 625000000.
std::string checkWriteOptions(const WriteOptions& options);

// The packed rows of an image for a save with options: rowBytes per row,
// samples big-endian, in one block.
struct SampleRows {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitDepth = 8;
    int channels = 4;
    std::size_t rowBytes = 0;
    Buffer<std::uint8_t> data;
    Buffer<std::uint8_t*> rows;
};

// Allocates the rows for an image of the given size under `options`;
// false when the size is not one the library takes or there is no memory.
bool allocateSampleRows(std::int32_t width, std::int32_t height, const WriteOptions& options,
                        SampleRows& out);

// Where packing stopped: the pixel whose alpha or colour the layout would
// drop (found false when there is none).
struct PackRefusal {
    bool found = false;
    bool alpha = false;  // alpha, else colour
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Packs pixels x .. x + count - 1 of row y into `rows`; their samples are
// elements 0 .. count - 1 of the four planes. Returns a refusal at the first
// pixel whose alpha or colour the layout would drop without leave. Allocates
// nothing and calls no libpng function.
PackRefusal packSamplePixels(SampleRows& rows, const WriteOptions& options, std::size_t y, std::size_t x,
                             std::size_t count, const float* red, const float* green, const float* blue,
                             const float* alpha) noexcept;

// packSamplePixels into the bytes at `out`, where pixel x of row y goes:
// y and x only name a refused pixel.
PackRefusal packSamplesInto(std::uint8_t* out, const WriteOptions& options, std::size_t y, std::size_t x,
                            std::size_t count, const float* red, const float* green, const float* blue,
                            const float* alpha) noexcept;

// Whether a save under `options` stores 8-bit RGBA samples exactly as
// packPixels makes them (any level and colour chunk, no sRGB encoding), so
// that the faster packPixels may pack its rows.
bool packsAsRGBA(const WriteOptions& options);

// Converts `count` interleaved 16-bit RGBA pixels (8 bytes each, samples
// big-endian) into elements 0 .. count - 1 of four planes, each sample
// divided by 65535 and rounded to the nearest float.
void unpackPixels16(const std::uint8_t* pixels, std::size_t count, float* red, float* green, float* blue,
                    float* alpha) noexcept;

// The text of a refusal, naming the pixel and the option that allows it.
std::string refusalText(const PackRefusal& refusal, const WriteOptions& options);

// checkWriteOptions, allocateSampleRows and packSamplePixels of whole
// planes in one call: Invalid with the reason for options or
// an image that cannot be saved so, NoMemory when the rows cannot be had.
Status packPlanes(std::int32_t width, std::int32_t height, const float* red, const float* green,
                  const float* blue, const float* alpha, const WriteOptions& options, SampleRows& out);

// Encodes packed rows under `options` (IHDR's depth and colour type, the
// compression level, the colour chunk), appending the file's bytes to `out`.
Status encodeSampleRows(const SampleRows& rows, const WriteOptions& options, ByteBuffer& out,
                        LibpngMessages messages);

// The signature and the chunks before the image data (IHDR and the colour
// chunk) that encodeSampleRows writes under `options`, appended to `out`:
// Invalid when libpng refuses the header.
Status encodeHeader(std::int32_t width, std::int32_t height, const WriteOptions& options, ByteBuffer& out);

// encodeSampleRows, then the bytes replace the file at `path` as
// writeRGBA's do; a refused encoding never touches the path.
Status writeSampleRows(const char* path, const SampleRows& rows, const WriteOptions& options,
                       LibpngMessages messages);

}  // namespace vantrel
