#include "buffer.h"

#include <cstring>

#include "platform.h"

namespace vantrel {

// Plain malloc. Advising transparent huge pages for large buffers was
// measured and dropped: a 4096 x 4096 load in a JVM that churns its heap took
// 0.91 of plain libpng's time in one run and 1.20 in the next (the kernel
// compacts memory on the page fault to find huge pages), against 0.99 in both
// runs with ordinary pages.
void* allocateBytes(std::size_t bytes) noexcept { return bytes == 0 ? nullptr : std::malloc(bytes); }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) unmapPages(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    if (data_ != nullptr) unmapPages(data_, capacity_);
}

bool ByteBuffer::append(const void* bytes, std::size_t n) noexcept {
    if (n == 0) return true;
    if (n > SIZE_MAX - size_) return false;
    if (size_ + n > capacity_) {
        // Doubling keeps the growth steps logarithmic in the final size; the
        // kernel moves pages, it does not copy them.
        std::size_t capacity = capacity_ < (std::size_t{64} << 10) ? std::size_t{64} << 10 : capacity_;
        while (capacity < size_ + n) {
            if (capacity > SIZE_MAX / 4) return false;
            capacity *= 2;
        }
        void* grown = data_ == nullptr ? mapPages(capacity) : growPages(data_, capacity_, capacity);
        if (grown == nullptr) return false;
        data_ = static_cast<std::uint8_t*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

}  // namespace vantrel
