// The pixel-row image's size rule, its blocks of mapped memory and the
// process's cache of recycled blocks.
#include "rgba_image.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform.h"

namespace vantrel {

std::int64_t pixelCount(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxPixels || height > kMaxPixels) return 0;
    const std::int64_t n = width * height;  // both at most 2^31, so no overflow
    return n <= kMaxPixels ? n : 0;
}

namespace {

void* mapBlock(std::size_t bytes) noexcept { return mapPages(bytes); }

void unmapBlock(void* block, std::size_t bytes) noexcept { unmapPages(block, bytes); }

// The recycled blocks of kImageBlockBytes, a stack linked through each free
// block's first bytes, so keeping one allocates nothing. Created on first use
// and never destroyed: a thread may end, and recycle its image, after the
// library's static objects are gone at exit.
class BlockCache {
public:
    static BlockCache& get() {
        static BlockCache* const instance = new BlockCache();
        return *instance;
    }

    // Takes up to n kept blocks into `out`, in the order they were given
    // back (so an image of the size of the last one gets its rows back);
    // returns how many.
    std::size_t take(std::uint8_t** out, std::size_t n) noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        std::size_t got = 0;
        for (; got < n && top_ != nullptr; ++got) {
            out[got] = reinterpret_cast<std::uint8_t*>(top_);
            top_ = top_->next;
            --count_;
        }
        return got;
    }

    // Keeps blocks[0 .. n) within the bound and unmaps the rest, outside the
    // lock. Pushed last block first, so that take() returns them in order.
    void give(std::uint8_t* const* blocks, std::size_t n) noexcept {
        std::size_t kept = 0;
        {
            std::lock_guard<std::mutex> lock(guard_);
            const std::size_t room = bound_ / kImageBlockBytes;
            kept = std::min(n, room > count_ ? room - count_ : 0);
            for (std::size_t i = kept; i-- > 0;) {
                auto* block = reinterpret_cast<Free*>(blocks[i]);
                block->next = top_;
                top_ = block;
            }
            count_ += kept;
        }
        for (std::size_t i = kept; i < n; ++i) unmapBlock(blocks[i], kImageBlockBytes);
    }

    void setBound(std::size_t bytes) noexcept {
        Free* drop = nullptr;
        {
            std::lock_guard<std::mutex> lock(guard_);
            bound_ = bytes;
            while (count_ > bound_ / kImageBlockBytes) {
                Free* block = top_;
                top_ = block->next;
                block->next = drop;
                drop = block;
                --count_;
            }
        }
        while (drop != nullptr) {
            Free* next = drop->next;
            unmapBlock(drop, kImageBlockBytes);
            drop = next;
        }
    }

    std::size_t bound() noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        return bound_;
    }
    std::size_t keptBytes() noexcept {
        std::lock_guard<std::mutex> lock(guard_);
        return count_ * kImageBlockBytes;
    }

private:
    struct Free {
        Free* next;
    };
    std::mutex guard_;
    Free* top_ = nullptr;
    std::size_t count_ = 0;
    std::size_t bound_ = kDefaultImageCacheBytes;
};

}  // namespace

void setImageCacheBytes(std::size_t bytes) noexcept { BlockCache::get().setBound(bytes); }
std::size_t imageCacheBytes() noexcept { return BlockCache::get().bound(); }
std::size_t cachedImageBytes() noexcept { return BlockCache::get().keptBytes(); }

void RGBAImage::release(bool keep) noexcept {
    if (blocks_) {
        if (keep && blockBytes_ == kImageBlockBytes) {
            BlockCache::get().give(blocks_.get(), blockCount_);
        } else {
            for (std::size_t b = 0; b < blockCount_; ++b) unmapBlock(blocks_[b], blockBytes_);
        }
    }
    blocks_.reset();
    rows_.reset();
    blockCount_ = blockBytes_ = 0;
    width = height = 0;
}

void RGBAImage::recycle() noexcept { release(true); }
void RGBAImage::free() noexcept { release(false); }

RGBAImage allocateRGBA(std::int32_t width, std::int32_t height) {
    RGBAImage image;
    if (pixelCount(width, height) == 0) return image;
    const auto h = static_cast<std::size_t>(height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;  // at most 4 * 2^31
    // Rows that fit a block share cached blocks; a wider row is a mapping of
    // its own, whole pages, never cached.
    constexpr std::size_t kPage = 4096;
    const bool shared = rowBytes <= kImageBlockBytes;
    const std::size_t blockBytes = shared ? kImageBlockBytes : (rowBytes + kPage - 1) / kPage * kPage;
    const std::size_t rowsPerBlock = shared ? kImageBlockBytes / rowBytes : 1;
    const std::size_t blockCount = (h + rowsPerBlock - 1) / rowsPerBlock;
    image.rows_ = allocateBuffer<std::uint8_t*>(h);
    image.blocks_ = allocateBuffer<std::uint8_t*>(blockCount);
    if (!image.rows_ || !image.blocks_) return RGBAImage();
    image.blockBytes_ = blockBytes;
    std::size_t b = shared ? BlockCache::get().take(image.blocks_.get(), blockCount) : 0;
    image.blockCount_ = b;
    for (; b < blockCount; ++b) {
        image.blocks_[b] = static_cast<std::uint8_t*>(mapBlock(blockBytes));
        if (image.blocks_[b] == nullptr) return RGBAImage();  // the blocks so far are recycled
        image.blockCount_ = b + 1;
    }
    for (std::size_t y = 0; y < h; ++y)
        image.rows_[y] = image.blocks_[y / rowsPerBlock] + (y % rowsPerBlock) * rowBytes;
    image.width = width;
    image.height = height;
    return image;
}

}  // namespace vantrel
