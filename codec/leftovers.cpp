// The names of a save's temporaries and backups, in slots a later save can
// look at one by one, the record a backup keeps of the file it copies, and
// the cleaning of a dead saver's leftovers.
#include "leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "posix_compat.h"

namespace vantrel {

namespace {

// The slots of each kind: enough for the saves of one file that can be
// between naming and renaming at once.
constexpr int kSlots = 8;

// 12 random letters and digits (71 bits), from the system's random source.
std::string randomText() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = posix::randomBytes(bytes + got, sizeof bytes - got);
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

// The longest part of the target's name kept in a leftover's name, so that
// it fits the usual limit of 255 bytes.
constexpr std::size_t kMaxNameInLeftover = 200;

// "~" and 16 hexadecimal digits: the digest that follows a cut name.
constexpr std::size_t kDigestInName = 17;

// ".NAME.vantrel-": how every leftover of `name` begins. A name of up to
// kMaxNameInLeftover bytes stands as it is; a longer one by its first bytes
// and "~" and the digest of the whole name, in as many bytes, so that names
// alike in their first bytes still have slots of their own.
std::string leftoverPrefix(const std::string& name) {
    if (name.size() <= kMaxNameInLeftover) return "." + name + ".vantrel-";
    std::size_t length = kMaxNameInLeftover - kDigestInName;
    // Cut before a UTF-8 continuation byte, never inside a character.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    Digest digest;
    digest.add(name.data(), name.size());
    char text[kDigestInName + 1];
    std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(digest.value()));
    return "." + name.substr(0, length) + text + ".vantrel-";
}

const char* suffixOf(Leftover kind) { return kind == Leftover::Temporary ? ".tmp" : ".old"; }

std::string slotName(const std::string& target, Leftover kind, int slot) {
    return leftoverPrefix(target) + std::to_string(slot) + suffixOf(kind);
}

// A name no later save looks at: where every slot is taken.
std::string randomName(const std::string& target, Leftover kind) {
    return leftoverPrefix(target) + randomText() + suffixOf(kind);
}

bool sameFile(const FileFacts& a, const FileFacts& b) { return a.inode == b.inode && a.device == b.device; }

// The extended attribute that holds a backup's record.
constexpr char kRecordAttribute[] = "user.vantrel.backup";

// A backup's record, as text a person can read with getfattr: what it copies
// (the file's device and inode, creation and modification times), its size,
// what it is (its own device and inode) and the digest of its content.
std::string recordText(const FileFacts& target, const FileTime& modified, const FileFacts& copy,
                       std::uint64_t digest) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "vantrel backup 1 of=%u:%u:%llu born=%lld.%09u modified=%lld.%09u size=%llu copy=%u:%u:%llu "
                  "fnv1a=%016llx",
                  static_cast<unsigned>(target.device >> 32), static_cast<unsigned>(target.device & 0xFFFFFFFFu),
                  static_cast<unsigned long long>(target.inode), static_cast<long long>(target.born.seconds),
                  target.born.nanoseconds, static_cast<long long>(modified.seconds), modified.nanoseconds,
                  static_cast<unsigned long long>(copy.size), static_cast<unsigned>(copy.device >> 32),
                  static_cast<unsigned>(copy.device & 0xFFFFFFFFu), static_cast<unsigned long long>(copy.inode),
                  static_cast<unsigned long long>(digest));
    return text;
}

// The digest of the whole content of `fd`, or false.
bool contentDigest(int fd, std::uint64_t& value) {
    static constexpr std::size_t kChunk = 1 << 16;
    std::vector<unsigned char> chunk(kChunk);
    Digest digest;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk.data(), kChunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        digest.add(chunk.data(), static_cast<std::size_t>(n));
        at += n;
    }
    value = digest.value();
    return true;
}

// Whether the backup `fd` (`copy`) records that it is a complete copy of
// `file` made as itself: the record read back is exactly the one made for
// them, with only the old modification time (which the damaged file no
// longer has) taken from it.
bool recordsCopyOf(int fd, const FileFacts& copy, const FileFacts& file) {
    char value[320];
    const ssize_t n = posix::getAttribute(fd, kRecordAttribute, value, sizeof value - 1);
    if (n <= 0) return false;
    value[n] = '\0';
    // The old modification time, "SECONDS.NANOSECONDS" (strtoll and strtoul, not sscanf, whose
    // C99 form a library for old glibc versions may not ask for).
    const char* modified = std::strstr(value, " modified=");
    if (modified == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(modified + std::strlen(" modified="), &end, 10);
    if (errno != 0 || *end != '.') return false;
    const char* fraction = end + 1;
    const unsigned long nanoseconds = std::strtoul(fraction, &end, 10);
    if (errno != 0 || end == fraction || *end != ' ' || nanoseconds > 999999999ul) return false;
    std::uint64_t digest = 0;
    if (!contentDigest(fd, digest)) return false;
    return recordText(file, FileTime{seconds, static_cast<unsigned>(nanoseconds)}, copy, digest) == value;
}

}  // namespace

void Digest::add(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211u;
}

void recordBackup(int fd, const FileFacts& target, std::uint64_t digest) {
    FileFacts copy;
    if (!factsOf(fd, copy)) return;
    const std::string text = recordText(target, target.modified, copy, digest);
    // Best effort: a backup without a record still serves the save that made it.
    (void)posix::setAttribute(fd, kRecordAttribute, text.data(), text.size());
}

// Gives the unnamed file `fd` the name `name` in `dir`. Through /proc, which
// any process may do; with AT_EMPTY_PATH, which needs privilege, where /proc
// is not mounted. macOS has no unnamed files (no O_TMPFILE): its saves make
// named ones (newNamedFile), and nothing is to be linked.
int linkUnnamed(int fd, int dir, const std::string& name) {
#ifdef __APPLE__
    (void)fd;
    (void)dir;
    (void)name;
    errno = ENOTSUP;
    return -1;
#else
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
#endif
}

bool nameUnnamed(int fd, int dir, const std::string& target, Leftover kind, std::string& named) {
    for (int slot = 0; slot < kSlots; ++slot) {
        const std::string candidate = slotName(target, kind, slot);
        if (linkUnnamed(fd, dir, candidate) == 0) {
            named = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = randomName(target, kind);
        if (linkUnnamed(fd, dir, candidate) == 0) {
            named = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

Descriptor newNamedFile(int dir, const std::string& target, Leftover kind, mode_t mode, std::string& named) {
    Descriptor file;
    for (int attempt = 0; attempt < kSlots + 100 && !file.valid(); ++attempt) {
        named = attempt < kSlots ? slotName(target, kind, attempt) : randomName(target, kind);
        file = Descriptor(::openat(dir, named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!file.valid() && errno != EEXIST) break;
    }
    if (!file.valid()) {
        named.clear();
        return file;
    }
    // Until the lock is held the file is empty and new: a later save leaves
    // such a file alone (see collectLeftovers).
    ::flock(file.get(), LOCK_EX);
    return file;
}

// How long an empty leftover is taken for one whose maker may not have
// locked it yet.
constexpr std::time_t kNewFileSeconds = 2;

std::vector<DeadBackup> collectLeftovers(int dir, const std::string& target, const FileFacts* file) {
    std::vector<DeadBackup> backups;
    const uid_t self = ::geteuid();
    for (const Leftover kind : {Leftover::Temporary, Leftover::Backup}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const std::string name = slotName(target, kind, slot);
            // Only this user's regular files with their one name, never
            // through a link (a save's leftover has no other name: another
            // is someone's hard link to a file of theirs); the file opened
            // must be the one looked at.
            FileFacts named, opened;
            if (!factsOf(dir, named, name.c_str()) || !S_ISREG(named.mode) || named.uid != self || named.links != 1)
                continue;
            Descriptor leftover(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!leftover.valid() || !factsOf(leftover.get(), opened) || !sameFile(opened, named) ||
                opened.uid != self || !S_ISREG(opened.mode) || opened.links != 1)
                continue;
            // A live owner holds the lock (in any process, PID namespace, or
            // machine sharing the file system).
            if (::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0) continue;
            // In whole seconds, as the file's change time is kept: new while
            // fewer than kNewFileSeconds of them lie between it and now, so
            // a file is old at the latest kNewFileSeconds after it was made.
            if (opened.size == 0 && ::time(nullptr) - opened.changed < kNewFileSeconds) continue;
            if (kind == Leftover::Temporary) {
                removeIfSame(dir, name, leftover.get());
                continue;
            }
            // A backup is the file's when no one else could have written it
            // (its group and others have no rights) and it records the file.
            if (file == nullptr || (opened.mode & 077) != 0 || !recordsCopyOf(leftover.get(), opened, *file)) continue;
            backups.push_back(DeadBackup{name, std::move(leftover)});
        }
    }
    return backups;
}

void removeIfSame(int dir, const std::string& name, int fd) {
    FileFacts there, open;
    if (factsOf(dir, there, name.c_str()) && factsOf(fd, open) && sameFile(there, open)) ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace vantrel
