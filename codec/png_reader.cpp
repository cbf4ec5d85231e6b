// The reader: any PNG data to 8-bit RGBA samples, and those samples on to
// float planes.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "colour_chunks.h"
#include "libpng_owners.h"
#include "platform.h"
#include "png_codec.h"
#include "png_colour_info.h"
#include "png_metadata.h"
#include "png_options.h"

namespace vantrel {

namespace {

constexpr std::size_t kSignatureBytes = 8;

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    unsigned fileBitsPerPixel = 0;  // as stored, before any transformation
    std::size_t rowBytes = 0;       // as delivered: width * 4 * sampleBits / 8
    unsigned sampleBits = 8;        // as delivered: 8, or 16 at full precision
};

// Deflate expands at most 1032-fold (a 258-byte match in two bits), so a
// stream of n bytes cannot hold more than this many bytes of image data.
constexpr std::uint64_t kMaxInflation = 1032;

// Whether the rest of the data could hold the image data the header claims,
// for a header already known to have at most kMaxPixels pixels. A header
// claiming a huge image over a tiny stream is refused before its rows are
// allocated. A stream whose size cannot be learnt is not refused.
//
// The bound is on the inflated data, the samples as stored (a filter byte per
// row is not counted, which only errs toward accepting). It cannot bound what
// the caller spends: a 1-bit file holds each pixel in one bit, which becomes
// 4 bytes of RGBA and 16 bytes of float planes, so a legitimate 130 KB file
// of 32768 x 32768 flat pixels passes. That is why the steps read the header
// first and let the caller allocate (and fail) before any row is inflated.
bool sourceCanHold(ByteSource& source, const Header& header) {
    const std::int64_t left = source.remaining();
    if (left < 0) return true;
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;  // < 2^62
    const std::uint64_t available = static_cast<std::uint64_t>(left) + 1;
    // Sides past kMaxDimension (a load of any size) may overflow the exact count: in double then.
    if (pixels > UINT64_MAX / 64)
        return static_cast<double>(pixels) * header.fileBitsPerPixel / 8 <=
               static_cast<double>(available) * kMaxInflation;
    return pixels * header.fileBitsPerPixel / 8 <= available * kMaxInflation;
}

// Where libpng's reads come from: the bytes the decode has already read
// ahead (the first chunk's header, read to check its type), then the source
// of the current step. Plain data, reached from libpng's frames.
struct Feed {
    ByteSource* source = nullptr;
    ColourChunkWatcher* watcher = nullptr;  // sees every byte until the first IDAT
    png_byte pending[8] = {};
    std::size_t pendingAt = 0;
    std::size_t pendingEnd = 0;
};

// libpng's read callback: fills the request from the Feed given as its io
// pointer, the bytes read ahead first; a short read is a fatal libpng error
// (the source keeps the errno of a failed one).
void readFromFeed(png_structp png, png_bytep data, png_size_t length) {
    auto* feed = static_cast<Feed*>(png_get_io_ptr(png));
    png_bytep start = data;
    const png_size_t asked = length;
    const std::size_t ahead = std::min<std::size_t>(length, feed->pendingEnd - feed->pendingAt);
    if (ahead != 0) {
        std::memcpy(data, feed->pending + feed->pendingAt, ahead);
        feed->pendingAt += ahead;
        data += ahead;
        length -= ahead;
    }
    if (length != 0 && feed->source->read(data, length) != length)
        png_error(png, feed->source->error() != 0 ? "Read Error" : "unexpected end of data");
    if (feed->watcher != nullptr) feed->watcher->feed(start, asked);
}

#if defined(PNG_READ_USER_TRANSFORM_SUPPORTED) && defined(PNG_USER_TRANSFORM_PTR_SUPPORTED)
#define VANTREL_OWN_STRIP_16 1

// The high byte of each 16-bit sample (stored big-endian: the first of its
// two), in place, as libpng's strip_16 does a byte at a time; 16 samples a
// step. A step stores below the bytes it loaded, never over bytes still to
// be read.
void stripTo8(png_structp, png_row_infop rowInfo, png_bytep row) {
    const std::size_t samples = rowInfo->rowbytes / 2;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(0xFF);
    for (; i + 16 <= samples; i += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                         _mm_packus_epi16(_mm_and_si128(first, high), _mm_and_si128(second, high)));
    }
#elif defined(__ARM_NEON)
    for (; i + 16 <= samples; i += 16) vst1q_u8(row + i, vld2q_u8(row + 2 * i).val[0]);
#endif
    for (; i < samples; ++i) row[i] = row[2 * i];
}
#endif

// Asks libpng for RGBA rows whatever the file holds: palette to RGB, grey
// below 8 bits to 8, tRNS to alpha, 16 bits stripped to 8 (unless the
// options keep full precision), grey to RGB, an opaque alpha after colour
// that has none, interlaced passes combined.
void requestRGBA(png_structp png, png_infop info, const ReadOptions& options) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    // A file that states its gamma is corrected for a linear (1.0) screen,
    // unless the options ask for the stored samples; one without a gamma
    // value is taken as it is.
    double fileGamma = 0.0;
    const bool gamma = options.gammaCorrection && png_get_gAMA(png, info, &fileGamma) != 0;

    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTransparency) png_set_tRNS_to_alpha(png);
    const bool sixteen = bitDepth == 16 && options.fullPrecision;
    // Stripped by libpng where gamma is applied (it may compute the gamma at
    // 16 bits); else by stripTo8, the last step: the other steps (tRNS to
    // alpha, grey to RGB, an opaque alpha) move or add whole samples, the
    // same before the strip as after it, so each sample ends as its high
    // byte either way.
    bool stripLast = false;
    if (bitDepth == 16 && !sixteen) {
#if defined(VANTREL_OWN_STRIP_16)
        stripLast = !gamma;
#endif
        if (!stripLast) png_set_strip_16(png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency)
        png_set_add_alpha(png, sixteen || stripLast ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
#if defined(VANTREL_OWN_STRIP_16)
    if (stripLast) {
        png_set_read_user_transform_fn(png, stripTo8);
        png_set_user_transform_info(png, nullptr, 8, 4);
    }
#endif
    png_set_interlace_handling(png);
    if (gamma) png_set_gamma(png, 1.0, fileGamma);
}

// What requestRGBA's gamma correction does: libpng corrects for the gamma
// its colour space holds (a gAMA, or sRGB's 0.45455 for an sRGB chunk
// alone) unless it lies within libpng's threshold of 1.0 (0.05), in which
// case the samples pass unchanged.
Transfer libpngTransfer(png_structp png, png_infop info, bool gammaCorrection) {
    Transfer t;
    png_fixed_point fixed = 0;
    if (!gammaCorrection || png_get_gAMA_fixed(png, info, &fixed) == 0) return t;
    if (fixed >= PNG_FP_1 - PNG_GAMMA_THRESHOLD_FIXED && fixed <= PNG_FP_1 + PNG_GAMMA_THRESHOLD_FIXED) return t;
    t.kind = TransferKind::Gamma;
    t.gamma = fixed / 100000.0;
    return t;
}

// From the first row on, libpng's benign errors are errors. The only ones
// the rows can raise are its checks of the image data's end, made when the
// last row is complete: a zlib stream whose Adler-32 is wrong, or that goes
// on past the image; libpng would otherwise only warn of them where the
// checksum is in an IDAT chunk of its own after the last row's data.
void checkImageDataToItsEnd(png_structp png) {
#if defined(PNG_BENIGN_ERRORS_SUPPORTED)
    png_set_benign_errors(png, 0);
#endif
}

// Each step is a setjmp frame holding only plain data: a fatal libpng error
// lands here and the step reports false, so no destructor is ever skipped.

// Ancillary chunks the reader has no use for. libpng would otherwise read
// each into a buffer of the length the chunk claims (text chunks decompress
// into up to 8 MB more), so a tiny file claiming a 2 GB text chunk would cost
// 2 GB; skipped chunks are read through in small pieces and dropped. Chunks
// that change the delivered samples (PLTE, tRNS, gAMA, sRGB, cHRM, sBIT) are
// kept, and so is iCCP, which can too: libpng drops gAMA, sRGB and cHRM
// when a profile is damaged or duplicated. So every decode, with colour
// information or without, takes a file's chunks alike and delivers the same
// samples; libpng reads iCCP in pieces and decompresses it within its 8 MB
// chunk limit.
constexpr png_byte kSkippedChunks[] =
    "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0hIST\0bKGD\0pHYs\0oFFs\0pCAL\0sCAL\0sTER\0tIME";

// A decode that collects metadata hands its chunks to the collector instead
// (png_metadata.cpp), which holds them within its bounds.
bool readInfoStep(png_structp png, png_infop info, MetadataCollector* metadata, bool anySize) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
#if defined(PNG_SET_USER_LIMITS_SUPPORTED)
    // Every side PNG allows (2^31 - 1) for a load that bounds what it holds itself.
    if (anySize) png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
#endif
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof kSkippedChunks / 5));
    if (metadata != nullptr) collectMetadata(png, metadata);
    png_set_sig_bytes(png, static_cast<int>(kSignatureBytes));
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_SKIP_sRGB_CHECK_PROFILE)
    // A profile libpng knows as sRGB's would otherwise count as an sRGB
    // chunk, with its gamma: the colour information says what the chunks
    // state, and the samples follow gAMA alone.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    png_read_info(png, info);
    return true;
}

// True when libpng will deliver RGBA rows of header->sampleBits.
bool transformStep(png_structp png, png_infop info, Header* header, const ReadOptions* options) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    header->fileBitsPerPixel =
        unsigned{png_get_bit_depth(png, info)} * unsigned{png_get_channels(png, info)};
    header->sampleBits = png_get_bit_depth(png, info) == 16 && options->fullPrecision ? 16 : 8;
    requestRGBA(png, info, *options);
    png_read_update_info(png, info);
    checkImageDataToItsEnd(png);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return png_get_bit_depth(png, info) == header->sampleBits &&
           png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA;
}

// The chunks after the image data, for a decode that collects metadata.
bool readEndStep(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_read_end(png, info);
    return true;
}

bool readImageStep(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_read_image(png, rows);
    return true;
}

bool readRowsStep(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return false;
    startStep(png);
    png_read_rows(png, rows, nullptr, count);
    return true;
}

std::string sizeText(png_uint_32 width, png_uint_32 height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The size in IHDR when it is over the library's limits, as a TooLarge
// failure; success otherwise. libpng stores the size before it checks it, so
// a header it refused still shows it.
Status sizeLimit(png_structp png, png_infop info, bool anySize) {
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width == 0 || height == 0) return Status::ok();
    if (!anySize && (width > kMaxDimension || height > kMaxDimension))
        return Status::of(Failure::TooLarge, sizeText(width, height) + ", a side over libpng's limit of " +
                                                 std::to_string(kMaxDimension));
    if (!anySize && pixelCount(width, height) == 0)
        return Status::of(Failure::TooLarge, sizeText(width, height) + ", more than the limit of " +
                                                 std::to_string(kMaxPixels) + " pixels");
    return Status::ok();
}

// Why a step failed: the errno of a failed read, else libpng's message (none
// when libpng printed it itself).
Status refused(const ByteSource& source, const LibpngError& error) {
    if (source.error() != 0) return Status::fromErrno(source.error());
    return Status::of(Failure::Damaged, error.cause("libpng refused the data"));
}

// Reads the first chunk's length and type into `feed`, for libpng to read
// again; the refusal when the type is not IHDR, which the PNG format puts
// first. libpng itself would take some chunks before IHDR and refuse others,
// so a file's acceptance would depend on which chunks a decode keeps. Data
// that ends before the type is left to libpng, which reports its end.
Status readFirstChunkHeader(ByteSource& source, Feed& feed) {
    feed.pendingAt = 0;
    feed.pendingEnd = source.read(feed.pending, sizeof feed.pending);
    if (feed.pendingEnd != sizeof feed.pending) {
        if (source.error() != 0) return Status::fromErrno(source.error());
        return Status::ok();
    }
    const png_byte* type = feed.pending + 4;
    if (std::memcmp(type, "IHDR", 4) == 0) return Status::ok();
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const png_byte c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            name.clear();
            break;
        }
        name += static_cast<char>(c);
    }
    return Status::of(Failure::Damaged, name.empty() ? "the first chunk is not IHDR"
                                                     : "the first chunk is " + name + ", not IHDR");
}

// Reads the signature; the refusal when it is not PNG's.
Status readSignature(ByteSource& source) {
    png_byte signature[kSignatureBytes];
    if (source.read(signature, kSignatureBytes) != kSignatureBytes) {
        if (source.error() != 0) return Status::fromErrno(source.error());
        return Status::of(Failure::NotPNG, "it does not start with the PNG signature");
    }
    if (png_sig_cmp(signature, 0, kSignatureBytes) != 0)
        return Status::of(Failure::NotPNG, "it does not start with the PNG signature");
    return Status::ok();
}

}  // namespace

// The libpng structures of one decode, and its captured message: the
// structures point at `error`, so the state never moves.
struct RowDecoder::State {
    explicit State(LibpngMessages messages)
        : structs(messages == LibpngMessages::Capture ? &error : nullptr) {}
    LibpngError error;
    PngReadStructs structs;
    Feed feed;
    ColourChunkWatcher watcher;
    Header header;
    bool interlaced = false;
    Transfer transfer;
    MetadataCollector* metadata = nullptr;
};

RowDecoder::RowDecoder(LibpngMessages messages) noexcept : messages_(messages) {}
RowDecoder::RowDecoder(LibpngMessages messages, const ReadOptions& options) noexcept
    : messages_(messages),
      fullPrecision_(options.fullPrecision),
      gammaCorrection_(options.gammaCorrection && !options.exactLinear),
      exactLinear_(options.exactLinear && options.gammaCorrection),
      untaggedAsSRGB_(options.untaggedAsSRGB),
      anySize_(options.anySize) {}
RowDecoder::~RowDecoder() = default;

std::int32_t RowDecoder::width() const noexcept {
    return state_ ? static_cast<std::int32_t>(state_->header.width) : 0;
}
std::int32_t RowDecoder::height() const noexcept {
    return state_ ? static_cast<std::int32_t>(state_->header.height) : 0;
}
bool RowDecoder::interlaced() const noexcept { return state_ && state_->interlaced; }
int RowDecoder::sampleBits() const noexcept { return state_ ? static_cast<int>(state_->header.sampleBits) : 8; }
Transfer RowDecoder::transfer() const noexcept { return state_ ? state_->transfer : Transfer(); }

Status RowDecoder::open(ByteSource& source, ColourInfo* colour, MetadataCollector* metadata) {
    if (state_ || failed_) return Status::of(Failure::Invalid, "the decode is already open");
    failed_ = true;  // until the header is accepted
    Status signature = readSignature(source);
    if (!signature) return signature;
    state_.reset(new (std::nothrow) State(messages_));
    if (!state_ || !state_->structs) {
        state_.reset();
        return Status::of(Failure::NoMemory, "no memory for libpng's structures");
    }
    Status first = readFirstChunkHeader(source, state_->feed);
    if (!first) return first;
    png_structp png = state_->structs.png();
    png_infop info = state_->structs.info();
    state_->feed.source = &source;
    state_->feed.watcher = &state_->watcher;
    png_set_read_fn(png, &state_->feed, readFromFeed);
    state_->metadata = metadata;
    const bool infoRead = readInfoStep(png, info, metadata, anySize_);
    state_->feed.watcher = nullptr;
    // Refuse before allocating: the image must fit a Java array, its rows
    // must be exactly what the transformations promise, and the data must be
    // long enough to hold it.
    Status limit = sizeLimit(png, info, anySize_);
    if (!limit) return limit;
    if (!infoRead) return refused(source, state_->error);
    state_->transfer = exactLinear_ ? chooseTransfer(state_->watcher.chunks(), untaggedAsSRGB_)
                                    : libpngTransfer(png, info, gammaCorrection_);
    if (colour != nullptr) {
        readColourInfo(png, info, state_->watcher.chunks(), *colour);
        colour->applied = state_->transfer;
    }
    if (metadata != nullptr) collectIccProfile(png, info, *metadata);
    Header& header = state_->header;
    ReadOptions options;
    options.fullPrecision = fullPrecision_;
    options.gammaCorrection = gammaCorrection_;
    if (!transformStep(png, info, &header, &options) ||
        header.rowBytes != std::size_t{header.width} * header.sampleBits / 2) {
        if (state_->error.text[0] != '\0' || source.error() != 0) return refused(source, state_->error);
        return Status::of(Failure::Damaged, "samples that do not convert to 8-bit RGBA");
    }
    if (!sourceCanHold(source, header))
        return Status::of(Failure::Damaged, "too little data for its " + sizeText(header.width, header.height));
    state_->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    failed_ = false;
    return Status::ok();
}

Status RowDecoder::readRows(ByteSource& source, std::uint8_t* const* rows, std::size_t count) {
    if (failed_ || !state_ || state_->interlaced || count > state_->header.height - nextRow_)
        return Status::of(Failure::Invalid, "rows the decode cannot give");
    png_structp png = state_->structs.png();
    state_->feed.source = &source;
    if (!readRowsStep(png, const_cast<png_bytepp>(rows), static_cast<png_uint_32>(count))) {
        failed_ = true;
        return refused(source, state_->error);
    }
    nextRow_ += count;
    return Status::ok();
}

Status RowDecoder::readImage(ByteSource& source, RGBAImage& image) {
    if (failed_ || !state_ || nextRow_ != 0 || image.width != width() * sampleBits() / 8 ||
        image.height != height())
        return Status::of(Failure::Invalid, "an image the decode cannot fill");
    png_structp png = state_->structs.png();
    state_->feed.source = &source;
    failed_ = true;  // one whole read at most
    if (!readImageStep(png, image.rows())) return refused(source, state_->error);
    nextRow_ = state_->header.height;
    return Status::ok();
}

void RowDecoder::finish(ByteSource& source) {
    // Every row read (readImage leaves failed_ set, as it reads once).
    if (!state_ || state_->metadata == nullptr || nextRow_ != state_->header.height) return;
    MetadataCollector* metadata = state_->metadata;
    state_->metadata = nullptr;  // once
    state_->feed.source = &source;
    failed_ = true;
    if (!readEndStep(state_->structs.png(), state_->structs.info())) metadata->metadata.incomplete = true;
}

namespace {

Status decodeInto(ByteSource& source, RGBAImage& out, LibpngMessages messages) {
    RowDecoder decoder(messages);
    Status status = decoder.open(source);
    if (!status) return status;
    RGBAImage image = allocateRGBA(decoder.width(), decoder.height());
    if (!image)
        return Status::of(Failure::NoMemory, "not enough native memory for its " +
                                                 sizeText(static_cast<png_uint_32>(decoder.width()),
                                                          static_cast<png_uint_32>(decoder.height())));
    status = decoder.readImage(source, image);
    if (!status) return status;
    out = std::move(image);
    return Status::ok();
}

// Each sample becomes b / 255 rounded to the nearest float: IEEE division is
// correctly rounded, where a multiply by the reciprocal is not always.
// Reading a pixel as one 32-bit word lets the compiler vectorise the division,
// five times faster than a table lookup per sample.
void unpackSamples(const std::uint8_t* in, std::size_t first, std::size_t end, float* red,
                  float* green, float* blue, float* alpha) {
    for (std::size_t i = first; i < end; ++i, in += 4) {
        std::uint32_t px;
        std::memcpy(&px, in, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        px = __builtin_bswap32(px);  // red in the low byte, as on little-endian
#endif
        red[i] = static_cast<float>(px & 0xFF) / 255.0f;
        green[i] = static_cast<float>((px >> 8) & 0xFF) / 255.0f;
        blue[i] = static_cast<float>((px >> 16) & 0xFF) / 255.0f;
        alpha[i] = static_cast<float>(px >> 24) / 255.0f;
    }
}

}  // namespace

std::size_t FileSource::read(void* into, std::size_t n) noexcept {
    const std::size_t got = std::fread(into, 1, n, file_);
    if (got != n && std::ferror(file_) && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return got;
}

std::int64_t FileSource::remaining() noexcept {
    const long here = std::ftell(file_);
    if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file_);
    if (std::fseek(file_, here, SEEK_SET) != 0) return -1;
    return end < here ? 0 : end - here;
}

void unpackPixels(const std::uint8_t* pixels, std::size_t count, float* red, float* green,
                  float* blue, float* alpha) noexcept {
    unpackSamples(pixels, 0, count, red, green, blue, alpha);
}

void unpackRGBA(const RGBAImage& image, std::size_t first, std::size_t count, float* red,
                float* green, float* blue, float* alpha) noexcept {
    // Row by row: the pixels first .. first + count - 1 may start and end
    // inside a row.
    const auto width = static_cast<std::size_t>(image.width);
    for (std::size_t i = first, end = first + count; i < end;) {
        const std::size_t y = i / width, x = i % width;
        const std::size_t stop = std::min(end, i + (width - x));
        unpackSamples(image.row(y) + 4 * x, i, stop, red, green, blue, alpha);
        i = stop;
    }
}

std::size_t MemorySource::read(void* into, std::size_t n) noexcept {
    const std::size_t count = std::min(n, size_ - at_);
    if (count != 0) std::memcpy(into, data_ + at_, count);
    at_ += count;
    return count;
}

Status decodeRGBA(ByteSource& source, RGBAImage& out, LibpngMessages messages) {
    out = RGBAImage();
    return decodeInto(source, out, messages);
}

Status decodeStream(std::FILE* file, RGBAImage& out, LibpngMessages messages) {
    out = RGBAImage();
    if (file == nullptr) return Status::of(Failure::Invalid, "no file");
    FileSource source(file);
    return decodeInto(source, out, messages);
}

Status decodeFile(const char* path, RGBAImage& out, LibpngMessages messages) {
    out = RGBAImage();
    if (path == nullptr) return Status::of(Failure::Invalid, "no path");
    Status failure;
    File file(openForReading(path, failure));
    if (!file) return failure;
    return decodeStream(file.get(), out, messages);
}

}  // namespace vantrel
