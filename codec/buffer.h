// Owned raw buffers for pixel data.
//
// Pixel buffers are plain malloc'd memory so that a failed allocation is a
// null pointer to check, never an exception, and so that memory is committed
// only as it is written: a header claiming a large image costs nothing until
// rows are actually decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vantrel {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Returns n * size, or 0 when the product does not fit a size_t.
inline std::size_t checkedBytes(std::size_t n, std::size_t size) {
    if (size != 0 && n > SIZE_MAX / size) return 0;
    return n * size;
}

// Raw, uninitialised memory for n bytes; null for 0 bytes or when no memory.
void* allocateBytes(std::size_t bytes) noexcept;

// n uninitialised elements of T; null when n is 0, the byte count overflows
// or there is no memory.
template <class T>
Buffer<T> allocateBuffer(std::size_t n) noexcept {
    return Buffer<T>(static_cast<T*>(allocateBytes(checkedBytes(n, sizeof(T)))));
}

// A growable run of bytes in memory mapped from the system (platform.h),
// grown in place by the kernel where it can (mremap on Linux) and given back
// whole when the buffer goes, so that an encoded file leaves nothing behind
// in the allocator's arenas. append
// never throws (it reports a failed allocation), so it may run inside
// libpng's callbacks.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Appends n bytes; false, leaving the buffer as it was, when there is no
    // memory for them.
    bool append(const void* bytes, std::size_t n) noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // of the mapping, whole pages
};

}  // namespace vantrel
