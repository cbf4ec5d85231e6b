// platform.h on Linux and macOS: mmap for pages (grown by mremap where Linux
// has it), fopen for reading, file_replace.cpp's replace, and spools
// unnamed from the start (O_TMPFILE) where Linux has them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

std::FILE* openSpool(const char* near) noexcept {
#ifdef O_TMPFILE
    try {
        // In the folder of `near`, so that a large image's bytes go to the file
        // system its file will be on, not to a /tmp that may be memory.
        const std::string path = near != nullptr ? near : "";
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "w+b");
            if (file != nullptr) return file;
            ::close(fd);
        }
    } catch (...) {
        // no memory for the folder's name: the temporary folder instead
    }
#else
    (void)near;
#endif
    // Elsewhere tmpfile, which removes the name as it makes the file.
    return std::tmpfile();
}

}  // namespace vantrel
