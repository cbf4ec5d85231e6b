// The atomic replace of a saved file: a temporary beside the target, renamed
// over it once complete.
#include "file_replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <cerrno>
#include <utility>

namespace vantrel {

namespace {

class FileReplacement {
public:
    // Opens where the bytes for `path` go; check with operator bool, and
    // errno after a failure.
    explicit FileReplacement(const char* path);
    // Without a successful commit: closes the file and removes the temporary.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    explicit operator bool() const { return file_ != nullptr; }
    std::FILE* file() const { return file_; }

    // Flushes and closes the file, checking every error, and then renames
    // the temporary over the target. Returns whether the path now holds
    // everything written; on false errno says why, the temporary is gone
    // and the target is as it was (unless written in place).
    bool commit();

private:
    void openReplacement(const char* path);
    std::FILE* file_ = nullptr;
    std::string target_;     // the file the path finally names
    std::string temporary_;  // empty when writing in place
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

// The file `path` finally names: symbolic links followed, a relative link
// target taken from the link's own folder. After kMaxLinks links, or when a
// link cannot be read, the path reached so far; opening it then fails as
// fopen would. Empty for a link in /proc.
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

// The longest part of the target's name kept in the temporary's name, so
// that the temporary's name fits the usual limit of 255 bytes.
constexpr std::size_t kMaxNameInTemporary = 200;

// The temporary's name for `target` in its folder: hidden, saying whose it
// is, and unique within this process (`serial`) and among processes (pid).
std::string temporaryName(const std::string& target, unsigned serial) {
    const std::size_t slash = target.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t nameLength = target.size() - nameStart;
    if (nameLength > kMaxNameInTemporary) {
        nameLength = kMaxNameInTemporary;
        // Cut before a UTF-8 continuation byte, never inside a character.
        while (nameLength > 0 && (static_cast<unsigned char>(target[nameStart + nameLength]) & 0xC0) == 0x80)
            --nameLength;
    }
    return target.substr(0, nameStart) + "." + target.substr(nameStart, nameLength) + ".vantrel-" +
           std::to_string(::getpid()) + "-" + std::to_string(serial) + ".tmp";
}

// Creates a new temporary for `target` with `mode` (through the umask);
// returns its descriptor, or -1 with errno set. O_EXCL: an existing file, a
// stray from a killed process included, is never reused; another name is
// tried instead.
int createTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(target, serial++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Gives the temporary the owner, group and permission bits of the file it
// replaces. The owner and group are kept where the system allows it (a
// process may give a file only to itself and its own groups unless it is
// privileged); the permission bits always, after the owner since a change of
// owner clears the set-id bits.
bool copyIdentity(int fd, const struct stat& original) {
    if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
    }
    return ::fchmod(fd, original.st_mode & 07777) == 0;
}

// Whether this process may write the file, as open(2) would decide it.
bool writable(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether the saved bytes reach the storage before the rename makes them the
// target's: without it, a system crash shortly after a save could leave an
// empty or partial file under the target's name on some file systems. It
// costs a few milliseconds against the hundreds that encoding takes.
constexpr bool kSyncBeforeRename = true;

FileReplacement::FileReplacement(const char* path) {
    if (path != nullptr) openReplacement(path);
}

void FileReplacement::openReplacement(const char* path) {
    // What the path names is asked of the system, which follows every kind of
    // link (/proc's too); only a regular file, or none, is replaced.
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    if (exists ? !S_ISREG(st.st_mode) : errno != ENOENT) {
        // A FIFO, a device, a folder, or a path that cannot name a file:
        // fopen writes it or fails, as before.
        file_ = std::fopen(path, "wb");
        return;
    }
    if (exists && !writable(path)) return;  // as fopen would refuse it

    // The name the link chain leads to, which the rename replaces. Unless it
    // is the file the system found (or, for a new file, names nothing yet),
    // the links are of a kind only the system resolves, or changed meanwhile:
    // the path is then written in place.
    const std::string target = finalTarget(path);
    struct stat found;
    const bool named = !target.empty() && target.back() != '/';
    const bool same = named && (exists ? ::stat(target.c_str(), &found) == 0 && found.st_dev == st.st_dev &&
                                             found.st_ino == st.st_ino
                                       : ::lstat(target.c_str(), &found) != 0 && errno == ENOENT);
    if (!same) {
        file_ = std::fopen(path, "wb");
        return;
    }

    // A new file gets 0666 through the umask (and a folder's default ACL),
    // what fopen gives. A replacement starts private and gets the bits of the
    // file it replaces before any byte is written, so no one who could not
    // read the old file can open the new one.
    std::string temporary;
    const int fd = createTemporary(target, exists ? 0600 : 0666, temporary);
    if (fd < 0) {
        const bool refused = errno == EACCES || errno == EPERM;
        if (exists && refused) file_ = std::fopen(path, "wb");  // the folder refuses new files
        return;
    }
    if (exists && !copyIdentity(fd, st)) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return;
    }
    target_ = target;
    temporary_ = std::move(temporary);
}

FileReplacement::~FileReplacement() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::commit() {
    if (file_ == nullptr) return false;
    bool complete = std::fflush(file_) == 0 && !std::ferror(file_);
    if (complete && !temporary_.empty() && kSyncBeforeRename) complete = ::fsync(::fileno(file_)) == 0;
    complete = std::fclose(std::exchange(file_, nullptr)) == 0 && complete;
    if (temporary_.empty()) return complete;
    if (complete) complete = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!complete) ::unlink(temporary_.c_str());
    temporary_.clear();
    return complete;
}

}  // namespace

Status replaceFile(const char* path, const std::uint8_t* data, std::size_t size) {
    if (path == nullptr) return Status::of(Failure::Invalid, "no file name");
    errno = 0;
    FileReplacement file(path);
    if (!file) return Status::fromErrno(errno != 0 ? errno : EACCES);
    errno = 0;
    if (std::fwrite(data, 1, size, file.file()) != size || !file.commit())
        return Status::fromErrno(errno != 0 ? errno : EIO);
    return Status::ok();
}

}  // namespace vantrel
