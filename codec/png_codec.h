// vantrel's PNG codec: four float planes (red, green, blue, alpha; 0.0 to 1.0;
// row-major, top row first) to and from PNG files through libpng.
//
// No JNI here. The writer is stateless; the reader leaves its image in the
// module-wide pending image `LoadData` until the caller takes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "buffer.h"

namespace vantrel {

// The largest number of pixels of an image the library handles: the largest
// array length every JVM allows, since each plane becomes one Java array.
constexpr std::int64_t kMaxPixels = INT32_MAX - 8;

// width * height when both are positive and the product is at most
// kMaxPixels; 0 for every other size.
std::int64_t pixelCount(std::int64_t width, std::int64_t height);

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

// An 8-bit RGBA image as libpng reads and writes it: rows of width * 4 bytes,
// red, green, blue, alpha interleaved, top row first. The rows live in blocks
// of about a megabyte: blocks of that size come back from the allocator's
// reusable memory on the next image, where one buffer for a 4096 x 4096
// image would be a fresh mapping that pays its page faults every load; and
// memory is still committed only as rows are decoded.
class RGBAImage {
public:
    RGBAImage() = default;
    RGBAImage(RGBAImage&& other) noexcept { *this = std::move(other); }
    RGBAImage& operator=(RGBAImage&& other) noexcept {
        if (this != &other) {
            release();
            width = std::exchange(other.width, 0);
            height = std::exchange(other.height, 0);
            blockCount_ = std::exchange(other.blockCount_, 0);
            rows_ = std::move(other.rows_);
            blocks_ = std::move(other.blocks_);
        }
        return *this;
    }
    ~RGBAImage() { release(); }

    std::int32_t width = 0;
    std::int32_t height = 0;

    explicit operator bool() const { return rows_ != nullptr; }
    std::uint8_t* row(std::size_t y) const { return rows_[y]; }
    std::uint8_t** rows() const { return rows_.get(); }
    // Sample `channel` (0 red .. 3 alpha) of pixel i, counted row by row.
    std::uint8_t& sample(std::size_t i, int channel) const {
        const auto w = static_cast<std::size_t>(width);
        return rows_[i / w][4 * (i % w) + static_cast<std::size_t>(channel)];
    }

private:
    friend RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);
    void release() noexcept {
        for (std::size_t b = 0; blocks_ && b < blockCount_; ++b) std::free(blocks_[b]);
        blocks_.reset();
        rows_.reset();
        blockCount_ = 0;
    }
    std::size_t blockCount_ = 0;
    Buffer<std::uint8_t*> rows_;
    Buffer<std::uint8_t*> blocks_;
};

// Allocates an image of the given size; empty when the size is not positive,
// has more than kMaxPixels pixels, or there is no memory.
RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);

// Converts width * height samples of each plane into `image` with toByte.
// Reads nothing else, allocates nothing and calls no libpng function, so it
// may run while the planes are pinned.
void packRGBA(RGBAImage& image, const float* red, const float* green, const float* blue,
              const float* alpha) noexcept;

// packRGBA for rows firstRow .. firstRow + rowCount - 1 only; the planes are
// still indexed from the image's first pixel.
void packRows(RGBAImage& image, std::size_t firstRow, std::size_t rowCount, const float* red,
              const float* green, const float* blue, const float* alpha) noexcept;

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

// A decoded image as four planes of width * height samples each; 0 x 0
// with no planes after a failed decode.
struct FloatImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Buffer<float> red, green, blue, alpha;

    explicit operator bool() const { return red != nullptr; }
    void clear() { *this = FloatImage(); }
};

// The pending image: the size of the last load and, until they are fetched,
// its decoded samples. They are held as 8-bit RGBA, a quarter of the memory
// of float planes, and become floats only when they are copied into the
// caller's planes (unpackRGBA), which Java sees as the same values.
struct LoadData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    RGBAImage samples;  // width x height when pending, empty otherwise

    bool pending() const { return static_cast<bool>(samples); }
};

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

// decodeRGBA, then unpackRGBA into four new planes in `out`. Returns whether
// it succeeded; on failure `out` is 0 x 0 with no planes.
bool decodePNG(std::FILE* file, FloatImage& out);

// decodePNG on the file at `path`.
bool decodePNGFile(const char* path, FloatImage& out);

// Decodes the file at `path` (null counts as a missing file) into the
// module-wide pending image. Decoding runs outside the pending image's guard,
// so loads on several threads decode in parallel. A success replaces the
// pending image; any failure leaves it 0 x 0 with nothing pending.
void loadPNGFile(const char* path);

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size of the pending image: that of the last load, 0 x 0 after a
// failed load or when nothing was ever loaded. Fetching the planes does not
// reset it.
ImageSize loadedSize();

namespace detail {
extern std::mutex loadGuard;
extern LoadData loadData;
}  // namespace detail

// When an image is pending, calls deliver(const LoadData&) under the pending
// image's guard; when it returns true the samples are released, otherwise
// they stay pending. Returns whether the image was delivered.
template <class Deliver>
bool takeLoadData(Deliver&& deliver) {
    std::lock_guard<std::mutex> lock(detail::loadGuard);
    LoadData& data = detail::loadData;
    if (!data.pending() || !std::forward<Deliver>(deliver)(std::as_const(data))) return false;
    data.samples = RGBAImage();
    return true;
}

}  // namespace vantrel
