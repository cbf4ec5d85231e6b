// The stand-ins of bridge/glibc_compat.c behave as glibc's own functions, on
// the architecture this is built for: stat and lstat (a wrong stat layout
// version makes them fail, and with them every save's checks of the target),
// statx and getrandom, also on a kernel without those system calls,
// thread_local destructors when a thread ends, pow for libpng's gamma tables,
// memcpy, and getentropy.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// A failed check adds to this count and later checks still run; main turns a nonzero count into
// exit status 1. A plain int is enough because check is called only on the main thread. The forked
// child must report through its exit status, since its copy of the count ends with it.
int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failures++;
    }
}

// Atomic because the threads of checkThreadLocalDestructors can end at the same moment, each
// running a destructor that adds one.
std::atomic<int> destroyed{0};

struct CountsItsEnd {
    int touched = 0;
    ~CountsItsEnd() { destroyed++; }
};

thread_local CountsItsEnd perThread;

#if defined(__x86_64__)
// System call numbers differ between architectures, so the filter compares this value before it
// looks at a number.
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// In a child process whose statx and getrandom system calls fail with ENOSYS,
// as on Linux before 4.11 and 3.17 (the glibc 2.17 systems' 3.10): statx and
// getrandom still work. Skipped, saying so, where system calls cannot be
// filtered (qemu-user refuses seccomp).
void checkWithoutNewSystemCalls(const std::string& file, const struct stat& st) {
    // An installed seccomp filter cannot be removed, so it goes into a child and the parent's
    // later checks keep their system calls.
    const pid_t pid = fork();
    if (pid == 0) {
        // Jump operands count the instructions to skip. A matching architecture skips the first
        // ALLOW and loads the call number; SYS_statx then skips 2 and SYS_getrandom skips 1, both
        // landing on the final ENOSYS rule. Other calls fall through to ALLOW.
        sock_filter rules[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_statx, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof rules / sizeof rules[0]), rules};
        // Without no_new_privs, an unprivileged process may not install a filter. Status 77 tells
        // the parent to report a skip.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(77);
        // The raw system call goes around the statx function, so ENOSYS here shows that the filter
        // itself is active.
        if (syscall(SYS_statx, AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, nullptr) != -1 || errno != ENOSYS)
            _exit(2);  // the filter does not work
        // Each test owns one bit: 1, 2, 4 and 8. If the first and last fail, failed is 9 and the
        // exit status 19; the range 11 to 25 stays clear of 0, 2 and 77.
        int failed = 0;
        struct statx sx {};
        failed |= !(statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 && S_ISREG(sx.stx_mode) &&
                    sx.stx_size == 5 && sx.stx_ino == st.st_ino && sx.stx_uid == st.st_uid &&
                    sx.stx_mtime.tv_sec == st.st_mtim.tv_sec);
        const int fd = open(file.c_str(), O_RDONLY);
        // Cleared so that values left by the call above cannot satisfy the next test.
        sx = {};
        failed |= !(fd >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_NLINK, &sx) == 0 &&
                    S_ISREG(sx.stx_mode) && sx.stx_nlink == 1) << 1;
        close(fd);
        errno = 0;
        failed |= !(statx(AT_FDCWD, "/nonexistent/x", 0, STATX_BASIC_STATS, &sx) == -1 && errno == ENOENT) << 2;
        unsigned char a[16] = {}, b[16] = {};
        // Two equal 16-byte draws are practically impossible, while a function that returned 16
        // without filling the buffers would leave both zero and fail.
        failed |= !(getrandom(a, sizeof a, 0) == 16 && getrandom(b, sizeof b, 0) == 16 &&
                    std::memcmp(a, b, sizeof a) != 0) << 3;
        _exit(failed == 0 ? 0 : 10 + failed);
    }
    int status = 0;
    check(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status), "a child without statx and getrandom");
    // The exit status means something only if the child exited; one killed by a signal fails both
    // checks instead.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        std::puts("skipped: statx and getrandom without their system calls: cannot filter system calls here");
        return;
    }
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "statx and getrandom without their system calls: exit " + std::to_string(WEXITSTATUS(status)));
}

void checkStat() {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/vantrel-compat-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        check(false, "mkdtemp");
        return;
    }
    const std::string file = std::string(folder) + "/file";
    const std::string link = std::string(folder) + "/link";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // The file must be closed before stat looks at it: until then the five bytes may sit in the
    // stdio buffer.
    check(f != nullptr && std::fwrite("12345", 1, 5, f) == 5 && std::fclose(f) == 0, "write a file");
    // The target is relative to the link's own folder, and its 4 characters are the size lstat
    // must report below.
    check(symlink("file", link.c_str()) == 0, "symlink");

    struct stat st {};
    errno = 0;
    check(stat(file.c_str(), &st) == 0, "stat: " + std::string(std::strerror(errno)));
    check(S_ISREG(st.st_mode) && st.st_size == 5 && st.st_nlink == 1, "stat's fields of a 5-byte file");
    check(st.st_uid == geteuid(), "stat's owner");
    struct stat followed {};
    check(stat(link.c_str(), &followed) == 0 && followed.st_ino == st.st_ino, "stat follows a link");
    struct stat own {};
    check(lstat(link.c_str(), &own) == 0 && S_ISLNK(own.st_mode) && own.st_size == 4,
          "lstat describes the link itself");
    errno = 0;
    check(stat((std::string(folder) + "/none").c_str(), &st) == -1 && errno == ENOENT,
          "stat of a missing file fails with ENOENT");

    struct statx sx {};
    check(statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 && S_ISREG(sx.stx_mode) &&
              sx.stx_size == 5 && sx.stx_ino == st.st_ino,
          "statx of a file");
    checkWithoutNewSystemCalls(file, st);

    // rmdir removes only an empty folder, so both entries go first.
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(folder);
}

void checkThreadLocalDestructors() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) threads.emplace_back([] { perThread.touched = 1; });
    // join returns after a thread's thread_local destructors have run, so the count is final when
    // it is read.
    for (auto& t : threads) t.join();
    check(destroyed == 8, "thread_local destructors at thread exit: " + std::to_string(destroyed.load()));
    std::thread([] {}).join();  // never touched: nothing constructed, nothing destroyed
    check(destroyed == 8, "a thread that never touched the thread_local");
}

void checkPow() {
    // volatile keeps the compiler from computing pow itself, so the linked function is what gets
    // tested. The comparison is exact: a difference in the last bit fails.
    volatile double base = 0.5, gamma = 1 / 2.2;
    check(std::pow(base, gamma) == 0.7297400528407231, "pow(0.5, 1/2.2)");
    // 10 to the 400th is beyond the largest double, about 1.8e308.
    volatile double big = 10, huge = 400;
    errno = 0;
    check(std::isinf(std::pow(big, huge)) && errno == ERANGE, "pow overflow sets ERANGE");
}

void checkMemoryAndEntropy() {
    char from[64], to[64];
    for (int i = 0; i < 64; i++) from[i] = static_cast<char>(i);
    // A length the compiler cannot know keeps it from replacing the memcpy call with inline moves.
    volatile std::size_t n = sizeof from;
    std::memcpy(to, from, n);
    check(std::memcmp(to, from, sizeof to) == 0, "memcpy");
    unsigned char bytes[300] = {};
    check(getentropy(bytes, 32) == 0, "getentropy");
    errno = 0;
    // 257 is the smallest refused length, and the 300-byte buffer would hold it even if it were
    // filled.
    check(getentropy(bytes, 257) == -1 && errno == EIO, "getentropy refuses more than 256 bytes");
}
}  // namespace

int main() {
    checkStat();
    checkThreadLocalDestructors();
    checkPow();
    checkMemoryAndEntropy();
    std::puts(failures == 0 ? "the stand-ins behave as glibc's functions" : "stand-ins failed");
    return failures == 0 ? 0 : 1;
}
