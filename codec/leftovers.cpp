// Names of a save's temporaries and backups that tell who made them, and the
// cleaning of a dead saver's leftovers by the next save of the same target.
#include "leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace vantrel {

namespace {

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
        // No randomness to be had: the time, where the stack lies and a
        // counter still make the names differ (O_EXCL refuses any name in
        // use, and the process is in the name already).
        static std::atomic<std::uint64_t> serial{0};
        std::uint64_t mix = static_cast<std::uint64_t>(::time(nullptr)) ^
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

constexpr std::size_t kRandomLength = 12;

// The start time of the process whose /proc/PID/stat is `path`, in clock
// ticks since boot (its 22nd field), as text; empty when it cannot be read.
// `gone` tells whether there is no such process.
std::string startTime(const char* path, bool* gone = nullptr) {
    if (gone != nullptr) *gone = false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (gone != nullptr) *gone = errno == ENOENT || errno == ESRCH;
        return std::string();
    }
    char text[1024];
    ssize_t n;
    do n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::string();
    text[n] = '\0';
    // The command's name, in parentheses, may hold spaces and parentheses:
    // the fields are counted from the last ')', which ends field 2.
    const char* p = std::strrchr(text, ')');
    if (p == nullptr) return std::string();
    for (int field = 2; field < 22; ++field) {  // the space before field 3, ..., before 22
        p = std::strchr(p + 1, ' ');
        if (p == nullptr) return std::string();
    }
    ++p;
    std::size_t length = 0;
    while (p[length] >= '0' && p[length] <= '9') ++length;
    return std::string(p, length);
}

// The longest part of the target's name kept in a leftover's name, so that
// it fits the usual limit of 255 bytes with the process, its start and the
// random part.
constexpr std::size_t kMaxNameInLeftover = 190;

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

// Reads the decimal number at `text`, up to `end` (a '-').
bool number(const std::string& text, std::size_t& at, std::string& digits) {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == from || at - from > 20 || at >= text.size() || text[at] != '-') return false;
    digits = text.substr(from, at - from);
    ++at;
    return true;
}

// Whether `entry` is a leftover of the target whose prefix is `prefix`; if so
// its kind and the process that made it.
bool parseLeftover(const std::string& entry, const std::string& prefix, Leftover& kind, std::string& pid,
                   std::string& start) {
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t at = prefix.size();
    if (!number(entry, at, pid) || !number(entry, at, start)) return false;
    const std::string rest = entry.substr(at);
    if (rest.size() != kRandomLength + 4) return false;
    for (std::size_t i = 0; i < kRandomLength; ++i) {
        const char c = rest[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    const std::string suffix = rest.substr(kRandomLength);
    if (suffix == ".tmp") kind = Leftover::Temporary;
    else if (suffix == ".old") kind = Leftover::Backup;
    else return false;
    return true;
}

// Whether the process `pid` that started at `start` may still run: true
// unless /proc says there is no such process or another one has its number.
bool mayBeAlive(const std::string& pid, const std::string& start) {
    bool gone = false;
    const std::string now = startTime(("/proc/" + pid + "/stat").c_str(), &gone);
    if (gone) return false;
    return now.empty() || now == start;
}

// The names in the folder `dir`, by the getdents64 system call (glibc's
// fdopendir is newer than the oldest glibc the library loads on).
bool namesIn(int dir, std::vector<std::string>& names) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            names.emplace_back(buffer + at + 19);
            at += length;
        }
    }
}

}  // namespace

std::string leftoverName(const std::string& name, Leftover kind) {
    std::string start = startTime("/proc/self/stat");
    if (start.empty()) start = "0";
    return leftoverPrefix(name) + std::to_string(::getpid()) + "-" + start + "-" + randomText() + suffixOf(kind);
}

std::vector<DeadBackup> collectLeftovers(int dir, const std::string& name) {
    std::vector<DeadBackup> backups;
    // Without /proc no owner can be told dead: nothing is touched.
    if (startTime("/proc/self/stat").empty()) return backups;
    std::vector<std::string> entries;
    if (!namesIn(dir, entries)) return backups;
    const std::string prefix = leftoverPrefix(name);
    const uid_t self = ::geteuid();
    for (const std::string& entry : entries) {
        Leftover kind = Leftover::Temporary;
        std::string pid, start;
        if (!parseLeftover(entry, prefix, kind, pid, start) || mayBeAlive(pid, start)) continue;
        // Only this user's regular files, never through a link; the file
        // opened must be the one looked at.
        FileFacts named, opened;
        if (!factsOf(dir, named, entry.c_str()) || !S_ISREG(named.mode) || named.uid != self) continue;
        Descriptor file(::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid() || !factsOf(file.get(), opened) || opened.inode != named.inode ||
            opened.device != named.device || opened.uid != self || !S_ISREG(opened.mode))
            continue;
        // A live owner holds the lock, whatever /proc says (another PID
        // namespace, another machine on a shared file system).
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (kind == Leftover::Temporary) {
            ::unlinkat(dir, entry.c_str(), 0);
        } else {
            backups.push_back(DeadBackup{entry, std::move(file)});
        }
    }
    return backups;
}

}  // namespace vantrel
