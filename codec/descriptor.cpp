// The facts of an open file, by statx.
#include "descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vantrel {

bool factsOf(int fd, FileFacts& facts, const char* name) {
    struct statx sx;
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
    facts.device = static_cast<std::uint64_t>(sx.stx_dev_major) << 32 | sx.stx_dev_minor;
    facts.inode = sx.stx_ino;
    facts.changed = sx.stx_ctime.tv_sec;
    facts.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    facts.born = (sx.stx_mask & STATX_BTIME) != 0 ? FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec} : FileTime{};
    return true;
}

}  // namespace vantrel
