// The stand-ins of bridge/glibc_compat.c behave as glibc's own functions, on
// the architecture this is built for: stat and lstat (a wrong stat layout
// version makes them fail, and with them every save's checks of the target),
// thread_local destructors when a thread ends, pow for libpng's gamma tables,
// memcpy, and getentropy.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        failures++;
    }
}

std::atomic<int> destroyed{0};

struct CountsItsEnd {
    int touched = 0;
    ~CountsItsEnd() { destroyed++; }
};

thread_local CountsItsEnd perThread;

void checkStat() {
    char folder[] = "/tmp/vantrel-compat-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        check(false, "mkdtemp");
        return;
    }
    const std::string file = std::string(folder) + "/file";
    const std::string link = std::string(folder) + "/link";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    check(f != nullptr && std::fwrite("12345", 1, 5, f) == 5 && std::fclose(f) == 0, "write a file");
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

    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(folder);
}

void checkThreadLocalDestructors() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) threads.emplace_back([] { perThread.touched = 1; });
    for (auto& t : threads) t.join();
    check(destroyed == 8, "thread_local destructors at thread exit: " + std::to_string(destroyed.load()));
    std::thread([] {}).join();  // never touched: nothing constructed, nothing destroyed
    check(destroyed == 8, "a thread that never touched the thread_local");
}

void checkPow() {
    volatile double base = 0.5, gamma = 1 / 2.2;
    check(std::pow(base, gamma) == 0.7297400528407231, "pow(0.5, 1/2.2)");
    volatile double big = 10, huge = 400;
    errno = 0;
    check(std::isinf(std::pow(big, huge)) && errno == ERANGE, "pow overflow sets ERANGE");
}

void checkMemoryAndEntropy() {
    char from[64], to[64];
    for (int i = 0; i < 64; i++) from[i] = static_cast<char>(i);
    volatile std::size_t n = sizeof from;
    std::memcpy(to, from, n);
    check(std::memcmp(to, from, sizeof to) == 0, "memcpy");
    unsigned char bytes[300] = {};
    check(getentropy(bytes, 32) == 0, "getentropy");
    errno = 0;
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
