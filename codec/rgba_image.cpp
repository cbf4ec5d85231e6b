// The pixel-row image's size rule and its allocation in blocks of rows.
#include "rgba_image.h"

#include <algorithm>

namespace vantrel {

std::int64_t pixelCount(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxPixels || height > kMaxPixels) return 0;
    const std::int64_t n = width * height;  // both at most 2^31, so no overflow
    return n <= kMaxPixels ? n : 0;
}

RGBAImage allocateRGBA(std::int32_t width, std::int32_t height) {
    constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    RGBAImage image;
    if (pixelCount(width, height) == 0) return image;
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
