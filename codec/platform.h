// What the codec asks of the operating system beyond standard C++: pages of
// memory for images and encoded bytes, a file opened for reading by its
// name, and a file's content replaced whole. platform_posix.cpp (Linux,
// macOS) and platform_windows.cpp implement it, and only they call the
// system for these; Status::fromErrno (status.h) is status.cpp's on POSIX
// and platform_windows.cpp's on Windows.
//
// A file name is the bytes the bridge passes: the system's own on POSIX
// (what java.nio gives the kernel), UTF-8 on Windows, where the system's
// names are UTF-16 and an absolute name is given with the \\?\ prefix so
// that it may be longer than MAX_PATH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>

#include "status.h"

namespace vantrel {

// `bytes` of zeroed, private, read-write memory straight from the system
// (mmap, VirtualAlloc); null when there is none.
void* mapPages(std::size_t bytes) noexcept;
// The `bytes` at `pages` (from mapPages) grown to `larger`, moved where they
// cannot grow in place; null when there is no memory, the old pages kept.
void* growPages(void* pages, std::size_t bytes, std::size_t larger) noexcept;
void unmapPages(void* pages, std::size_t bytes) noexcept;

// The file `name` opened for reading in binary mode; null with the failure
// (NoSuchFile, AccessDenied or System, in the system's words) in `failure`.
std::FILE* openForReading(const char* name, Status& failure);

// Makes the `size` bytes at `data` the complete content of the file `name`,
// never leaving a half-written file where a whole one was, and keeping the
// old file's identity and permissions. Returns success only when the file
// holds all of them, flushed to the device; otherwise the failure with the
// system's cause. The rules: file_replace.h on POSIX, platform_windows.cpp
// on Windows.
// The content a replace puts in place: `size` bytes at `data`, or, where
// `data` is null, the first `size` bytes of `file` (a spool), read from its
// start in order each time the replace writes it.
struct Content {
    const std::uint8_t* data = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
};
Status replaceFile(const char* name, const Content& content);
inline Status replaceFile(const char* name, const std::uint8_t* data, std::size_t size) {
    Content content;
    content.data = data;
    content.size = size;
    return replaceFile(name, content);
}

// Hands `write` the content in order, in pieces of at most 64 KiB for a
// spool; false when `write` refuses a piece or the spool cannot be read
// (then errno, EIO for a spool shorter than its size).
template <class Write>
bool eachPiece(const Content& content, Write write) {
    if (content.data != nullptr || content.size == 0)
        return write(content.data, static_cast<std::size_t>(content.size));
    std::uint8_t piece[1 << 16];
    std::rewind(content.file);
    for (std::uint64_t left = content.size; left > 0;) {
        const std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        if (std::fread(piece, 1, n, content.file) != n) {
            errno = EIO;
            return false;
        }
        if (!write(static_cast<const std::uint8_t*>(piece), n)) return false;
        left -= n;
    }
    return true;
}

// A new file for bytes a save writes before it knows all of them: unnamed,
// so that it goes with the process however that ends, on the file system of
// `near` (a file name) where that can be had, else in the system's
// temporary folder; open for writing and reading. Null, errno set, when none
// can be made.
std::FILE* openSpool(const char* near) noexcept;

}  // namespace vantrel
