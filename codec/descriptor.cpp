// The facts of an open file, by statx (fstat and fstatat on macOS, which has
// no statx and whose stat symbols carry no glibc versions to avoid).
#include "descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vantrel {

#ifdef __APPLE__
bool factsOf(int fd, FileFacts& facts, const char* name) {
    struct stat st;
    // A failure returns before any field is written, so the caller's facts stay as they were and
    // errno holds the reason.
    if ((name[0] == '\0' ? ::fstat(fd, &st) : ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW)) != 0) return false;
    facts.mode = st.st_mode;
    facts.uid = st.st_uid;
    facts.gid = st.st_gid;
    facts.links = st.st_nlink;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    // Major 1 and minor 4 give 0x100000004. locate() compares this value along with the inode to
    // tell whether a name still holds the open file.
    facts.device = static_cast<std::uint64_t>(major(st.st_dev)) << 32 | static_cast<std::uint32_t>(minor(st.st_dev));
    facts.inode = st.st_ino;
    facts.changed = st.st_ctimespec.tv_sec;
    facts.modified = FileTime{st.st_mtimespec.tv_sec, static_cast<std::uint32_t>(st.st_mtimespec.tv_nsec)};
    facts.born = FileTime{st.st_birthtimespec.tv_sec, static_cast<std::uint32_t>(st.st_birthtimespec.tv_nsec)};
    return true;
}
#else
bool factsOf(int fd, FileFacts& facts, const char* name) {
    struct statx sx;
    // Without AT_EMPTY_PATH an empty name fails with ENOENT; with it statx describes fd itself,
    // even an O_PATH one such as replaceFile's probe.
    const int flags = name[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK | STATX_SIZE | STATX_INO |
                          STATX_CTIME | STATX_MTIME | STATX_BTIME;
    if (::statx(fd, name, flags, mask, &sx) != 0)
        return false;
    facts.mode = sx.stx_mode;
    facts.uid = sx.stx_uid;
    facts.gid = sx.stx_gid;
    facts.links = sx.stx_nlink;
    facts.size = sx.stx_size;
    // Widened first, since shifting the 32-bit major by 32 would be undefined.
    facts.device = static_cast<std::uint64_t>(sx.stx_dev_major) << 32 | sx.stx_dev_minor;
    facts.inode = sx.stx_ino;
    facts.changed = sx.stx_ctime.tv_sec;
    facts.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    // The returned mask, not the requested one, tells whether the file system supplied a birth
    // time.
    facts.born = (sx.stx_mask & STATX_BTIME) != 0 ? FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec} : FileTime{};
    return true;
}
#endif

}  // namespace vantrel
