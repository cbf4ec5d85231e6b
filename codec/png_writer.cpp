// The writer: float planes to an 8-bit RGBA PNG file or bytes.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform.h"
#include "libpng_owners.h"
#include "png_codec.h"
#include "palette.h"
#include "png_metadata.h"
#include "png_options.h"

namespace vantrel {

namespace {

#if defined(__SSE2__)
// toByte of four samples at once, as four 32-bit lanes. The instructions
// implement the rule exactly: min(1, v) keeps a NaN (minps returns its second
// operand when either is NaN), float times 255 is exact in double, and the
// truncating conversion gives INT32_MIN, whose low byte is 0, for NaN and for
// products below the 32-bit range.
inline __m128i toBytes4(const float* v) {
    const __m128 clamped = _mm_min_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(v));
    const __m128d scale = _mm_set1_pd(255.0);
    const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(clamped), scale));
    const __m128i high =
        _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale));
    return _mm_and_si128(_mm_unpacklo_epi64(low, high), _mm_set1_epi32(0xFF));
}
#endif

// One row: `width` pixels from the planes into interleaved bytes at `out`.
void packRow(std::uint8_t* out, std::size_t width, const float* red, const float* green,
             const float* blue, const float* alpha) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= width; i += 4, out += 16) {
        const __m128i rg = _mm_or_si128(toBytes4(red + i), _mm_slli_epi32(toBytes4(green + i), 8));
        const __m128i ba = _mm_or_si128(_mm_slli_epi32(toBytes4(blue + i), 16),
                                        _mm_slli_epi32(toBytes4(alpha + i), 24));
        // Little-endian lanes: red lands in byte 0 of each pixel.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(rg, ba));
    }
#endif
    for (; i < width; ++i, out += 4) {
        out[0] = toByte(red[i]);
        out[1] = toByte(green[i]);
        out[2] = toByte(blue[i]);
        out[3] = toByte(alpha[i]);
    }
}

}  // namespace

void packPixels(std::uint8_t* out, std::size_t count, const float* red, const float* green,
                const float* blue, const float* alpha) noexcept {
    packRow(out, count, red, green, blue, alpha);
}

void packRows(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
              const float* green, const float* blue, const float* alpha) noexcept {
    const auto width = static_cast<std::size_t>(image.width);
    for (std::size_t y = firstRow, end = firstRow + rowCount; y < end; ++y) {
        const std::size_t first = y * width;
        packRow(image.row(y), width, red + first, green + first, blue + first, alpha + first);
    }
}

void packStrip(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
               const float* green, const float* blue, const float* alpha) noexcept {
    const auto width = static_cast<std::size_t>(image.width);
    for (std::size_t y = 0; y < rowCount; ++y) {
        const std::size_t first = y * width;
        packRow(image.row(firstRow + y), width, red + first, green + first, blue + first, alpha + first);
    }
}

// libpng's writer refuses a side over its user limit, which the library
// states as kMaxDimension.
static_assert(PNG_USER_WIDTH_MAX == kMaxDimension && PNG_USER_HEIGHT_MAX == kMaxDimension,
              "kMaxDimension is libpng's default limit");

namespace {

// Each step is a setjmp frame holding only plain data: a fatal libpng error
// lands here and the step reports false, so no destructor is ever skipped.

// Whether libpng takes these chromaticities: each coordinate within 0 .. 1,
// the white point's y above 0, and each point's x + y at most 1 (libpng
// refuses others, and would then drop every colour chunk of the file).
bool plausibleChromaticities(const std::uint32_t* xy) {
    for (int i = 0; i < 8; i += 2) {
        if (xy[i] > 100000 || xy[i + 1] > 100000 || xy[i] + xy[i + 1] > 100000) return false;
    }
    return xy[1] > 0;
}

// A loaded file's colour chunks, as it stored them. libpng writes an sRGB
// chunk beside a gAMA or cHRM only when they agree with it, so a file that
// stored sRGB with either gets sRGB's own gAMA and cHRM (the same values
// when the file's agreed); cHRM values libpng would refuse are left out.
void setKeptChunks(png_structp png, png_infop info, const KeptColourChunks& kept) {
    if (kept.srgbIntent >= 0) {
        if (kept.gamma != 0 || kept.hasChromaticities)
            png_set_sRGB_gAMA_and_cHRM(png, info, kept.srgbIntent);
        else
            png_set_sRGB(png, info, kept.srgbIntent);
        return;
    }
    if (kept.gamma != 0) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(kept.gamma));
    const std::uint32_t* c = kept.chromaticities;
    if (kept.hasChromaticities && plausibleChromaticities(c))
        png_set_cHRM_fixed(png, info, static_cast<png_fixed_point>(c[0]), static_cast<png_fixed_point>(c[1]),
                           static_cast<png_fixed_point>(c[2]), static_cast<png_fixed_point>(c[3]),
                           static_cast<png_fixed_point>(c[4]), static_cast<png_fixed_point>(c[5]),
                           static_cast<png_fixed_point>(c[6]), static_cast<png_fixed_point>(c[7]));
}

// The default options give the default save: 8-bit RGBA, libpng's default
// level, no colour chunk, no metadata.
bool setHeaderStep(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                   int colorType, const WriteOptions* options, PreparedMetadata* metadata) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_set_IHDR(png, info, width, height, options->bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (options->level >= 0) png_set_compression_level(png, options->level);
    // Stored data gains nothing from filters. The fastest level drops the two
    // costs that zlib's level does not: the per-row trial of five filters
    // (the average filter alone is as good on photographs) and the search for matches
    // (runs only: on noisy data zlib's level 1 finds few matches and is barely
    // faster than its default, while runs keep flat graphics small).
    if (options->level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (options->level == 1) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_AVG);
        png_set_compression_strategy(png, Z_RLE);
    }
    // One filter for every row, in place of the level's (PNG_FILTER_NONE is
    // filter type 0's bit, each next type's the next bit). libpng then gives
    // unfiltered rows zlib's default strategy, filtered ones Z_FILTERED.
    if (options->rowFilter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE << options->rowFilter);
    // sRGB with the gAMA and cHRM that stand for it, for decoders that know
    // only those, as PNG recommends.
    if (options->chunk == ColourChunk::SRGB) png_set_sRGB_gAMA_and_cHRM(png, info, options->srgbIntent);
    if (options->chunk == ColourChunk::Gamma) png_set_gAMA(png, info, options->gamma);
    if (options->chunk == ColourChunk::Kept) setKeptChunks(png, info, options->kept);
    if (const IndexedForm* form = options->indexed.get(); form != nullptr && options->layout == Layout::Palette) {
        png_color colours[256];
        png_byte alphas[256];
        for (int i = 0; i < form->count; ++i) {
            colours[i] = png_color{form->entries[i][0], form->entries[i][1], form->entries[i][2]};
            alphas[i] = form->entries[i][3];
        }
        png_set_PLTE(png, info, colours, form->count);
        if (form->transparent > 0) png_set_tRNS(png, info, alphas, form->transparent, nullptr);
    }
    setMetadata(png, info, *metadata);
    return true;
}

// Where libpng's write callback appends: a failed allocation is a fatal
// libpng error, and `outOfMemory` says that this was its cause.
struct Output {
    ByteBuffer* bytes;
    bool outOfMemory;
};

int colorTypeOf(Layout layout) {
    switch (layout) {
        case Layout::RGB: return PNG_COLOR_TYPE_RGB;
        case Layout::Grey: return PNG_COLOR_TYPE_GRAY;
        case Layout::GreyAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case Layout::Palette: return PNG_COLOR_TYPE_PALETTE;
        case Layout::RGBA: case Layout::Smallest: break;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

void appendToBuffer(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    if (!output->bytes->append(data, length)) {
        output->outOfMemory = true;
        png_error(png, "not enough memory for the encoded image");
    }
}

void flushNothing(png_structp) {}

bool writeStep(png_structp png, png_infop info, Output* out, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_set_write_fn(png, out, appendToBuffer, flushNothing);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// The metadata's chunks after the image data, as png_write_end writes them.
bool writeTrailerStep(png_structp png, Output* out, const PreparedMetadata* metadata) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_set_write_fn(png, out, appendToBuffer, flushNothing);
    for (const png_unknown_chunk& chunk : metadata->unknown)
        if ((chunk.location & PNG_AFTER_IDAT) != 0) png_write_chunk(png, chunk.name, chunk.data, chunk.size);
    return true;
}

// Only the signature and the chunks before the image data.
bool writeInfoStep(png_structp png, png_infop info, Output* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_set_write_fn(png, out, appendToBuffer, flushNothing);
    png_write_info(png, info);
    return true;
}

// Why a step failed: libpng's message, or a general one when libpng
// printed it itself.
Status refused(const LibpngError& error) {
    return Status::of(Failure::Damaged, error.cause("libpng refused the image"));
}

// Encodes `height` rows of samples laid out as `options` says.
Status encodeRows(std::int32_t width, std::int32_t height, png_bytepp rows, const WriteOptions& options,
                  ByteBuffer& out, LibpngMessages messages) {
    LibpngError error;
    PngWriteStructs structs(messages == LibpngMessages::Capture ? &error : nullptr);
    if (!structs) return Status::of(Failure::NoMemory, "no memory for libpng's structures");
    PreparedMetadata metadata;
    prepareMetadata(options.metadata.get(), metadata);
    if (!setHeaderStep(structs.png(), structs.info(), static_cast<png_uint_32>(width),
                       static_cast<png_uint_32>(height), colorTypeOf(options.layout), &options, &metadata))
        return Status::of(Failure::Invalid, error.cause("libpng refused the size"));
    Output output{&out, false};
    if (!writeStep(structs.png(), structs.info(), &output, rows)) {
        if (output.outOfMemory) return Status::of(Failure::NoMemory, "not enough memory for the encoded image");
        return refused(error);
    }
    return Status::ok();
}

}  // namespace

Status encodeHeader(std::int32_t width, std::int32_t height, const WriteOptions& options, ByteBuffer& out) {
    LibpngError error;
    PngWriteStructs structs(&error);
    if (!structs) return Status::of(Failure::NoMemory, "no memory for libpng's structures");
    PreparedMetadata metadata;
    prepareMetadata(options.metadata.get(), metadata);
    if (!setHeaderStep(structs.png(), structs.info(), static_cast<png_uint_32>(width),
                       static_cast<png_uint_32>(height), colorTypeOf(options.layout), &options, &metadata))
        return Status::of(Failure::Invalid, error.cause("libpng refused the header"));
    Output output{&out, false};
    if (!writeInfoStep(structs.png(), structs.info(), &output)) {
        if (output.outOfMemory) return Status::of(Failure::NoMemory, "not enough memory for the header");
        return Status::of(Failure::Invalid, error.cause("libpng refused the header"));
    }
    return Status::ok();
}

Status encodeTrailer(const WriteOptions& options, ByteBuffer& out) {
    if (options.metadata == nullptr) return Status::ok();
    LibpngError error;
    PngWriteStructs structs(&error);
    if (!structs) return Status::of(Failure::NoMemory, "no memory for libpng's structures");
    PreparedMetadata metadata;
    prepareMetadata(options.metadata.get(), metadata);
    Output output{&out, false};
    if (!writeTrailerStep(structs.png(), &output, &metadata)) {
        if (output.outOfMemory) return Status::of(Failure::NoMemory, "not enough memory for the chunks");
        return Status::of(Failure::Invalid, error.cause("libpng refused a chunk"));
    }
    return Status::ok();
}

Status encodeRGBA(const RGBAImage& image, ByteBuffer& out, LibpngMessages messages) {
    if (!image) return Status::of(Failure::Invalid, "no image");
    return encodeRows(image.width, image.height, image.rows(), WriteOptions(), out, messages);
}

Status encodeSampleRows(const SampleRows& rows, const WriteOptions& options, ByteBuffer& out,
                        LibpngMessages messages) {
    const std::string wrong = checkWriteOptions(options);
    if (!wrong.empty()) return Status::of(Failure::Invalid, wrong);
    if (!rows.rows || rows.bitDepth != options.bitDepth)
        return Status::of(Failure::Invalid, "no rows packed for these options");
    return encodeRows(rows.width, rows.height, rows.rows.get(), options, out, messages);
}

Status writeSampleRows(const char* path, const SampleRows& rows, const WriteOptions& options,
                       LibpngMessages messages) {
    if (path == nullptr) return Status::of(Failure::Invalid, "no path");
    ByteBuffer encoded;
    Status status = encodeSampleRows(rows, options, encoded, messages);
    if (!status) return status;
    return replaceFile(path, encoded.data(), encoded.size());
}

Status writeRGBA(const char* path, const RGBAImage& image, LibpngMessages messages) {
    if (path == nullptr) return Status::of(Failure::Invalid, "no path");
    // The whole file is encoded before the path is touched, so a refused
    // header or a failed encoding never changes what is there; the bytes
    // then replace the file by platform.h's rule.
    ByteBuffer encoded;
    Status status = encodeRGBA(image, encoded, messages);
    if (!status) return status;
    return replaceFile(path, encoded.data(), encoded.size());
}

}  // namespace vantrel
