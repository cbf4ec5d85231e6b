// vantrel's PNG codec: four float planes (red, green, blue, alpha; 0.0 to 1.0;
// row-major, top row first) to and from PNG data through libpng.
//
// No JNI here. A call keeps no state of its own for the next one (but for the
// process-wide cache of image memory, rgba_image.h); each reports its outcome
// as a Status, with the cause in the system's or libpng's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "rgba_image.h"
#include "status.h"

namespace vantrel {

// The 8-bit sample for one float component: values above 1.0 become 1.0, the
// product with 255 is truncated toward zero and its low eight bits are kept.
// NaN, and a product below the 32-bit signed range, give 0. So 0.5 gives 127,
// -0.5 gives 129 (the low byte of -127) and -1.0 gives 1.
inline std::uint8_t toByte(float v) {
    if (v > 1.0f) v = 1.0f;
    const double product = static_cast<double>(v) * 255.0;
    if (!(product >= -2147483648.0)) return 0;  // NaN or below the int32 range
    const auto truncated = static_cast<std::int32_t>(product);
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(truncated) & 0xFFu);
}

// What becomes of libpng's error and warning messages in one call. Print
// keeps libpng's own handlers, which write them to standard error; Capture
// prints nothing and makes the error message the cause in the Status.
enum class LibpngMessages { Print, Capture };

// Converts `count` pixels of four planes with toByte into interleaved RGBA
// bytes at `out`, 4 * count of them. Allocates nothing and calls no libpng
// function.
void packPixels(std::uint8_t* out, std::size_t count, const float* red, const float* green,
                const float* blue, const float* alpha) noexcept;

// Converts rows firstRow .. firstRow + rowCount - 1 of four planes into
// `image` with toByte; the planes are indexed from the image's first pixel.
// Reads nothing else, allocates nothing and calls no libpng function, so it
// may run while the planes are pinned.
void packRows(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
              const float* green, const float* blue, const float* alpha) noexcept;

// packRows for planes that start at row firstRow's first pixel: a strip of
// rows copied out of larger planes.
void packStrip(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
               const float* green, const float* blue, const float* alpha) noexcept;

// Encodes `image` as an 8-bit RGBA PNG holding only IHDR, the image data and
// IEND, with libpng's default compression and filters, appending the file's
// bytes to `out`.
Status encodeRGBA(const RGBAImage& image, ByteBuffer& out, LibpngMessages messages);

// Encodes `image` as encodeRGBA does and then makes the bytes the content of
// the file at `path` (see file_replace.h): a refused header or a failed
// encoding never touches the path, and a failed replacement leaves the old
// file as it was (but for the cases file_replace.h writes in place).
Status writeRGBA(const char* path, const RGBAImage& image, LibpngMessages messages);

// Where a decode reads its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into `into`; returns how many, fewer only at the
    // end of the data or on an error. Must not throw: it runs inside libpng.
    virtual std::size_t read(void* into, std::size_t n) noexcept = 0;
    // The errno of the read that failed; 0 at a plain end of the data.
    virtual int error() const noexcept { return 0; }
    // How many bytes are left to read, or -1 when it cannot be known (a pipe).
    virtual std::int64_t remaining() noexcept = 0;
};

// The `size` bytes at `data`.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(void* into, std::size_t n) noexcept override;
    std::int64_t remaining() noexcept override { return static_cast<std::int64_t>(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The bytes of a C file read from its current position, through stdio; the
// file stays the caller's. Remembers the errno of a failed read.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    std::size_t read(void* into, std::size_t n) noexcept override;
    int error() const noexcept override { return error_; }
    std::int64_t remaining() noexcept override;

private:
    std::FILE* file_;
    int error_ = 0;
};

struct ReadOptions;
struct ColourInfo;
struct Transfer;
struct MetadataCollector;

// A decode in steps, for a caller that places rows as they come: the header
// first (so that the caller can allocate where the samples go, and fail
// there, before any image data is inflated), then the rows in order. Each
// step reads from the source it is given, which must continue the data of
// the step before. After a failed step every later one fails.
class RowDecoder {
public:
    explicit RowDecoder(LibpngMessages messages) noexcept;
    // A decode with the options of png_options.h: 16-bit samples kept at
    // full precision (rows of width * 8 bytes, big-endian), gamma left alone.
    RowDecoder(LibpngMessages messages, const ReadOptions& options) noexcept;
    ~RowDecoder();
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    // Reads the signature and the header, and refuses what decodeRGBA
    // refuses before allocating: a first chunk other than IHDR, a size over
    // the limits (none with the options' anySize),
    // too little data for the size, samples that do not convert.
    // With `colour`, also reads the file's colour information into it (its
    // ICC profile included). Whether `colour` is given changes nothing else:
    // the same files are accepted and give the same samples. With
    // `metadata`, the chunks of png_metadata.h before the image data are
    // collected into it as they are read (finish adds the ones after it);
    // likewise the same files are accepted and give the same samples.
    Status open(ByteSource& source, ColourInfo* colour = nullptr, MetadataCollector* metadata = nullptr);
    std::int32_t width() const noexcept;
    std::int32_t height() const noexcept;
    // An interlaced image's rows are complete only at the last pass: it is
    // read whole, with readImage.
    bool interlaced() const noexcept;
    // 8, or 16 for a 16-bit file decoded at full precision.
    int sampleBits() const noexcept;
    // What the decode does to the colour samples (known once open): libpng's
    // gamma correction, applied to the rows, or with the exactLinear option
    // the exact transfer the caller applies to the floats (transferTable).
    Transfer transfer() const noexcept;
    // Decodes the next `count` rows of a non-interlaced image into rows[0 ..
    // count), each width * 4 bytes.
    Status readRows(ByteSource& source, std::uint8_t* const* rows, std::size_t count);
    // Decodes every row (all passes) into `image`, which has the header's size.
    Status readImage(ByteSource& source, RGBAImage& image);
    // After the last row, for a decode opened with `metadata`: reads the
    // chunks after the image data into it. Damage there does not fail the
    // decode, whose samples are complete: the metadata is marked incomplete.
    void finish(ByteSource& source);

private:
    struct State;
    LibpngMessages messages_;
    bool fullPrecision_ = false;
    bool gammaCorrection_ = true;
    bool exactLinear_ = false;
    bool untaggedAsSRGB_ = false;
    bool anySize_ = false;
    std::unique_ptr<State> state_;
    std::size_t nextRow_ = 0;
    bool failed_ = false;
};

// Decodes the PNG data read from `source` into 8-bit RGBA samples, whatever
// its colour type, bit depth or interlacing: palette to RGB, grey to RGB, tRNS
// to alpha, an opaque alpha where the data has none, 16-bit samples stripped
// to their high byte, and data with a gamma value corrected for a screen
// gamma of 1.0. On failure `out` is empty and the Status says why: NotPNG,
// TooLarge (a side over kMaxDimension or more than kMaxPixels pixels),
// Damaged (libpng's message), NoMemory, or the errno of a failed read.
Status decodeRGBA(ByteSource& source, RGBAImage& out, LibpngMessages messages);

// decodeRGBA of the file `path` names, read from its start.
Status decodeFile(const char* path, RGBAImage& out, LibpngMessages messages);

// decodeRGBA of the file read from `file` at its current position.
Status decodeStream(std::FILE* file, RGBAImage& out, LibpngMessages messages);

// Writes pixels first .. first + count - 1 of `image` into the same elements
// of four planes, each sample divided by 255 (rounded to the nearest float).
// Allocates nothing and calls no libpng function, so it may run while the
// planes are pinned.
void unpackRGBA(const RGBAImage& image, std::size_t first, std::size_t count, float* red,
                float* green, float* blue, float* alpha) noexcept;

// Converts `count` interleaved RGBA pixels at `pixels` as unpackRGBA does,
// into elements 0 .. count - 1 of four planes.
void unpackPixels(const std::uint8_t* pixels, std::size_t count, float* red, float* green,
                  float* blue, float* alpha) noexcept;

}  // namespace vantrel
