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
#include <memory>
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
    // In place of libpng's correction: linear light by the exact transfer
    // function the file states (chooseTransfer), applied to the floats.
    bool exactLinear = false;
    // With exactLinear: a file with neither sRGB nor gAMA is taken as sRGB.
    bool untaggedAsSRGB = false;
    // Any size PNG allows (each side up to 2^31 - 1, any number of pixels):
    // for a load that never holds the whole image (a strip read, a region or
    // a reduction), whose caller bounds what it holds itself.
    bool anySize = false;
};

// What a load did to the colour samples on their way to floats (alpha is
// never changed): nothing, a power (each sample s became s^(1 / gamma)), or
// sRGB's decoding function. Exact when computed in double precision from the
// stored samples; otherwise libpng's gamma tables at the delivered depth.
enum class TransferKind { Stored, Gamma, SRGB };
struct Transfer {
    TransferKind kind = TransferKind::Stored;
    double gamma = 1.0;  // with Gamma: the file gamma whose inverse was applied
    bool exact = false;
};

struct StoredColourChunks;

// The transfer an exact-linear load applies: sRGB's function for a file with
// an sRGB chunk (which wins over gAMA), the exact power for one with a gAMA
// other than 1.0, sRGB's for an untagged file when `untaggedAsSRGB`, none
// otherwise. No band around 1.0: a gAMA of 0.97 is applied.
Transfer chooseTransfer(const StoredColourChunks& chunks, bool untaggedAsSRGB);

// sRGB's decoding function (the inverse of linearToSRGB), in double.
double srgbToLinear(double encoded);

// The float each stored colour sample becomes under `transfer`: 2^bits
// entries (bits 8 or 16), entry s the float nearest f(s / (2^bits - 1)).
std::vector<float> transferTable(const Transfer& transfer, int bits);

// What the file states about its colour, as stored (before any conversion).
struct ColourInfo {
    int colourType = 0;  // IHDR's colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bitDepth = 0;    // IHDR's bit depth: 1, 2, 4, 8 or 16
    // gAMA, sRGB and cHRM as the file stores them (colour_chunks.h), not as
    // libpng's colour space infers them.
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
    // What the load does to the colour samples, decided with the header.
    Transfer applied;
};

struct Metadata;
struct IndexedForm;

// Palette holds indices into a PLTE (palette.h); Smallest is resolved, by the
// first pass over the image, to the smallest layout and depth that hold the
// image exactly.
enum class Layout { RGBA, RGB, Grey, GreyAlpha, Palette, Smallest };
// The colour chunks a save writes: none, sRGB (with the gAMA and cHRM that
// stand for it), a gAMA, or those a loaded file stored (Kept).
enum class ColourChunk { None, SRGB, Gamma, Kept };

// A loaded file's colour chunks as it stored them (fixed point, times
// 100000), for a save that keeps them.
struct KeptColourChunks {
    int srgbIntent = -1;  // -1: no sRGB chunk
    std::uint32_t gamma = 0;  // 0: no gAMA chunk
    bool hasChromaticities = false;
    std::uint32_t chromaticities[8] = {};
};

struct WriteOptions {
    // 8 (toByte's rule) or 16 (to16's rule); 1, 2 or 4 for grey and the
    // palette, which hold toByte's samples exactly or refuse the image.
    int bitDepth = 8;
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
    // With SRGB or Kept: the planes are linear light, and their colour
    // samples (not alpha) are encoded with sRGB's transfer function
    // (linearToSRGB) first.
    bool encodeSRGB = false;
    double gamma = 1.0;  // with Gamma: the gAMA value to write (1.0 for linear samples)
    KeptColourChunks kept;  // with Kept
    // The planes are linear light, and their colour samples are raised to
    // the power encodingGamma first (the inverse of a load's Gamma transfer).
    bool encodePower = false;
    double encodingGamma = 1.0;
    // 8-bit samples: clamped to [0, 1] and rounded (v * 255 + 0.5, NaN 0) in
    // place of toByte's truncating, wrapping rule. 16-bit samples always are.
    bool clampBytes = false;
    // Chunks to write beside the image (png_metadata.h): text, pHYs, tIME,
    // an ICC profile and chunks carried as bytes; none when null.
    std::shared_ptr<const Metadata> metadata;
    // The palette of a Palette save, set by the first pass (palette.h).
    std::shared_ptr<const IndexedForm> indexed;
    // The PNG filter type (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) of every
    // row, at any level and layout, in place of the level's choice; -1 the
    // level's choice. A row filter libpng cannot use on an image of one row
    // or one column gives way to None there, as libpng's does.
    int rowFilter = -1;
};

// sRGB's transfer function of a linear sample, clamped to [0, 1] first; NaN
// stays NaN (so it becomes 0 as in any save).
float linearToSRGB(float v);

// v^gamma of a linear sample, clamped to [0, 1] first; NaN stays NaN.
float linearToPower(float v, double gamma);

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
// 625000000, an ICC profile beside an sRGB chunk (a file states one or
// the other).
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
    // Alpha and Colour: the layout would drop it; GreyDepth: a low-bit grey
    // cannot hold the 8-bit grey `value`; PaletteFull: a colour beyond the
    // `value` entries the palette's depth holds; NotInPalette: a colour the
    // first pass did not see (the planes changed during the save).
    enum class Kind { Alpha, Colour, GreyDepth, PaletteFull, NotInPalette };
    bool found = false;
    bool alpha = false;  // kind == Alpha
    std::int64_t x = 0;
    std::int64_t y = 0;
    Kind kind = Kind::Colour;
    std::uint32_t value = 0;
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

// The signature and the chunks before the image data (IHDR, the colour
// chunk and the metadata's) that encodeSampleRows writes under `options`,
// appended to `out`: Invalid when libpng refuses the header.
Status encodeHeader(std::int32_t width, std::int32_t height, const WriteOptions& options, ByteBuffer& out);

// The chunks between the image data and IEND that encodeSampleRows writes
// under `options` (the metadata's chunks placed after the image data),
// appended to `out`.
Status encodeTrailer(const WriteOptions& options, ByteBuffer& out);

// encodeSampleRows, then the bytes replace the file at `path` as
// writeRGBA's do; a refused encoding never touches the path.
Status writeSampleRows(const char* path, const SampleRows& rows, const WriteOptions& options,
                       LibpngMessages messages);

}  // namespace vantrel
