// platform.h on Linux and macOS: mmap for pages (grown by mremap where Linux
// has it), fopen for reading, and file_replace.cpp's replace.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace vantrel {

void* mapPages(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* growPages(void* pages, std::size_t bytes, std::size_t larger) noexcept {
#ifdef MREMAP_MAYMOVE
    // The kernel moves the pages, it does not copy them.
    void* p = ::mremap(pages, bytes, larger, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
#else
    void* p = mapPages(larger);
    if (p == nullptr) return nullptr;
    std::memcpy(p, pages, bytes);
    unmapPages(pages, bytes);
    return p;
#endif
}

void unmapPages(void* pages, std::size_t bytes) noexcept { ::munmap(pages, bytes); }

std::FILE* openForReading(const char* name, Status& failure) {
    errno = 0;
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) failure = Status::fromErrno(errno != 0 ? errno : EIO);
    return file;
}

}  // namespace vantrel
