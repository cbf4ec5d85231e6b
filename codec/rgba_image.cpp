// The pixel-row image's size rule and its allocation in blocks of rows.
#include "rgba_image.h"

#include <algorithm>
#include <utility>

namespace vantrel {

std::int64_t pixelCount(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxPixels || height > kMaxPixels) return 0;
    const std::int64_t n = width * height;  // both at most 2^31, so no overflow
    return n <= kMaxPixels ? n : 0;
}

namespace {

void freeBlocks(Buffer<std::uint8_t*>& blocks, std::size_t count) noexcept {
    for (std::size_t b = 0; blocks && b < count; ++b) std::free(blocks[b]);
    blocks.reset();
}

// The memory of the last image this thread released, ready for an image of
// the same size.
struct SpareImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t blockCount = 0;
    Buffer<std::uint8_t*> rows;
    Buffer<std::uint8_t*> blocks;

    void drop() noexcept {
        freeBlocks(blocks, blockCount);
        rows.reset();
        blockCount = 0;
        width = height = 0;
    }
    ~SpareImage();
};

thread_local SpareImage spare;
// Trivially destructible, so still readable while the thread's other
// thread_local objects (which may release images) are destroyed after spare.
thread_local bool spareDestroyed = false;

SpareImage::~SpareImage() {
    drop();
    spareDestroyed = true;
}

}  // namespace

void RGBAImage::release() noexcept {
    if (!rows_) return;
    if (!spareDestroyed) {
        spare.drop();
        spare.width = std::exchange(width, 0);
        spare.height = std::exchange(height, 0);
        spare.blockCount = std::exchange(blockCount_, 0);
        spare.rows = std::move(rows_);
        spare.blocks = std::move(blocks_);
        return;
    }
    discard();
}

void RGBAImage::discard() noexcept {
    freeBlocks(blocks_, blockCount_);
    rows_.reset();
    blockCount_ = 0;
    width = height = 0;
}

RGBAImage allocateRGBA(std::int32_t width, std::int32_t height) {
    constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    RGBAImage image;
    if (pixelCount(width, height) == 0) return image;
    if (!spareDestroyed && spare.rows) {
        if (spare.width == width && spare.height == height) {
            image.rows_ = std::move(spare.rows);
            image.blocks_ = std::move(spare.blocks);
            image.blockCount_ = std::exchange(spare.blockCount, 0);
            image.width = width;
            image.height = height;
            spare.width = spare.height = 0;
            return image;
        }
        spare.drop();
    }
    const auto h = static_cast<std::size_t>(height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;  // at most 4 * 2^31
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / rowBytes);
    const std::size_t blockCount = (h + rowsPerBlock - 1) / rowsPerBlock;
    auto rows = allocateBuffer<std::uint8_t*>(h);
    auto blocks = allocateBuffer<std::uint8_t*>(blockCount);
    if (!rows || !blocks) return image;
    for (std::size_t b = 0; b < blockCount; ++b) {
        const std::size_t first = b * rowsPerBlock;
        const std::size_t count = std::min(rowsPerBlock, h - first);
        blocks[b] = static_cast<std::uint8_t*>(allocateBytes(count * rowBytes));  // fits: <= the image
        if (blocks[b] == nullptr) {
            while (b > 0) std::free(blocks[--b]);
            return image;
        }
        for (std::size_t y = 0; y < count; ++y) rows[first + y] = blocks[b] + y * rowBytes;
    }
    image.rows_ = std::move(rows);
    image.blocks_ = std::move(blocks);
    image.blockCount_ = blockCount;
    image.width = width;
    image.height = height;
    return image;
}

}  // namespace vantrel
