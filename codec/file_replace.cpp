// The replace of a saved file: resolved once, written into an unnamed file
// that becomes the old one's twin, named and renamed over it when complete;
// or, when no twin can be made, written in place with its space reserved.
#include "file_replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// A file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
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

// Symbolic links followed at most, as many as Linux itself follows.
constexpr int kMaxLinks = 40;

// The target of the symbolic link at `path`, or empty when it cannot be read.
std::string readLink(const std::string& path, std::size_t sizeHint) {
    std::string target(sizeHint + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);  // the link changed under us: grow and retry
    }
}

// Whether the link at `path` lies in /proc, where links (such as
// /proc/self/fd/1, which /dev/stdout names) lead to an open file, whatever
// name it has or had: a save through them writes that file, in place.
bool inProc(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statfs fs;
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The name `path` finally leads to: symbolic links followed, a relative link
// target taken from the link's own folder. After kMaxLinks links, or when a
// link cannot be read, the path reached so far (opening it then fails as
// fopen would). Empty for a link in /proc.
std::string finalTarget(std::string path) {
    for (int links = 0; links < kMaxLinks; ++links) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (inProc(path)) return std::string();
        std::string link = readLink(path, static_cast<std::size_t>(st.st_size));
        if (link.empty()) return path;
        if (link[0] != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) link.insert(0, path, 0, slash + 1);
        }
        path = std::move(link);
    }
    return path;
}

// The type, owner, group, permission bits and link count of the open file
// `fd`, by statx: glibc's fstat symbol is from 2.33, and the self-contained
// library takes statx from its own stand-in (bridge/glibc_compat.c), which
// also works on kernels without the system call.
bool statOf(int fd, struct stat& st) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK, &sx) != 0)
        return false;
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_nlink = sx.stx_nlink;
    return true;
}

// Writes all `size` bytes to `fd` from its current offset.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// 12 random letters and digits (71 bits), from the system's random source.
std::string randomText() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
    }
    if (got < sizeof bytes) {
        // No randomness to be had: the time, the process, where its stack
        // lies and a counter still make the names differ (O_EXCL refuses
        // any name in use).
        static std::atomic<std::uint64_t> serial{0};
        std::uint64_t mix = static_cast<std::uint64_t>(::time(nullptr)) ^
                            (static_cast<std::uint64_t>(::getpid()) << 40) ^
                            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&got)) ^ serial++;
        for (std::size_t i = got; i < sizeof bytes; ++i) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            bytes[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string text;
    for (unsigned char b : bytes) text += kAlphabet[b % 62];
    return text;
}

// The longest part of the target's name kept in the temporary's name, so
// that the temporary's name fits the usual limit of 255 bytes.
constexpr std::size_t kMaxNameInTemporary = 200;

// A fresh name for a temporary beside `name`: hidden, saying whose it is,
// with a random part no one can guess ahead.
std::string temporaryName(const std::string& name) {
    std::size_t length = name.size();
    if (length > kMaxNameInTemporary) {
        length = kMaxNameInTemporary;
        // Cut before a UTF-8 continuation byte, never inside a character.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    return "." + name.substr(0, length) + ".vantrel-" + randomText() + ".tmp";
}

// The names of the extended attributes of `fd` (ACLs are among them), or
// false with errno. None where the file system has none.
bool attributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t n = ::flistxattr(fd, list.data(), list.size());
        if (n >= 0 && static_cast<std::size_t>(n) <= list.size()) {
            for (ssize_t i = 0; i < n;) {
                names.emplace_back(&list[static_cast<std::size_t>(i)]);
                i += static_cast<ssize_t>(names.back().size()) + 1;
            }
            return true;
        }
        if (n < 0 && errno == ENOTSUP) return true;
        if (n < 0 && errno != ERANGE) return false;
        list.resize(n > 0 ? static_cast<std::size_t>(n) : list.size() * 2 + 256);
    }
}

// Gives `to` exactly the extended attributes of `from`: each copied, and
// those `to` got from its folder (a default ACL) but `from` lacks removed.
bool copyAttributes(int from, int to) {
    std::vector<std::string> names, present;
    if (!attributeNames(from, names) || !attributeNames(to, present)) return false;
    std::vector<char> value;
    for (const std::string& name : names) {
        ssize_t n;
        do {  // the size, then the value (which may grow meanwhile)
            n = ::fgetxattr(from, name.c_str(), nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(n) + 1);
            n = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        } while (n < 0 && errno == ERANGE);
        if (n < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) return false;
    }
    for (const std::string& name : present) {
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    return true;
}

// Makes the new file `fd` the same as the old one (`old`, open as `oldFd`)
// in owner, group, extended attributes and permission bits, in that order (a
// change of owner clears the set-id bits; setting an ACL sets the group
// bits). Returns whether all of it holds afterwards.
bool makeTwin(int fd, int oldFd, const struct stat& old) {
    struct stat now;
    if (!statOf(fd, now)) return false;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, now.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid,
                     now.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid) != 0)
            return false;
    }
    if (!copyAttributes(oldFd, fd)) return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0 || !statOf(fd, now)) return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Whether a rename in the folder `dir` is known to be refused: an
// append-only or immutable folder lets no name be removed or replaced.
bool folderRefusesRename(int dir) {
    int flags = 0;
    return ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Gives the unnamed file `fd` the name `name` in `dir`. Through /proc, which
// any process may do; with AT_EMPTY_PATH, which needs privilege, where /proc
// is not mounted.
int linkUnnamed(int fd, int dir, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
}

// The outcome of a replace by rename: done, failed with the status, or not
// possible without losing something of the old file (then it is written in
// place).
struct Attempt {
    bool refused = false;
    Status status;
};

Attempt refused() {
    Attempt a;
    a.refused = true;
    return a;
}

Attempt failed(int error) {
    Attempt a;
    a.status = Status::fromErrno(error);
    return a;
}

bool isPermission(int error) { return error == EACCES || error == EPERM; }

// Puts the bytes at `name` in the folder `dir` by a new file renamed over it.
// `oldFd` is the file there (-1 for none), whose identity `old` the new file
// takes. `syncFolder`: whether `dir` can be synced (not an O_PATH one).
Attempt replaceByRename(int dir, bool syncFolder, const std::string& name, int oldFd, const struct stat* old,
                        const std::uint8_t* data, std::size_t size) {
    if (old != nullptr && folderRefusesRename(dir)) return refused();
    // A new file gets what fopen gives, 0666 through the umask; a twin starts
    // private and gets the old file's bits before any byte is written.
    const mode_t mode = old != nullptr ? 0600 : 0666;
    std::string temporary;  // the named temporary, while it has that name
    Descriptor file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!file.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: a named temporary, which must not exist yet.
        for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
            temporary = temporaryName(name);
            file = Descriptor(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (!file.valid() && errno != EEXIST) break;
        }
        if (!file.valid()) temporary.clear();
    }
    if (!file.valid()) return old != nullptr && isPermission(errno) ? refused() : failed(errno);
    // Removes the temporary's name unless it was renamed over the target.
    struct Unname {
        int dir;
        std::string& name;
        ~Unname() {
            if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
        }
    } unname{dir, temporary};

    if (old != nullptr && !makeTwin(file.get(), oldFd, *old)) return refused();
    if (!writeAll(file.get(), data, size) || ::fsync(file.get()) != 0) return failed(errno);

    if (temporary.empty()) {
        // A new file is named at once where the name is still free.
        if (old == nullptr && linkUnnamed(file.get(), dir, name) == 0) {
            if (!file.close()) return failed(errno);
            if (syncFolder && ::fsync(dir) != 0 && errno != EINVAL) return failed(errno);
            return Attempt();
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = temporaryName(name);
            if (linkUnnamed(file.get(), dir, candidate) == 0) {
                temporary = candidate;
                break;
            }
            if (errno != EEXIST) return old != nullptr && isPermission(errno) ? refused() : failed(errno);
        }
        if (temporary.empty()) return failed(EEXIST);
    }
    // The rename follows the naming at once: a process killed between the two
    // leaves the named copy, complete, beside the target.
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        // A sticky folder refuses to replace another user's file.
        return old != nullptr && isPermission(errno) ? refused() : failed(errno);
    }
    temporary.clear();
    if (!file.close()) return failed(errno);
    // The rename is durable once the folder is synced (file systems that
    // cannot sync a folder say EINVAL).
    if (syncFolder && ::fsync(dir) != 0 && errno != EINVAL) return failed(errno);
    return Attempt();
}

// Writes the bytes into the open file `fd` itself, as fopen(path, "wb") did.
// A regular file first gets its space reserved and the file-size limit
// checked, so that a full disk or the limit fail before any byte changes;
// then it is overwritten from the start, cut to the new size and synced.
Status writeInPlace(int fd, const std::uint8_t* data, std::size_t size) {
    struct stat st;
    if (!statOf(fd, st)) return Status::fromErrno(errno);
    if (!S_ISREG(st.st_mode)) {  // a pipe or a device: the bytes in order
        if (!writeAll(fd, data, size)) return Status::fromErrno(errno);
        return Status::ok();
    }
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return Status::fromErrno(EFBIG);
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return Status::fromErrno(errno);
    if (::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, data, size) ||
        ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0)
        return Status::fromErrno(errno);
    return Status::ok();
}

// Opens `path` as fopen(path, "wb") would, but without truncating it, and
// writes it in place: for what only the system can resolve (links in /proc)
// and for paths that name no regular file.
Status writePathInPlace(const char* path, const std::uint8_t* data, std::size_t size) {
    Descriptor file(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file.valid()) return Status::fromErrno(errno);
    Status status = writeInPlace(file.get(), data, size);
    if (status && !file.close()) return Status::fromErrno(errno);
    return status;
}

}  // namespace

Status replaceFile(const char* path, const std::uint8_t* data, std::size_t size) {
    if (path == nullptr) return Status::of(Failure::Invalid, "no file name");
    // What the path names is asked of the system, which follows every kind of
    // link (/proc's too); a FIFO, a device, a folder or a path that names no
    // file is opened as fopen would, and written or refused.
    struct stat st;
    if (::stat(path, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return writePathInPlace(path, data, size);

    // The name the link chain leads to, and its folder, resolved once.
    const std::string target = finalTarget(path);
    if (target.empty()) return writePathInPlace(path, data, size);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return writePathInPlace(path, data, size);
    // Read access is needed to sync the folder; a folder the process may only
    // pass through is still used, unsynced.
    bool syncFolder = true;
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() && errno == EACCES) {
        syncFolder = false;
        dir = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir.valid()) return Status::fromErrno(errno);

    // The file there now, opened for writing as fopen would (which refuses
    // what fopen refuses), but not truncated.
    Descriptor old(::openat(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!old.valid()) {
        if (errno == ELOOP) return writePathInPlace(path, data, size);  // made a link meanwhile
        if (errno != ENOENT) return Status::fromErrno(errno);
        return replaceByRename(dir.get(), syncFolder, name, -1, nullptr, data, size).status;
    }
    if (!statOf(old.get(), st)) return Status::fromErrno(errno);
    // Another name for the same file keeps it only if it is written in place.
    // (No link at all: another save has just replaced it.)
    if (S_ISREG(st.st_mode) && st.st_nlink <= 1) {
        Attempt attempt = replaceByRename(dir.get(), syncFolder, name, old.get(), &st, data, size);
        if (!attempt.refused) return std::move(attempt.status);
    }
    Status status = writeInPlace(old.get(), data, size);
    if (status && !old.close()) return Status::fromErrno(errno);
    return status;
}

}  // namespace vantrel
