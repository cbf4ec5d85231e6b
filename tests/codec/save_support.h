// What the save tests share: pictures to save, children that save (as
// another user where root allows), and the names a folder holds.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_replace.h"
#include "test_support.h"

namespace vantrel::test {

// A square of noise (so it barely compresses: about 4 bytes per pixel), or
// of a gradient, from `seed`.
struct Picture {
    int width, height;
    std::vector<float> r, g, b, a;
    Picture(int w, int h, unsigned seed, bool noise = true)
        : width(w), height(h), r(w * h), g(w * h), b(w * h), a(w * h) {
        std::uint32_t x = seed * 2654435761u + 1;
        for (int i = 0; i < w * h; ++i) {
            x = x * 1664525u + 1013904223u;
            const std::uint32_t v = noise ? x >> 8 : static_cast<std::uint32_t>(i) * 0x010101u + seed;
            r[i] = static_cast<float>(v & 0xFF) / 255.0f;
            g[i] = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
            b[i] = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
            a[i] = 1.0f;
        }
    }
    void save(const std::string& path) const {
        (void)savePlanes(path, width, height, r.data(), g.data(), b.data(), a.data());
    }
};

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The user and group nobody.
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit normally). With `unprivileged`, a child running as root
// first becomes the user nobody, so that permissions apply to it.
inline int inChild(const std::function<int()>& body, bool unprivileged = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs `body` in a child process as the user `uid` with the group `gid` and
// the groups `groups` (a child of root only), and returns its exit status
// (-1 when it did not exit normally).
inline int inChildAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A fresh folder that an unprivileged child can reach and create files in.
inline std::string folderFor(const ScratchDir& dir, const std::string& name) {
    const std::string folder = dir.file(name);
    std::filesystem::create_directory(folder);
    ::chmod(dir.file("").c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    return folder;
}

// The encoded bytes of a picture, for replaceFile.
inline Bytes encoded(const Picture& picture) {
    test::ScratchDir dir;
    picture.save(dir.file("p.png"));
    return test::readFile(dir.file("p.png"));
}

inline Status replace(const std::string& path, const Bytes& bytes) {
    return replaceFile(path.c_str(), bytes.data(), bytes.size());
}

// Makes this process's file systems refuse unnamed files, as vfat or an old
// NFS do: openat with O_TMPFILE fails with EOPNOTSUPP (a seccomp filter).
inline bool refuseUnnamedFiles() {
    const unsigned tmpfileBit = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the kernel answer every call of the system call `nr` whose argument
// `arg` is `value` (any value when `arg` is -1) with `action`, a seccomp
// return value; the other calls run.
inline bool filterSystemCall(std::uint32_t action, int nr, int arg, std::uint32_t value) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, static_cast<unsigned char>(arg < 0 ? 1 : 3)),
    };
    if (arg >= 0) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes the kernel kill this process (SIGSYS) at its first call of the
// system call `nr` whose argument `arg` is `value` (any value when `arg` is
// -1): a kill at an exact point of a save.
inline bool killAtSystemCall(int nr, int arg = -1, std::uint32_t value = 0) {
    return filterSystemCall(SECCOMP_RET_KILL_PROCESS, nr, arg, value);
}

// Makes every call of the system call `nr` whose argument `arg` is `value`
// fail with `error` without running: a fault at an exact point of a save.
inline bool failAtSystemCall(int error, int nr, int arg = -1, std::uint32_t value = 0) {
    return filterSystemCall(SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA), nr, arg, value);
}

}  // namespace vantrel::test
