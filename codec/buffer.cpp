#include "buffer.h"

#include <cstring>

namespace vantrel {

// Plain malloc. Advising transparent huge pages for large buffers was
// measured and dropped: a 4096 x 4096 load in a JVM that churns its heap took
// 0.91 of plain libpng's time in one run and 1.20 in the next (the kernel
// compacts memory on the page fault to find huge pages), against 0.99 in both
// runs with ordinary pages.
void* allocateBytes(std::size_t bytes) noexcept { return bytes == 0 ? nullptr : std::malloc(bytes); }

bool ByteBuffer::append(const void* bytes, std::size_t n) noexcept {
    if (n == 0) return true;
    if (n > SIZE_MAX - size_) return false;
    if (size_ + n > capacity_) {
        // Doubling keeps the copies linear in the final size.
        std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < size_ + n) capacity = capacity > SIZE_MAX / 2 ? size_ + n : capacity * 2;
        void* grown = std::realloc(data_.get(), capacity);
        if (grown == nullptr) return false;
        (void)data_.release();
        data_.reset(static_cast<std::uint8_t*>(grown));
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + size_, bytes, n);
    size_ += n;
    return true;
}

}  // namespace vantrel
