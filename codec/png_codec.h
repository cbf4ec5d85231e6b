// vantrel's PNG codec: four float planes (red, green, blue, alpha; 0.0 to 1.0;
// row-major, top row first) to and from PNG files through libpng.
//
// No JNI here. The writer is stateless; a load leaves its image pending for
// the thread that made it until that thread, or one it hands over to, takes
// it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rgba_image.h"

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

// Converts width * height samples of each plane into `image` with toByte.
// Reads nothing else, allocates nothing and calls no libpng function, so it
// may run while the planes are pinned.
void packRGBA(RGBAImage& image, const float* red, const float* green, const float* blue,
              const float* alpha) noexcept;

// packRGBA for rows firstRow .. firstRow + rowCount - 1 only; the planes are
// still indexed from the image's first pixel.
void packRows(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
              const float* green, const float* blue, const float* alpha) noexcept;

// Encodes `image` as an 8-bit RGBA PNG holding only IHDR, the image data and
// IEND, with libpng's default compression and filters, appending the file's
// bytes to `out`. Returns whether it succeeded.
bool encodeRGBA(const RGBAImage& image, ByteBuffer& out);

// Writes `image` to `path` as an 8-bit RGBA PNG holding only IHDR, the image
// data and IEND, with libpng's default compression and filters. The header is
// checked by libpng before the file is opened, so a size that libpng refuses
// leaves whatever is at `path` untouched. The file is replaced atomically
// (see file_replace.h): a failure leaves the old file as it was. Returns
// whether the whole file was written.
bool writeRGBA(const char* path, const RGBAImage& image);

// Saves four planes of at least width * height samples each as an 8-bit RGBA
// PNG file at `path`, through writeRGBA. Failures are silent: nothing is
// reported, and whatever was at `path` is left as it was (but for the cases
// file_replace.h writes in place).
void savePNGFile(const char* path, std::int32_t width, std::int32_t height, const float* red,
                 const float* green, const float* blue, const float* alpha);

// Decodes the PNG file read from `file` (positioned at its start) into 8-bit
// RGBA samples, whatever its colour type, bit depth or interlacing: palette
// to RGB, grey to RGB, tRNS to alpha, an opaque alpha where the file has none,
// 16-bit samples stripped to their high byte, and a file with a gamma value
// corrected for a screen gamma of 1.0. Returns whether it succeeded; on
// failure `out` is empty.
bool decodeRGBA(std::FILE* file, RGBAImage& out);

// Writes pixels first .. first + count - 1 of `image` into the same elements
// of four planes, each sample divided by 255 (rounded to the nearest float).
// Allocates nothing and calls no libpng function, so it may run while the
// planes are pinned.
void unpackRGBA(const RGBAImage& image, std::size_t first, std::size_t count, float* red,
                float* green, float* blue, float* alpha) noexcept;

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Decodes the file at `path` (null counts as a missing file) and makes the
// result the calling thread's pending image, replacing the one it held; a
// failed load leaves the thread with none. Decoding runs outside any lock
// shared between threads. A thread's pending image is released at its next
// load, when it is taken, or when the thread ends. Returns the size of the
// image just loaded, 0 x 0 after a failure.
ImageSize loadPNGFile(const char* path);

// Takes a pending image out of the library: the calling thread's own, or
// when it has none, the most recently loaded image still pending on another
// thread, provided it was loaded after the calling thread's last load. When
// there is none, or the image has more than `capacity` pixels, nothing is
// taken (an image too large for the caller's planes stays pending) and the
// result is empty. The caller converts and releases what it takes, outside
// any lock.
RGBAImage takeLoadData(std::int64_t capacity);

}  // namespace vantrel
