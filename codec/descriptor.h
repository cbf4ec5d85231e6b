// An owned file descriptor and the few facts of an open file the saver asks
// for. Internal to the codec.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace vantrel {

// A file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it, reporting whether the close succeeded (errno when not).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// A time of a file, as statx gives it.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// What the saver needs to know of a file.
struct FileFacts {
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t links = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0;  // major << 32 | minor
    std::uint64_t inode = 0;
    std::int64_t changed = 0;  // the status change time, in seconds
    FileTime modified;         // the content's modification time
    FileTime born;             // the creation time; 0 where the file system keeps none
};

// The facts of the open file `fd`, or of `name` in the folder `dir` (not
// following a link) when `name` is not empty. By statx: glibc's fstat
// symbol is from 2.33, and the self-contained library takes statx from its
// own stand-in (bridge/glibc_compat.c), which also works on kernels without
// the system call.
bool factsOf(int fd, FileFacts& facts, const char* name = "");

}  // namespace vantrel
