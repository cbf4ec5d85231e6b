// How a save treats what is already at its path: a failing or killed save
// leaves the old file intact, readers never see a partial file, and links,
// permission bits, FIFOs and folders that refuse new files behave as with a
// plain fopen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "png_codec.h"
#include "test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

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
        savePNGFile(path.c_str(), width, height, r.data(), g.data(), b.data(), a.data());
    }
};

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The user and group nobody.
constexpr uid_t kNobody = 65534;

bool isStrayTemporary(const std::string& name, const std::string& target) {
    const std::string prefix = "." + target + ".vantrel-";
    return name.compare(0, prefix.size(), prefix) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit normally). With `unprivileged`, a child running as root
// first becomes the user nobody, so that permissions apply to it.
int inChild(const std::function<int()>& body, bool unprivileged = false) {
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

// A fresh folder that an unprivileged child can reach and create files in.
std::string folderFor(const test::ScratchDir& dir, const std::string& name) {
    const std::string folder = dir.file(name);
    fs::create_directory(folder);
    ::chmod(dir.file("").c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    return folder;
}

TEST(SaveReplace, FailingWriteLeavesTheOldFileAndNoTemporary) {
    test::ScratchDir dir;
    const std::string path = dir.file("keep.png");
    Picture(16, 16, 1).save(path);
    const Bytes before = test::readFile(path);
    ASSERT_FALSE(before.empty());
    // As on a full disk: past 64 KiB every write fails with EFBIG.
    const Picture big(256, 256, 2);
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        RGBAImage image = allocateRGBA(big.width, big.height);
        packRGBA(image, big.r.data(), big.g.data(), big.b.data(), big.a.data());
        return writeRGBA(path.c_str(), image) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the save must fail and report it";
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"keep.png"});
}

TEST(SaveReplace, KilledSaveLeavesTheOldFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("keep.png");
    Picture(16, 16, 1).save(path);
    const Bytes before = test::readFile(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Picture(4096, 4096, 3, false).save(path);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    // Kill it once the save has written some bytes, wherever they go, but
    // not all of them.
    const auto writing = [&] {
        for (const std::string& name : namesIn(dir.file(""))) {
            std::error_code gone;  // a temporary may be renamed meanwhile
            const auto size = fs::file_size(dir.file(name), gone);
            if (!gone && (name == "keep.png" ? size != before.size() : size > 0)) return true;
        }
        return false;
    };
    int status = 0;
    bool exited = false, started = false;
    while (!(exited = ::waitpid(pid, &status, WNOHANG) == pid) && !(started = writing()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the save ended before it was killed";
    EXPECT_EQ(test::readFile(path), before);
    for (const std::string& name : namesIn(dir.file(""))) {
        if (name != "keep.png") {
            EXPECT_TRUE(isStrayTemporary(name, "keep.png")) << name;
        }
    }
}

TEST(SaveReplace, ReaderSeesTheOldImageOrTheNewOneNeverAPartialFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("shared.png");
    const Picture first(64, 64, 4), second(96, 32, 5);
    first.save(path);
    std::atomic<bool> done{false};
    std::thread saver([&] {
        for (int i = 0; i < 150; ++i) (i % 2 ? first : second).save(path);
        done = true;
    });
    int loads = 0, bad = 0;
    while (!done) {
        const test::Decoded d = test::decodeIndependently(path);
        ++loads;
        if (!d.ok || !((d.width == 64 && d.height == 64) || (d.width == 96 && d.height == 32))) ++bad;
    }
    saver.join();
    EXPECT_EQ(bad, 0) << "of " << loads << " loads";
    EXPECT_GT(loads, 10);
}

TEST(SaveReplace, ExistingFileKeepsItsPermissionBitsAndOwnerANewFileGetsFopensMode) {
    test::ScratchDir dir;
    for (const mode_t mode : {0600, 0640, 0604, 0755, 0664 | S_ISGID}) {
        const std::string path = dir.file("mode.png");
        Picture(4, 4, 1).save(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        Picture(5, 5, 2).save(path);
        EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(mode) & fs::perms::mask)
            << std::oct << mode;
        EXPECT_EQ(test::decodeIndependently(path).width, 5u) << std::oct << mode;
        fs::remove(path);
    }
    if (::geteuid() == 0) {  // only a privileged save can give the file to its owner
        const std::string path = dir.file("owned.png");
        Picture(4, 4, 1).save(path);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        Picture(5, 5, 2).save(path);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
    }
    const mode_t old = ::umask(027);
    Picture(4, 4, 1).save(dir.file("new.png"));
    ::umask(old);
    EXPECT_EQ(fs::status(dir.file("new.png")).permissions(), static_cast<fs::perms>(0640));
}

// The temporary's name holds the target's, cut short for the longest names.
TEST(SaveReplace, LongestNameIsReplacedToo) {
    test::ScratchDir dir;
    std::string name = "a";  // then 'é', two bytes each, so the cut falls inside one
    for (int i = 0; i < 124; ++i) name += "\xC3\xA9";
    name += "xy.png";
    ASSERT_EQ(name.size(), 255u);
    Picture(4, 4, 1).save(dir.file(name));
    Picture(6, 2, 2).save(dir.file(name));
    EXPECT_EQ(test::decodeIndependently(dir.file(name)).width, 6u);
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{name});
}

TEST(SaveReplace, SymbolicLinksStayLinksAndTheirTargetGetsTheImage) {
    test::ScratchDir dir;
    fs::create_directory(dir.file("sub"));
    Picture(4, 4, 1).save(dir.file("real.png"));
    // link.png -> sub/hop.png -> ../real.png, both relative to their own folder.
    fs::create_symlink("sub/hop.png", dir.file("link.png"));
    fs::create_symlink("../real.png", dir.file("sub/hop.png"));
    fs::create_symlink("made.png", dir.file("dangling.png"));
    Picture(7, 3, 2).save(dir.file("link.png"));
    Picture(2, 9, 3).save(dir.file("dangling.png"));

    EXPECT_EQ(fs::read_symlink(dir.file("link.png")), "sub/hop.png");
    EXPECT_EQ(fs::read_symlink(dir.file("sub/hop.png")), "../real.png");
    EXPECT_EQ(fs::read_symlink(dir.file("dangling.png")), "made.png");
    EXPECT_EQ(test::decodeIndependently(dir.file("real.png")).width, 7u);
    EXPECT_EQ(test::decodeIndependently(dir.file("made.png")).height, 9u);
    EXPECT_EQ(namesIn(dir.file("")),
              (std::vector<std::string>{"dangling.png", "link.png", "made.png", "real.png", "sub"}));
}

TEST(SaveReplace, FifoIsWrittenInPlace) {
    test::ScratchDir dir;
    const std::string path = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = test::readFile(path); });
    Picture(8, 8, 1).save(path);
    reader.join();
    EXPECT_TRUE(fs::is_fifo(path));
    const std::vector<std::string> types = test::chunkTypes(received);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "IEND");
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"pipe.png"});
}

// Links in /proc, such as /dev/stdout's, lead to an open file, which gets the
// image in place: a pipe, or a regular file whatever its name.
TEST(SaveReplace, FileOpenElsewhereNamedByAProcLinkIsWrittenInPlace) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Picture(8, 8, 1).save("/proc/self/fd/" + std::to_string(ends[1]));
    ::close(ends[1]);
    Bytes received;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
    ::close(ends[0]);
    const std::vector<std::string> types = test::chunkTypes(received);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "IEND");

    test::ScratchDir dir;
    const std::string path = dir.file("open.png");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct stat before, after;
    ::fstat(fd, &before);
    Picture(3, 5, 2).save("/proc/self/fd/" + std::to_string(fd));
    ::fstat(fd, &after);
    ::close(fd);
    EXPECT_EQ(after.st_nlink, 1u) << "the open file is still the one at its name";
    EXPECT_EQ(test::decodeIndependently(path).height, 5u);
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"open.png"});
}

// Cases where permissions decide, run in an unprivileged child (root passes
// every permission check).
TEST(SaveReplace, FolderThatRefusesNewFilesWritesAWritableFileInPlace) {
    test::ScratchDir dir;
    const std::string folder = folderFor(dir, "locked");
    const std::string path = folder + "/in-place.png";
    Picture(4, 4, 1).save(path);
    ASSERT_EQ(::chown(path.c_str(), ::geteuid() == 0 ? kNobody : ::geteuid(), -1), 0);
    ::chmod(path.c_str(), 0646);
    ::chmod(folder.c_str(), 0555);
    struct Unlock {  // so that the scratch folder can be removed, whatever fails
        const std::string& folder;
        ~Unlock() { ::chmod(folder.c_str(), 0755); }
    } unlock{folder};
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    EXPECT_EQ(inChild([&] {
                  Picture(6, 2, 2).save(path);
                  return 0;
              }, true), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode) << "written in place";
    EXPECT_EQ(st.st_mode & 07777, 0646u);
    EXPECT_EQ(test::decodeIndependently(path).width, 6u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"in-place.png"});
}

TEST(SaveReplace, FileThatCannotBeOpenedForWritingIsNotReplaced) {
    test::ScratchDir dir;
    const std::string folder = folderFor(dir, "open");
    const std::string path = folder + "/read-only.png";
    Picture(4, 4, 1).save(path);
    ::chmod(path.c_str(), 0444);
    const Bytes before = test::readFile(path);
    EXPECT_EQ(inChild([&] {
                  Picture(6, 2, 2).save(path);
                  return 0;
              }, true), 0);
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"read-only.png"});
}

}  // namespace
}  // namespace vantrel
