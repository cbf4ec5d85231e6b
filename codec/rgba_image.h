// The pixel-row image: 8-bit RGBA rows as libpng reads and writes them, and
// the size limit every image of the library obeys.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "buffer.h"

namespace vantrel {

// The largest number of pixels of an image the library handles: the largest
// array length every JVM allows, since each plane becomes one Java array.
constexpr std::int64_t kMaxPixels = INT32_MAX - 8;

// The largest width or height: libpng's default limit, which its writer
// enforces and the reader applies itself (the writer checks it is libpng's).
constexpr std::int64_t kMaxDimension = 1000000;

// width * height when both are positive and the product is at most
// kMaxPixels; 0 for every other size.
std::int64_t pixelCount(std::int64_t width, std::int64_t height);

// An 8-bit RGBA image as libpng reads and writes it: rows of width * 4 bytes,
// red, green, blue, alpha interleaved, top row first. The rows live in blocks
// of about a megabyte, so memory is committed only as rows are decoded.
//
// A released image's memory is kept by the thread that releases it, one
// image per thread, and the next allocateRGBA of the same size on that
// thread takes it: a loop of same-size loads touches no new pages, where
// the allocator would give freed blocks back to the system and every load
// would pay a page fault per 4 KiB. A different size frees the kept image
// first; the thread's end frees it.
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
    // Frees the memory now, not kept for the thread's next image; the image
    // is then empty.
    void discard() noexcept;
    std::uint8_t* row(std::size_t y) const { return rows_[y]; }
    std::uint8_t** rows() const { return rows_.get(); }
    // Sample `channel` (0 red .. 3 alpha) of pixel i, counted row by row.
    std::uint8_t& sample(std::size_t i, int channel) const {
        const auto w = static_cast<std::size_t>(width);
        return rows_[i / w][4 * (i % w) + static_cast<std::size_t>(channel)];
    }

private:
    friend RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);
    void release() noexcept;
    std::size_t blockCount_ = 0;
    Buffer<std::uint8_t*> rows_;
    Buffer<std::uint8_t*> blocks_;
};

// Allocates an image of the given size; empty when the size is not positive,
// has more than kMaxPixels pixels, or there is no memory.
RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);

}  // namespace vantrel
