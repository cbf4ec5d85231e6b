// The sample conversions of loads and saves with options: packing planes
// into rows of the chosen depth and layout, and decoded rows of 8 or 16 bits
// back into planes.
#include "png_options.h"

#include "colour_chunks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "palette.h"
#include "png_metadata.h"

namespace vantrel {

namespace {

// Samples per pixel, from which allocateSampleRows sizes a row. For the four direct layouts it
// must agree with the number of put calls packPart makes for a pixel, or rows would overlap or
// leave gaps. A palette pixel is one index, hence 1.
int channelsOf(Layout layout) {
    switch (layout) {
        case Layout::RGBA: return 4;
        case Layout::RGB: return 3;
        case Layout::GreyAlpha: return 2;
        case Layout::Grey: return 1;
        case Layout::Palette: return 1;
        case Layout::Smallest: return 4;  // until the first pass resolves it
    }
    return 4;
}

bool hasAlpha(Layout layout) { return layout == Layout::RGBA || layout == Layout::GreyAlpha; }
bool isGrey(Layout layout) { return layout == Layout::Grey || layout == Layout::GreyAlpha; }

// Rec. 709 luma of linear or encoded floats alike: the grey a dropped colour
// becomes.
float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Declared without a body, so packPart can be built only for the depths specialised below; another
// depth fails to compile.
template <int kBits>
struct Depth;

// The 8-bit sample of the clamping rule: NaN gives 0, values are clamped to
// [0, 1] and v * 255 is rounded (halves up).
unsigned clampedByte(float v) {
    // Written as a negation because a comparison with NaN is false, so NaN leaves here together
    // with zero and negatives.
    if (!(v > 0.0f)) return 0;
    // Keeps infinity and large values away from the cast below, which is undefined for a value the
    // integer type cannot hold.
    if (v >= 1.0f) return 255;
    // For example, 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<unsigned>(static_cast<double>(v) * 255.0 + 0.5);
}

template <>
struct Depth<8> {
    static constexpr unsigned kMax = 255;
    // Only this depth has two rules, and the flag picks between them.
    static unsigned quantise(float v, bool clamp) { return clamp ? clampedByte(v) : toByte(v); }
    static std::uint8_t* put(std::uint8_t* out, unsigned s) {
        *out = static_cast<std::uint8_t>(s);
        // Returning the next free position lets packPart chain the calls for a pixel's samples.
        return out + 1;
    }
};

template <>
struct Depth<16> {
    static constexpr unsigned kMax = 65535;
    // The flag is ignored because to16 clamps in either case.
    static unsigned quantise(float v, bool) { return to16(v); }
    static std::uint8_t* put(std::uint8_t* out, unsigned s) {
        out[0] = static_cast<std::uint8_t>(s >> 8);  // PNG's samples are big-endian
        // The cast keeps the low eight bits: sample 0x1234 is stored as 0x12, then 0x34.
        out[1] = static_cast<std::uint8_t>(s);
        return out + 2;
    }
};

// Whether the options encode colour samples with sRGB's function: asked for
// with an sRGB chunk, or with the chunks of a loaded sRGB file.
bool encodesSRGB(const WriteOptions& options) {
    // With None or Gamma as the chunk, encodeSRGB alone has no effect here and the samples go on
    // to the power test or stay as they are.
    return options.encodeSRGB && (options.chunk == ColourChunk::SRGB || options.chunk == ColourChunk::Kept);
}

// A colour sample as the options encode it before quantising: sRGB's
// function, a power, or as it is.
float encodeColour(float v, const WriteOptions& options) {
    // Tested first, so sRGB's function wins when a power is asked for as well; the two are not
    // combined.
    if (encodesSRGB(options)) return linearToSRGB(v);
    if (options.encodePower) return linearToPower(v, options.encodingGamma);
    return v;
}

// Packs pixels x .. x + count - 1 of row y, whose samples are elements
// 0 .. count - 1 of the four planes.
template <int kBits>
PackRefusal packPart(std::uint8_t* out, const WriteOptions& options, std::size_t y, std::size_t x0,
                     std::size_t count, const float* red, const float* green, const float* blue,
                     const float* alpha) {
    using D = Depth<kBits>;
    const Layout layout = options.layout;
    const bool clamp = options.clampBytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Alpha is quantised without encodeColour, and opacity is judged on the result. With
        // clamping at 8 bits, 0.999 becomes 255 and counts as opaque; at 16 bits it becomes 65469
        // and a layout without alpha refuses it.
        const unsigned a = D::quantise(alpha[i], clamp);
        // Tested before a byte of this pixel is written, though earlier pixels of the run are
        // already in the output. The planes are indexed by i, while the refusal reports the image
        // position x0 + i.
        if (!hasAlpha(layout) && a != D::kMax && !options.dropAlpha)
            return PackRefusal{true, true, static_cast<std::int64_t>(x0 + i), static_cast<std::int64_t>(y),
                               PackRefusal::Kind::Alpha, 0};
        const float fr = encodeColour(red[i], options), fg = encodeColour(green[i], options),
                    fb = encodeColour(blue[i], options);
        const unsigned r = D::quantise(fr, clamp), g = D::quantise(fg, clamp), b = D::quantise(fb, clamp);
        if (isGrey(layout)) {
            unsigned grey = r;
            // Compared after quantising, so floats that differ slightly but fall on the same
            // sample still count as grey and need no leave to drop colour.
            if (r != g || r != b) {
                if (!options.dropColour)
                    return PackRefusal{true, false, static_cast<std::int64_t>(x0 + i), static_cast<std::int64_t>(y)};
                // The luma is taken from the unencoded floats and encoded once afterwards;
                // weighting fr, fg and fb would give another grey. Pure red has luma 0.2126, which
                // sRGB encoding turns into about 0.498, or 127 as a clamped byte, whereas
                // weighting the encoded samples would give 54.
                const float l = luma(red[i], green[i], blue[i]);
                grey = D::quantise(encodeColour(l, options), clamp);
            }
            out = D::put(out, grey);
        } else {
            out = D::put(D::put(D::put(out, r), g), b);
        }
        // Alpha follows the colour samples, the order PNG uses for both layouts that have it.
        if (hasAlpha(layout)) out = D::put(out, a);
    }
    // A default refusal has found false, which callers read as success; a count of zero ends here
    // too.
    return PackRefusal{};
}

}  // namespace

float linearToSRGB(float v) {
    // NaN, zero and negatives enter this branch, and v != v, true only for NaN, then passes NaN on
    // while the others become 0.
    if (!(v > 0.0f)) return v != v ? v : 0.0f;
    if (v >= 1.0f) return 1.0f;
    const double d = v;
    // A straight segment near zero and a power curve above it, computed in double and rounded to
    // float once. For example, 0.5 becomes about 0.735.
    return static_cast<float>(d <= 0.0031308 ? 12.92 * d : 1.055 * std::pow(d, 1.0 / 2.4) - 0.055);
}

float linearToPower(float v, double gamma) {
    // Settling values at or below 0 here, and those from 1 up on the next line, keeps pow away
    // from negative bases and makes the end points independent of gamma. In between, 0.25 with
    // gamma 0.5 gives 0.5.
    if (!(v > 0.0f)) return v != v ? v : 0.0f;
    if (v >= 1.0f) return 1.0f;
    return static_cast<float>(std::pow(static_cast<double>(v), gamma));
}

double srgbToLinear(double c) {
    // Unlike linearToSRGB, NaN becomes 0 here.
    if (!(c > 0.0)) return 0.0;
    if (c >= 1.0) return 1.0;
    // The threshold is on the encoded side, so it differs from the one in linearToSRGB. For
    // example, 0.5 becomes about 0.214.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Transfer chooseTransfer(const StoredColourChunks& chunks, bool untaggedAsSRGB) {
    Transfer t;
    t.exact = true;
    if (chunks.srgbIntent >= 0) {
        t.kind = TransferKind::SRGB;
    } else if (chunks.hasGamma) {
        // A stored gamma of exactly 100000 means 1.0 and leaves the kind at Stored. Such a file
        // counts as tagged, so untaggedAsSRGB does not apply to it.
        if (chunks.gamma != 100000) {
            t.kind = TransferKind::Gamma;
            // Undoes the fixed point: 45455 becomes 0.45455, and transferTable then raises samples
            // to its inverse, about 2.2.
            t.gamma = chunks.gamma / 100000.0;
        }
    } else if (untaggedAsSRGB) {
        t.kind = TransferKind::SRGB;
    }
    return t;
}

std::vector<float> transferTable(const Transfer& transfer, int bits) {
    const std::size_t entries = std::size_t{1} << bits;
    // Dividing by the highest sample rather than the number of entries makes the last entry
    // exactly 1.0.
    const double max = static_cast<double>(entries - 1);
    std::vector<float> table(entries);
    for (std::size_t s = 0; s < entries; ++s) {
        const double c = static_cast<double>(s) / max;
        double v = c;
        if (transfer.kind == TransferKind::SRGB) v = srgbToLinear(c);
        // With gamma 0.5 and 8 bits, entry 128 is (128 / 255) squared, about 0.252.
        if (transfer.kind == TransferKind::Gamma) v = std::pow(c, 1.0 / transfer.gamma);
        table[s] = static_cast<float>(v);
    }
    return table;
}

std::string checkWriteOptions(const WriteOptions& options) {
    const int depth = options.bitDepth;
    const bool lowBits = depth == 1 || depth == 2 || depth == 4;
    if (depth != 8 && depth != 16 && !lowBits)
        return "a bit depth of " + std::to_string(depth) + ": a save takes 1, 2, 4, 8 or 16";
    if (lowBits && options.layout != Layout::Grey && options.layout != Layout::Palette)
        return "a bit depth of " + std::to_string(depth) + ": only the grey and palette layouts take 1, 2 or 4";
    if (depth == 16 && (options.layout == Layout::Palette || options.layout == Layout::Smallest))
        return "a bit depth of 16: a palette holds 8-bit colours, and the smallest exact layout chooses its depth";
    if (options.encodeSRGB && (lowBits || options.layout == Layout::Palette || options.layout == Layout::Smallest))
        return "sRGB encoding with a palette or low-bit layout: it encodes at 8 or 16 bits only";
    if (options.level < -1 || options.level > 9)
        return "a compression level of " + std::to_string(options.level) +
               ": the levels are 0 (stored) to 9 (smallest), or -1 for libpng's default";
    if (options.rowFilter < -1 || options.rowFilter > 4)
        return "a row filter of " + std::to_string(options.rowFilter) +
               ": the filters are 0 (None) to 4 (Paeth), or -1 for the level's choice";
    if (options.chunk == ColourChunk::SRGB && (options.srgbIntent < 0 || options.srgbIntent > 3))
        return "an sRGB rendering intent of " + std::to_string(options.srgbIntent) + ": the intents are 0 to 3";
    if (options.chunk == ColourChunk::Gamma) {
        // Rounds to the integer gAMA stores, so the range is tested on that value: 0.45455 gives
        // 45455.
        const double fixed = std::floor(options.gamma * 100000.0 + 0.5);
        // The negated range also refuses NaN, which would pass a plain test for too small or too
        // large.
        if (!(fixed >= 16.0 && fixed <= 625000000.0))
            return "a gamma of " + std::to_string(options.gamma) +
                   ": gAMA takes 0.00016 to 6250 (libpng's range)";
    }
    // NaN fails both comparisons and infinity the second, so both are refused along with zero and
    // negatives.
    if (options.encodePower && !(options.encodingGamma > 0.0 && options.encodingGamma < 1e9))
        return "an encoding gamma of " + std::to_string(options.encodingGamma) + ": it must be positive";
    // Only the upper bound is tested because a negative kept intent means that there is no sRGB
    // chunk.
    if (options.chunk == ColourChunk::Kept && options.kept.srgbIntent > 3)
        return "an sRGB rendering intent of " + std::to_string(options.kept.srgbIntent) + ": the intents are 0 to 3";
    const bool srgb = options.chunk == ColourChunk::SRGB || (options.chunk == ColourChunk::Kept && options.kept.srgbIntent >= 0);
    if (srgb && options.metadata != nullptr)
        for (const MetadataChunk& chunk : options.metadata->chunks)
            if (std::memcmp(chunk.type, "iCCP", 4) == 0)
                return "an ICC profile and an sRGB chunk: a file states its colour by one or the other";
    // An empty text means the options passed; packPlanes tests for exactly that.
    return std::string();
}

bool allocateSampleRows(std::int32_t width, std::int32_t height, const WriteOptions& options,
                        SampleRows& out) {
    // Whatever the caller's rows held is released first, so a failure leaves an empty value and
    // not the previous image.
    out = SampleRows();
    if (pixelCount(width, height) == 0) return false;
    out.width = width;
    out.height = height;
    out.bitDepth = options.bitDepth;
    out.channels = channelsOf(options.layout);
    // Counted in bits and rounded up to whole bytes: 10 one-bit pixels give (10 + 7) / 8 = 2
    // bytes.
    out.rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(out.channels) *
                        static_cast<std::size_t>(options.bitDepth) + 7) / 8;
    out.data = allocateBuffer<std::uint8_t>(checkedBytes(out.rowBytes, static_cast<std::size_t>(height)));
    out.rows = allocateBuffer<std::uint8_t*>(static_cast<std::size_t>(height));
    if (!out.data || !out.rows) {
        // One of the two allocations may have succeeded; the reset releases it.
        out = SampleRows();
        return false;
    }
    // The row pointers lead into the single block, so they are valid only as long as data is.
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        out.rows[y] = out.data.get() + y * out.rowBytes;
    return true;
}

PackRefusal packSamplesInto(std::uint8_t* out, const WriteOptions& options, std::size_t y, std::size_t x,
                            std::size_t count, const float* red, const float* green, const float* blue,
                            const float* alpha) noexcept {
    // Must come first: the choice below knows only 16 bits or else 8, and would write a low-bit or
    // palette image as whole-byte samples.
    if (packsIndexed(options)) return packIndexed(out, options, y, x, count, red, green, blue, alpha);
    return options.bitDepth == 16 ? packPart<16>(out, options, y, x, count, red, green, blue, alpha)
                                  : packPart<8>(out, options, y, x, count, red, green, blue, alpha);
}

PackRefusal packSamplePixels(SampleRows& rows, const WriteOptions& options, std::size_t y, std::size_t x,
                             std::size_t count, const float* red, const float* green, const float* blue,
                             const float* alpha) noexcept {
    // Counts whole bytes per pixel, so it places x correctly only at 8 or 16 bits. In 16-bit RGB a
    // pixel takes 3 * 2 = 6 bytes, and x = 10 starts 60 bytes into the row.
    const std::size_t pixelBytes = static_cast<std::size_t>(rows.channels) * static_cast<std::size_t>(rows.bitDepth / 8);
    return packSamplesInto(rows.rows[y] + x * pixelBytes, options, y, x, count, red, green, blue, alpha);
}

// Each condition rules out an option that would change the stored bytes. The drop options are not
// tested because RGBA keeps both alpha and colour.
bool packsAsRGBA(const WriteOptions& options) {
    return options.bitDepth == 8 && options.layout == Layout::RGBA && !encodesSRGB(options) &&
           !options.encodePower && !options.clampBytes;
}

void unpackPixels16(const std::uint8_t* px, std::size_t count, float* red, float* green, float* blue,
                    float* alpha) noexcept {
    for (std::size_t i = 0; i < count; ++i, px += 8) {
        // Both operands are integers a float holds exactly, so the single division gives the
        // nearest float, and to16 maps it back to the same sample. Bytes 0x80 0x00 make 32768,
        // about 0.50001.
        red[i] = static_cast<float>((unsigned{px[0]} << 8) | px[1]) / 65535.0f;
        green[i] = static_cast<float>((unsigned{px[2]} << 8) | px[3]) / 65535.0f;
        blue[i] = static_cast<float>((unsigned{px[4]} << 8) | px[5]) / 65535.0f;
        alpha[i] = static_cast<float>((unsigned{px[6]} << 8) | px[7]) / 65535.0f;
    }
}

std::string refusalText(const PackRefusal& refusal, const WriteOptions& options) {
    const std::string at = "pixel (" + std::to_string(refusal.x) + ", " + std::to_string(refusal.y) + ")";
    // "an 8-bit", "a 16-bit"; each refusal names the option that allows what it refuses.
    const std::string depth = (options.bitDepth == 8 ? "an " : "a ") + std::to_string(options.bitDepth) + "-bit";
    switch (refusal.kind) {
        case PackRefusal::Kind::GreyDepth:
            // The spacing follows from the depth: 2 bits hold four greys, 255 / 3 = 85 apart, so
            // 0, 85, 170 and 255 fit.
            return at + " has the 8-bit grey " + std::to_string(refusal.value) + ", which " +
                   std::to_string(options.bitDepth) + "-bit grey cannot hold exactly (it holds the multiples of " +
                   std::to_string(255 / ((1 << options.bitDepth) - 1)) + ")";
        case PackRefusal::Kind::PaletteFull:
            return at + " has a colour beyond the " + std::to_string(refusal.value) + " (with alpha) that " + depth +
                   " palette holds";
        case PackRefusal::Kind::NotInPalette:
            return at + " has a colour the palette, made from the image as the save began, does not hold: "
                        "the planes changed during the save";
        // Alpha and Colour leave the switch here and are told apart by the alpha flag below.
        default: break;
    }
    if (refusal.alpha)
        return at + " is not opaque: " + depth +
               " save without alpha would drop its alpha (WriteOptions.withDropAlpha(true) allows it)";
    return at + " has colour: " + depth +
           " grey save would drop it (WriteOptions.withDropColour(true) saves its luma)";
}

Status packPlanes(std::int32_t width, std::int32_t height, const float* red, const float* green,
                  const float* blue, const float* alpha, const WriteOptions& options, SampleRows& out) {
    // Checked before allocating, since the row size is computed from the depth and layout.
    const std::string wrong = checkWriteOptions(options);
    if (!wrong.empty()) return Status::of(Failure::Invalid, wrong);
    if (packsIndexed(options) || options.layout == Layout::Smallest)
        return Status::of(Failure::Invalid, "palette and low-bit layouts pack through the band encoder");
    // The allocator reports just false, so the pixel count is taken again to tell a refused size
    // from a lack of memory.
    if (!allocateSampleRows(width, height, options, out))
        return pixelCount(width, height) == 0 ? Status::of(Failure::Invalid, "a size the library cannot take")
                                              : Status::of(Failure::NoMemory, "not enough native memory for the image");
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        // The planes are read as tightly packed rows of w samples, with no padding between them.
        const std::size_t at = y * w;
        const PackRefusal refusal =
            packSamplePixels(out, options, y, 0, w, red + at, green + at, blue + at, alpha + at);
        // Packing stops at the first refused pixel; the output then still holds its allocated
        // rows, packed only in part, so the status must be checked before they are used.
        if (refusal.found) return Status::of(Failure::Invalid, refusalText(refusal, options));
    }
    return Status::ok();
}

}  // namespace vantrel
