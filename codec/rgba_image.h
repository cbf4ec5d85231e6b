// The pixel-row image: 8-bit RGBA rows as libpng reads and writes them, the
// size limit every image of the library obeys, and the process-wide cache of
// image memory between calls.
#pragma once

#include <cstddef>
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

// Image memory comes in blocks of this many bytes, mapped from the system
// (so freeing one gives it back at once, where malloc would keep it in an
// arena). Rows wider than a block get a mapping of their own.
constexpr std::size_t kImageBlockBytes = std::size_t{1} << 20;

// The default bound on the recycled image memory the process keeps between
// calls: two 4096 x 4096 images.
constexpr std::size_t kDefaultImageCacheBytes = std::size_t{128} << 20;

// Sets the bound on recycled image memory kept between calls, for the whole
// process; blocks kept beyond a lower bound are given back at once.
void setImageCacheBytes(std::size_t bytes) noexcept;
std::size_t imageCacheBytes() noexcept;
// The bytes of recycled memory kept right now.
std::size_t cachedImageBytes() noexcept;

// An 8-bit RGBA image as libpng reads and writes it: rows of width * 4 bytes,
// red, green, blue, alpha interleaved, top row first. The rows live in blocks
// of kImageBlockBytes, so memory is committed only as rows are decoded.
//
// An image's blocks are recycled when it goes: kept in one cache for the
// whole process, up to the bound set by setImageCacheBytes, for the next
// image of any thread; blocks beyond the bound go back to the system. A loop
// of same-size loads so touches no new pages, while a pool of idle threads
// keeps no more than the bound.
class RGBAImage {
public:
    RGBAImage() = default;
    RGBAImage(RGBAImage&& other) noexcept { *this = std::move(other); }
    RGBAImage& operator=(RGBAImage&& other) noexcept {
        if (this != &other) {
            recycle();
            width = std::exchange(other.width, 0);
            height = std::exchange(other.height, 0);
            blockCount_ = std::exchange(other.blockCount_, 0);
            blockBytes_ = std::exchange(other.blockBytes_, 0);
            rows_ = std::move(other.rows_);
            blocks_ = std::move(other.blocks_);
        }
        return *this;
    }
    ~RGBAImage() { recycle(); }

    std::int32_t width = 0;
    std::int32_t height = 0;

    explicit operator bool() const { return rows_ != nullptr; }
    // Hands the blocks to the process's cache (within its bound; the rest go
    // back to the system); the image is then empty.
    void recycle() noexcept;
    // Gives the blocks back to the system now, none kept; the image is then
    // empty.
    void free() noexcept;
    std::uint8_t* row(std::size_t y) const { return rows_[y]; }
    std::uint8_t** rows() const { return rows_.get(); }
    // Sample `channel` (0 red .. 3 alpha) of pixel i, counted row by row.
    std::uint8_t& sample(std::size_t i, int channel) const {
        const auto w = static_cast<std::size_t>(width);
        return rows_[i / w][4 * (i % w) + static_cast<std::size_t>(channel)];
    }

private:
    friend RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);
    void release(bool keep) noexcept;
    std::size_t blockCount_ = 0;
    std::size_t blockBytes_ = 0;  // each block's mapping
    Buffer<std::uint8_t*> rows_;
    Buffer<std::uint8_t*> blocks_;
};

// Allocates an image of the given size, taking recycled blocks first; empty
// when the size is not positive, has more than kMaxPixels pixels, or there
// is no memory.
RGBAImage allocateRGBA(std::int32_t width, std::int32_t height);

}  // namespace vantrel
