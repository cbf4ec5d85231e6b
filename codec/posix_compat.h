// The few calls of the POSIX replace (file_replace.cpp, leftovers.cpp) that
// Linux and macOS spell differently: extended attributes (macOS's take a
// position and options, and say ENOATTR for a missing one), and random bytes
// (getrandom on Linux, getentropy on macOS). Internal to the codec.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#if defined(__APPLE__) && !__has_include(<sys/xattr.h>)
// Zig's macOS headers lack sys/xattr.h: libSystem's functions, as Apple's
// header declares them.
extern "C" {
ssize_t flistxattr(int fd, char* names, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, u_int32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, u_int32_t position, int options);
int fremovexattr(int fd, const char* name, int options);
}
#ifndef ENOATTR
#define ENOATTR 93
#endif
#else
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>

#include <sys/random.h>

namespace vantrel {
namespace posix {

#ifdef __APPLE__
constexpr int kNoAttribute = ENOATTR;
inline ssize_t listAttributes(int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size, 0); }
inline ssize_t getAttribute(int fd, const char* name, void* value, std::size_t size) {
    return ::fgetxattr(fd, name, value, size, 0, 0);
}
inline int setAttribute(int fd, const char* name, const void* value, std::size_t size) {
    return ::fsetxattr(fd, name, value, size, 0, 0);
}
inline int removeAttribute(int fd, const char* name) { return ::fremovexattr(fd, name, 0); }
// getentropy gives at most 256 bytes a call, all or none.
inline ssize_t randomBytes(void* into, std::size_t size) {
    if (size > 256) size = 256;
    return ::getentropy(into, size) == 0 ? static_cast<ssize_t>(size) : -1;
}
#else
constexpr int kNoAttribute = ENODATA;
inline ssize_t listAttributes(int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); }
inline ssize_t getAttribute(int fd, const char* name, void* value, std::size_t size) {
    return ::fgetxattr(fd, name, value, size);
}
inline int setAttribute(int fd, const char* name, const void* value, std::size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}
inline int removeAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }
inline ssize_t randomBytes(void* into, std::size_t size) { return ::getrandom(into, size, 0); }
#endif

}  // namespace posix
}  // namespace vantrel
