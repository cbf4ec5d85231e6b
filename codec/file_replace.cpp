// The replace of a saved file: the path opened once, as fopen opens it, so
// that the kernel follows its links and applies its protections; then a new
// file that becomes the old one's twin, renamed over it when complete; or,
// when no twin can be made, the old file written in place after a backup
// copy of it is safe beside it.
#include "file_replace.h"

#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif
#include <sys/file.h>
#include <sys/param.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "leftovers.h"
#include "posix_compat.h"

namespace vantrel {

namespace {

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

// Writes all of `content` to `fd` from its current offset.
bool writeContent(int fd, const Content& content) {
    return eachPiece(content, [fd](const std::uint8_t* data, std::size_t n) { return writeAll(fd, data, n); });
}

// The names of the extended attributes of `fd` (ACLs are among them), or
// false with errno. None where the file system has none.
bool attributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t n = posix::listAttributes(fd, list.data(), list.size());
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
            n = posix::getAttribute(from, name.c_str(), nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(n) + 1);
            n = posix::getAttribute(from, name.c_str(), value.data(), value.size());
        } while (n < 0 && errno == ERANGE);
        if (n < 0) {
            if (errno == posix::kNoAttribute) continue;  // removed meanwhile
            return false;
        }
        if (posix::setAttribute(to, name.c_str(), value.data(), static_cast<std::size_t>(n)) != 0) return false;
    }
    for (const std::string& name : present) {
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            posix::removeAttribute(to, name.c_str()) != 0 && errno != posix::kNoAttribute)
            return false;
    }
    return true;
}

// Makes the new file `fd` the same as the old one (`old`, open as `oldFd`)
// in owner, group, extended attributes and permission bits, in that order (a
// change of owner clears the set-id bits; setting an ACL sets the group
// bits). Returns whether all of it holds afterwards.
bool makeTwin(int fd, int oldFd, const FileFacts& old) {
    FileFacts now;
    if (!factsOf(fd, now)) return false;
    if (now.uid != old.uid || now.gid != old.gid) {
        if (::fchown(fd, now.uid == old.uid ? static_cast<uid_t>(-1) : old.uid,
                     now.gid == old.gid ? static_cast<gid_t>(-1) : old.gid) != 0)
            return false;
    }
    if (!copyAttributes(oldFd, fd)) return false;
    if (::fchmod(fd, old.mode & 07777) != 0 || !factsOf(fd, now)) return false;
    return now.uid == old.uid && now.gid == old.gid && (now.mode & 07777) == (old.mode & 07777);
}

// Whether a rename in the folder `dir` is known to be refused: an
// append-only or immutable folder lets no name be removed or replaced.
bool folderRefusesRename(int dir) {
#ifdef __APPLE__
    // The BSD file flags, which fstat gives.
    struct stat st;
    return ::fstat(dir, &st) == 0 && (st.st_flags & (UF_APPEND | UF_IMMUTABLE | SF_APPEND | SF_IMMUTABLE)) != 0;
#else
    int flags = 0;
    return ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#endif
}

// The outcome of a replace by rename: done, failed with the status, or not
// possible without losing something of the old file (then the old file is
// written in place).
struct Attempt {
    bool writeInPlace = false;
    Status status;
};

Attempt inPlaceInstead() {
    Attempt a;
    a.writeInPlace = true;
    return a;
}

Attempt failed(int error) {
    Attempt a;
    a.status = Status::fromErrno(error);
    return a;
}

bool isPermission(int error) { return error == EACCES || error == EPERM; }

// A file made in the folder `dir` for the save: unnamed (O_TMPFILE) where
// the file system has them, else under a leftover name of `kind`, which
// `named` then holds. Locked before it has a name, so that no later save
// takes it for a dead one's. Invalid with errno when it cannot be made.
Descriptor newFileIn(int dir, const std::string& target, Leftover kind, mode_t mode, std::string& named) {
    named.clear();
#ifdef O_TMPFILE
    Descriptor file(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (file.valid()) {
        ::flock(file.get(), LOCK_EX);
        return file;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return file;
#endif
    // macOS has no unnamed files: always a named temporary, locked at once.
    return newNamedFile(dir, target, kind, mode, named);
}

// Removes the name `name` in `dir` unless it was cleared (handed on).
struct Unname {
    int dir;
    std::string& name;
    ~Unname() {
        if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
    }
};

// Syncs the folder, so that a name made or replaced in it survives a power
// cut (file systems that cannot sync a folder say EINVAL).
bool syncedFolder(int dir, bool syncFolder) { return !syncFolder || ::fsync(dir) == 0 || errno == EINVAL; }

// Puts the bytes at `name` in the folder `dir` by a new file renamed over it.
// `oldFd` is the file there (-1 for none), whose identity `old` the new file
// takes. `syncFolder`: whether `dir` can be synced (not an O_PATH one).
Attempt replaceByRename(int dir, bool syncFolder, const std::string& name, int oldFd, const FileFacts* old,
                        const Content& content) {
    if (old != nullptr && folderRefusesRename(dir)) return inPlaceInstead();
    // A new file gets what fopen gives, 0666 through the umask; a twin starts
    // private and gets the old file's bits before any byte is written.
    const mode_t mode = old != nullptr ? 0600 : 0666;
    std::string temporary;  // the named temporary, while it has that name
    Descriptor file = newFileIn(dir, name, Leftover::Temporary, mode, temporary);
    if (!file.valid()) return old != nullptr && isPermission(errno) ? inPlaceInstead() : failed(errno);
    Unname unname{dir, temporary};

    if (old != nullptr && !makeTwin(file.get(), oldFd, *old)) return inPlaceInstead();
    if (!writeContent(file.get(), content) || ::fsync(file.get()) != 0) return failed(errno);

    if (temporary.empty()) {
        // A new file is named at once where the name is still free.
        if (old == nullptr && linkUnnamed(file.get(), dir, name) == 0) {
            if (!file.close()) return failed(errno);
            if (!syncedFolder(dir, syncFolder)) return failed(errno);
            return Attempt();
        }
        if (!nameUnnamed(file.get(), dir, name, Leftover::Temporary, temporary))
            return old != nullptr && isPermission(errno) ? inPlaceInstead() : failed(errno);
    }
    // The rename follows the naming at once: a process killed between the two
    // leaves the named copy, complete, beside the target, for the next save
    // of the target to remove.
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        // A sticky folder refuses to replace another user's file.
        return old != nullptr && isPermission(errno) ? inPlaceInstead() : failed(errno);
    }
    temporary.clear();
    if (!file.close()) return failed(errno);
    if (!syncedFolder(dir, syncFolder)) return failed(errno);
    return Attempt();
}

// Writes the bytes to a file that is not a regular one (a pipe, a device),
// in order, as fopen(path, "wb") did.
Status writeStream(int fd, const Content& content) {
    if (!writeContent(fd, content)) return Status::fromErrno(errno);
    return Status::ok();
}

// Overwrites the regular file `fd` with the bytes from the start, cuts it to
// their size and syncs it.
bool overwrite(int fd, const Content& content) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeContent(fd, content) &&
           ::ftruncate(fd, static_cast<off_t>(content.size)) == 0 && ::fsync(fd) == 0;
}

// Copies the whole content of `from` to `to` from their starts, adding it to
// `digest` where one is given.
bool copyContent(int from, int to, Digest* digest = nullptr) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<std::uint8_t> chunk(kChunk);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, chunk.data(), kChunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (digest != nullptr) digest->add(chunk.data(), static_cast<std::size_t>(n));
        if (::lseek(to, at, SEEK_SET) != at || !writeAll(to, chunk.data(), static_cast<std::size_t>(n))) return false;
        at += n;
    }
}

// Removes the backups dead saves left of a file that now holds a complete
// new image.
void removeBackups(int dir, const std::vector<DeadBackup>& dead) {
    for (const DeadBackup& backup : dead) removeIfSame(dir, backup.name, backup.file.get());
}

// Whether the file system of `fd` has room for `bytes` more, counted in its
// blocks with a margin for the blocks that map them; or errno.
bool roomFor(int fd, std::uint64_t bytes) {
    struct statvfs fs;
    if (::fstatvfs(fd, &fs) != 0) return false;
    const std::uint64_t block = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
    if (block == 0) return true;
    std::uint64_t blocks = (bytes + block - 1) / block;
    blocks += blocks / 256 + 8;
    if (static_cast<std::uint64_t>(fs.f_bavail) < blocks) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// Reserves the space the write in place needs, so that a full disk fails
// before a byte of the old file changes: `size` bytes for the new content,
// and `backupSize` for a backup copy. Where the space cannot be reserved
// (file systems without fallocate), the free space is checked instead.
bool reserveSpace(int fd, std::uint64_t oldSize, std::uint64_t size, std::uint64_t backupSize) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        (size > limit.rlim_cur || backupSize > limit.rlim_cur)) {
        errno = EFBIG;
        return false;
    }
#ifdef __linux__
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (size > 0 && errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    // macOS (no fallocate): the free space is checked.
    const std::uint64_t growth = size > oldSize ? size - oldSize : 0;
    return roomFor(fd, growth + backupSize);
}

// A backup copy of the file being written in place: a dead save's backup
// taken over, or a fresh, synced copy of the file under a leftover name.
struct Backup {
    std::string name;  // empty: there is none
    Descriptor file;
};

// Makes a complete, synced backup copy of the regular file `fd` (`facts`)
// under a leftover name in `dir`, recording that it is that file's, and
// syncs the folder so that the name survives a power cut. Returns false with
// errno when the copy could not be made; a folder that takes no new file, or
// an old file this process may not read, is no error, only no backup.
bool makeBackup(int dir, bool syncFolder, const std::string& name, int fd, const FileFacts& facts, Backup& backup) {
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return true;  // a file it may write but not read
    std::string named;
    Descriptor file = newFileIn(dir, name, Leftover::Backup, 0600, named);
    if (!file.valid()) return isPermission(errno) || errno == EROFS;
    Unname unname{dir, named};
    Digest digest;
    if (!copyContent(fd, file.get(), &digest)) return false;
    recordBackup(file.get(), facts, digest.value());
    if (::fsync(file.get()) != 0) return false;
    if (named.empty() && !nameUnnamed(file.get(), dir, name, Leftover::Backup, named))
        return isPermission(errno);
    if (!syncedFolder(dir, syncFolder)) return false;
    backup.name = std::exchange(named, std::string());
    backup.file = std::move(file);
    return true;
}

// Writes the bytes into the regular file `fd` itself (named `name` in `dir`;
// `dir` is -1 when the folder is not known), keeping its identity: the space
// reserved first, then a backup copy of the old content made beside it (or a
// dead save's backup of this very file taken over, from `dead`: the file
// itself may be the damaged result of that save), then the file overwritten
// and synced, then the backup removed. A failed write restores the old
// content from the backup, held by its descriptor: the one this call made,
// or the dead save's it took over, which records this very file and was
// checked to the digest of its content (leftovers.h).
Status writeInPlace(int dir, bool syncFolder, const std::string& name, int fd, const FileFacts& facts,
                    std::vector<DeadBackup>& dead, const Content& content) {
    Backup backup;
    const bool backupHere = dir >= 0 && !folderRefusesRename(dir);
    if (backupHere && !dead.empty()) {
        backup.name = std::move(dead.front().name);
        backup.file = std::move(dead.front().file);
        dead.erase(dead.begin());
    }
    const std::uint64_t copySize = backupHere && backup.name.empty() ? facts.size : 0;
    if (!reserveSpace(fd, facts.size, content.size, copySize)) return Status::fromErrno(errno);
    if (backupHere && backup.name.empty() && !makeBackup(dir, syncFolder, name, fd, facts, backup))
        return Status::fromErrno(errno);

    if (!overwrite(fd, content)) {
        const int error = errno;
        // The old content back from the backup; the backup stays where that fails.
        if (backup.file.valid() && copyContent(backup.file.get(), fd)) {
            FileFacts saved;
            if (factsOf(backup.file.get(), saved) && ::ftruncate(fd, static_cast<off_t>(saved.size)) == 0 &&
                ::fsync(fd) == 0)
                removeIfSame(dir, backup.name, backup.file.get());
        }
        return Status::fromErrno(error);
    }
    if (!backup.name.empty()) removeIfSame(dir, backup.name, backup.file.get());
    removeBackups(dir, dead);
    return Status::ok();
}

// Opens `path` as fopen(path, "wb") would, but without truncating it, and
// writes it in place: for what only the system can resolve (links in /proc)
// and for paths that name no regular file.
Status writePathInPlace(const char* path, const Content& content) {
    Descriptor file(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file.valid()) return Status::fromErrno(errno);
    FileFacts facts;
    if (!factsOf(file.get(), facts)) return Status::fromErrno(errno);
    std::vector<DeadBackup> none;
    Status status = S_ISREG(facts.mode) ? writeInPlace(-1, false, std::string(), file.get(), facts, none, content)
                                        : writeStream(file.get(), content);
    if (status && !file.close()) return Status::fromErrno(errno);
    return status;
}

// Opens an existing file at `path` for writing with the flags fopen(path,
// "wb") has but O_TRUNC: O_CREAT too, so that the kernel's protections of
// sticky folders (protected_regular) apply as they do to fopen, and links
// followed by the kernel (protected_symlinks). For reading too where
// permitted, for the backup copy. Through a link in /proc (such as
// /dev/stdout's) it fails with ELOOP and `magic` set.
Descriptor openAsFopen(const char* path, bool& magic) {
    magic = false;
    for (const int access : {O_RDWR, O_WRONLY}) {
        const int flags = access | O_CREAT | O_CLOEXEC | O_NOCTTY;
#ifdef __APPLE__
        // No magic links on macOS: the plain open.
        Descriptor fd(::open(path, flags, 0666));
        if (fd.valid() || errno != EACCES || access == O_WRONLY) return fd;
        continue;
#else
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = 0666;
        how.resolve = RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) fd = ::open(path, flags, 0666);  // before Linux 5.6
        if (fd >= 0) return Descriptor(static_cast<int>(fd));
        if (errno == ELOOP) {
            const int plain = ::open(path, flags, 0666);
            magic = plain >= 0;
            if (plain >= 0) ::close(plain);
            errno = ELOOP;
            return Descriptor();
        }
        if (errno != EACCES || access == O_WRONLY) return Descriptor();
#endif
    }
    return Descriptor();
}

// Splits `path` into its folder and its last name.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Opens the folder `folder`: for reading, which syncing it needs, or only to
// pass through when reading is denied (then `syncFolder` is false).
Descriptor openFolder(const std::string& folder, bool& syncFolder) {
    syncFolder = true;
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() && errno == EACCES) {
        syncFolder = false;
#ifdef O_PATH
        dir = Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
        // macOS: a folder to pass through only, without reading it.
        dir = Descriptor(::open(folder.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC));
#endif
    }
    return dir;
}

// Where an open regular file is found.
enum class Place {
    Found,    // at `name` in the folder `dir`
    Moved,    // not at the name it had: another save replaced it meanwhile
    Unknown,  // no name is known to hold it
};

// The folder and the name of the open regular file `fd` (`facts`): the name
// the kernel keeps for it (its /proc/self/fd link), checked to still name
// that very file in the folder opened; else the path the caller gave, when
// its last name is no link.
Place locate(int fd, const FileFacts& facts, const char* path, Descriptor& dir, bool& syncFolder, std::string& name) {
    if (facts.links == 0) return Place::Moved;
    // The path given serves where /proc cannot tell, or where the process
    // cannot reach the folder by its full name (one it entered before its
    // rights changed).
    std::string where(4096, '\0');
#ifdef __APPLE__
    // macOS keeps the name for the descriptor itself: F_GETPATH.
    static_assert(MAXPATHLEN <= 4096, "F_GETPATH's buffer");
    const ssize_t n = ::fcntl(fd, F_GETPATH, &where[0]) == 0 ? static_cast<ssize_t>(std::strlen(where.c_str())) : -1;
#else
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), &where[0], where.size());
#endif
    bool moved = false;
    FileFacts last;
    const bool direct = factsOf(AT_FDCWD, last, path) && !S_ISLNK(last.mode);
    for (int way = 0; way < 2; ++way) {
        std::string folder;
        if (way == 0) {
            if (n <= 0 || static_cast<std::size_t>(n) >= where.size() || where[0] != '/') continue;
            splitPath(where.substr(0, static_cast<std::size_t>(n)), folder, name);
        } else {
            if (!direct) continue;
            splitPath(path, folder, name);
        }
        if (name.empty() || name == "." || name == "..") continue;
        dir = openFolder(folder, syncFolder);
        if (!dir.valid()) continue;
        FileFacts there;
        if (factsOf(dir.get(), there, name.c_str()) && there.inode == facts.inode && there.device == facts.device)
            return Place::Found;
        if (way == 0) moved = true;  // the folder is there, the file no longer at its name
        dir = Descriptor();
    }
    return moved ? Place::Moved : Place::Unknown;
}

}  // namespace

Status replaceFile(const char* path, const Content& content) {
    if (path == nullptr) return Status::of(Failure::Invalid, "no file name");
    // What the path names, as the kernel resolves it, following its links
    // under its own protections; a FIFO, a device or a folder is opened as
    // fopen would, and written or refused.
    FileFacts facts;
    {
#ifdef O_PATH
        Descriptor probe(::open(path, O_PATH | O_CLOEXEC));
        if (probe.valid() && (!factsOf(probe.get(), facts) || !S_ISREG(facts.mode)))
            return writePathInPlace(path, content);
        if (!probe.valid() && errno != ENOENT) return Status::fromErrno(errno);
#else
        // macOS has no O_PATH: stat follows the links as the open would.
        struct stat st;
        if (::stat(path, &st) == 0) {
            if (!S_ISREG(st.st_mode)) return writePathInPlace(path, content);
            facts.mode = st.st_mode;
        } else if (errno != ENOENT) {
            return Status::fromErrno(errno);
        }
#endif
    }
    FileFacts last;
    if (facts.mode == 0 && (!factsOf(AT_FDCWD, last, path) || !S_ISLNK(last.mode))) {
        // Nothing there yet: a new file, named when complete. (A dangling
        // link instead gets its target made as fopen makes it, and then
        // replaced as any file.)
        std::string folder, name;
        splitPath(path, folder, name);
        if (name.empty() || name == "." || name == "..") return writePathInPlace(path, content);
        bool syncFolder;
        Descriptor dir = openFolder(folder, syncFolder);
        if (!dir.valid()) return Status::fromErrno(errno);
        std::vector<DeadBackup> dead = collectLeftovers(dir.get(), name, nullptr);
        Status status = replaceByRename(dir.get(), syncFolder, name, -1, nullptr, content).status;
        if (status) removeBackups(dir.get(), dead);
        return status;
    }
    // The file there, opened as fopen opens it. When another save replaces
    // it before its name is known, the replacement is opened in its turn: a
    // write into the file it replaced would reach only that save's readers.
    Descriptor old, dir;
    bool syncFolder = false;
    std::string name;
    Place place = Place::Moved;
    for (int attempt = 0; attempt < 16 && place == Place::Moved; ++attempt) {
        bool magic;
        old = openAsFopen(path, magic);
        if (!old.valid()) return magic ? writePathInPlace(path, content) : Status::fromErrno(errno);
        if (!factsOf(old.get(), facts)) return Status::fromErrno(errno);
        if (!S_ISREG(facts.mode)) return writeStream(old.get(), content);
        place = locate(old.get(), facts, path, dir, syncFolder, name);
    }
    std::vector<DeadBackup> dead;
    if (place != Place::Found) {
        dir = Descriptor();
    } else {
        dead = collectLeftovers(dir.get(), name, &facts);
        // Another name for the same file keeps it only if it is written in place.
        if (facts.links == 1) {
            Attempt attempt = replaceByRename(dir.get(), syncFolder, name, old.get(), &facts, content);
            if (!attempt.writeInPlace) {
                if (attempt.status) removeBackups(dir.get(), dead);
                return std::move(attempt.status);
            }
        }
    }
    Status status = writeInPlace(dir.get(), syncFolder, name, old.get(), facts, dead, content);
    if (status && !old.close()) return Status::fromErrno(errno);
    return status;
}

}  // namespace vantrel
