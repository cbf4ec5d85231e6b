// The names of a save's temporaries and backups, in slots a later save can
// look at one by one, and the cleaning of a dead saver's leftovers.
#include "leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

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

// The longest part of the target's name kept in a leftover's name, so that
// it fits the usual limit of 255 bytes.
constexpr std::size_t kMaxNameInLeftover = 200;

// ".NAME.vantrel-": how every leftover of `name` begins.
std::string leftoverPrefix(const std::string& name) {
    std::size_t length = name.size();
    if (length > kMaxNameInLeftover) {
        length = kMaxNameInLeftover;
        // Cut before a UTF-8 continuation byte, never inside a character.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    return "." + name.substr(0, length) + ".vantrel-";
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

}  // namespace

// Gives the unnamed file `fd` the name `name` in `dir`. Through /proc, which
// any process may do; with AT_EMPTY_PATH, which needs privilege, where /proc
// is not mounted.
int linkUnnamed(int fd, int dir, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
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

std::vector<DeadBackup> collectLeftovers(int dir, const std::string& target) {
    std::vector<DeadBackup> backups;
    const uid_t self = ::geteuid();
    for (const Leftover kind : {Leftover::Temporary, Leftover::Backup}) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const std::string name = slotName(target, kind, slot);
            // Only this user's regular files, never through a link; the file
            // opened must be the one looked at.
            FileFacts named, opened;
            if (!factsOf(dir, named, name.c_str()) || !S_ISREG(named.mode) || named.uid != self) continue;
            Descriptor file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!file.valid() || !factsOf(file.get(), opened) || !sameFile(opened, named) || opened.uid != self ||
                !S_ISREG(opened.mode))
                continue;
            // A live owner holds the lock (in any process, PID namespace, or
            // machine sharing the file system).
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
            // In whole seconds, as the file's change time is kept: new while
            // fewer than kNewFileSeconds of them lie between it and now, so
            // a file is old at the latest kNewFileSeconds after it was made.
            if (opened.size == 0 && ::time(nullptr) - opened.changed < kNewFileSeconds) continue;
            if (kind == Leftover::Temporary) {
                removeIfSame(dir, name, file.get());
            } else {
                backups.push_back(DeadBackup{name, std::move(file)});
            }
        }
    }
    return backups;
}

void removeIfSame(int dir, const std::string& name, int fd) {
    FileFacts there, open;
    if (factsOf(dir, there, name.c_str()) && factsOf(fd, open) && sameFile(there, open)) ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace vantrel
