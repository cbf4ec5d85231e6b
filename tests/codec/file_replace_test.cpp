// How a save treats what is already at its path: a killed save leaves the
// old file intact and nothing beside it, readers never see a partial file
// however many savers race, the old file's identity is kept (or it is
// written in place), and links, FIFOs and folders that refuse new files
// behave as with a plain fopen. The faults of a failing save, each with what
// it leaves at the path, are one table: tests/java/libpng/FailureTest.java.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "file_replace.h"
#include "png_codec.h"
#include "save_support.h"
#include "test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Picture;
using test::encoded;
using test::folderFor;
using test::inChild;
using test::kNobody;
using test::namesIn;
using test::replace;
using test::refuseUnnamedFiles;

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
    if (test::kUnderEmulation) GTEST_SKIP() << "qemu-user emulates /proc/self's links itself";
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


// Whether the folder's file system makes unnamed files (then a killed save
// leaves nothing beside the target).
bool makesUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// 4 threads and 4 processes save one path over and over while a reader loads
// it: every load gets one complete image, every save reports success, and in
// the end the path holds one of the images and nothing lies beside it.
TEST(SaveReplace, ConcurrentSaversAndAReaderNeverSeeAPartialFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("shared.png");
    std::vector<Bytes> images;
    for (int i = 0; i < 8; ++i) images.push_back(encoded(Picture(64 + 8 * i, 96 - 8 * i, i)));
    ASSERT_TRUE(replace(path, images[0]));
    constexpr int kSaves = 60;
    const auto saveLoop = [&](int id) {
        int failures = 0;
        for (int i = 0; i < kSaves; ++i) failures += replace(path, images[id]) ? 0 : 1;
        return failures;
    };
    std::vector<pid_t> children;
    for (int id = 4; id < 8; ++id) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(std::min(saveLoop(id), 100));
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    std::atomic<int> threadFailures{0};
    std::atomic<int> running{4};
    std::vector<std::thread> savers;
    for (int id = 0; id < 4; ++id)
        savers.emplace_back([&, id] {
            threadFailures += saveLoop(id);
            --running;
        });
    const auto isOneOfThem = [&](const test::Decoded& d) {
        for (int i = 0; i < 8; ++i)
            if (d.ok && d.width == 64u + 8 * i && d.height == 96u - 8 * i) return true;
        return false;
    };
    int loads = 0, bad = 0;
    const auto childrenRunning = [&] {
        for (const pid_t pid : children)
            if (::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) return true;
        return false;
    };
    int processFailures = 0;
    while (running > 0 || childrenRunning()) {
        ++loads;
        if (!isOneOfThem(test::decodeIndependently(path))) ++bad;
    }
    for (std::thread& t : savers) t.join();
    for (const pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) processFailures += WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
    EXPECT_EQ(bad, 0) << "of " << loads << " loads";
    EXPECT_GT(loads, 20);
    EXPECT_EQ(threadFailures + processFailures, 0);
    const Bytes last = test::readFile(path);
    EXPECT_NE(std::find(images.begin(), images.end(), last), images.end());
    EXPECT_EQ(namesIn(dir.file("")), std::vector<std::string>{"shared.png"});
}

// A saver killed again and again at random points: the path holds the old
// image or a new one, and with unnamed files nothing is left beside it but
// for a kill in the instant between naming the new file and renaming it,
// which leaves a complete copy under a hidden name. Those are counted: a few
// in 40 kills at most, where a temporary written under a name would leave one
// at nearly every kill.
TEST(SaveReplace, KilledSaversLeaveAWholeImageAndNothingBesideIt) {
    test::ScratchDir dir;
    const std::string path = dir.file("k.png");
    const Bytes first = encoded(Picture(16, 16, 1));
    const std::vector<Bytes> next = {encoded(Picture(1024, 1024, 2)), encoded(Picture(1000, 1024, 3))};
    ASSERT_TRUE(replace(path, first));
    const bool unnamed = makesUnnamedFiles(dir.file(""));
    const auto isNew = [&](const Bytes& b) { return b == next[0] || b == next[1]; };
    std::mt19937 random(12345);
    int unchanged = 0, replaced = 0, named = 0;
    constexpr int kKills = 40;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0;; ++i) (void)replace(path, next[i % 2]);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const Bytes now = test::readFile(path);
        if (now == first) ++unchanged;
        else if (isNew(now)) ++replaced;
        else ADD_FAILURE() << "kill " << kill << ": " << now.size() << " bytes, no whole image";
        for (const std::string& name : namesIn(dir.file(""))) {
            if (name == "k.png") continue;
            ++named;
            EXPECT_EQ(name.rfind(".k.png.vantrel-", 0), 0u) << "kill " << kill << " left " << name;
            if (unnamed) {
                EXPECT_TRUE(isNew(test::readFile(dir.file(name)))) << "kill " << kill << " left " << name;
            }
            fs::remove(dir.file(name));
        }
    }
    EXPECT_GT(replaced, 0) << unchanged << " kills before the first save completed";
    if (unnamed) {
        EXPECT_LE(named, kKills / 10) << "files left beside the target";
    }
    std::printf("%d kills: %d left the old image, %d a new one, %d a named copy beside it\n", kKills, unchanged,
                replaced, named);
}

// Everything the old file is, as a save may keep it.
struct Identity {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
    std::map<std::string, std::string> attributes;  // ACLs among them
};

Identity identityOf(const std::string& path) {
    Identity id{};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return id;
    id.uid = st.st_uid;
    id.gid = st.st_gid;
    id.mode = st.st_mode & 07777;
    id.links = st.st_nlink;
    char names[4096];
    const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        char value[4096];
        const ssize_t v = ::getxattr(path.c_str(), names + i, value, sizeof value);
        if (v >= 0) id.attributes[names + i] = std::string(value, static_cast<std::size_t>(v));
    }
    return id;
}

bool operator==(const Identity& a, const Identity& b) {
    return a.uid == b.uid && a.gid == b.gid && a.mode == b.mode && a.links == b.links && a.attributes == b.attributes;
}

std::ostream& operator<<(std::ostream& out, const Identity& id) {
    out << id.uid << ":" << id.gid << " " << std::oct << id.mode << std::dec << " links " << id.links;
    for (const auto& [name, value] : id.attributes) out << " " << name << "(" << value.size() << ")";
    return out;
}

int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// What a save keeps of the file it replaces, and how (by rename, a new
// file; or in place, the same one), for files and folders that make it hard.
// Each case sets up folder/f.png (and returns why it cannot, to skip it); the
// save runs as root, or as the user nobody where permissions should decide.
TEST(SaveReplace, IdentityIsKeptOrTheFileIsWrittenInPlace) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        bool needsRoot;
        bool unprivileged;  // the save runs as nobody
        bool inPlace;
        std::function<std::string(const std::string& folder, const std::string& file)> setUp;
    };
    const Case cases[] = {
        {"ACL", false, false, false, [](const std::string&, const std::string& f) {
             ::chmod(f.c_str(), 0640);
             return run("setfacl -m u:4343:rw '" + f + "'") == 0 ? "" : "setfacl fails here";
         }},
        {"user xattr", false, false, false, [](const std::string&, const std::string& f) {
             return ::setxattr(f.c_str(), "user.comment", "kept", 4, 0) == 0 ? "" : "no user xattrs here";
         }},
        {"setgid folder, file of another group of the saver", true, true, false,
         [](const std::string& d, const std::string& f) {
             ::chown(d.c_str(), 0, 0);
             ::chmod(d.c_str(), 02777);
             ::chown(f.c_str(), kNobody, kNobody);  // the folder would give group 0
             return "";
         }},
        {"group the saver is not in", true, true, true, [](const std::string&, const std::string& f) {
             ::chown(f.c_str(), kNobody, 0);
             ::chmod(f.c_str(), 0664);
             return "";
         }},
        {"another user's file, saved by root", true, false, false, [](const std::string&, const std::string& f) {
             ::chown(f.c_str(), kNobody, kNobody);
             ::chmod(f.c_str(), 0640);
             return "";
         }},
        {"another user's file, saved by nobody", true, true, true, [](const std::string&, const std::string& f) {
             ::chown(f.c_str(), 4343, 4343);
             ::chmod(f.c_str(), 0666);
             return "";
         }},
        {"another user's file that nobody may write but not read", true, true, true,
         [](const std::string&, const std::string& f) {
             ::chown(f.c_str(), 4343, 4343);
             ::chmod(f.c_str(), 0222);
             return "";
         }},
        {"hard link", false, false, true, [](const std::string& d, const std::string& f) {
             return ::link(f.c_str(), (d + "/other.png").c_str()) == 0 ? "" : "no hard links here";
         }},
        {"sticky folder, another user's file", true, true, true, [](const std::string& d, const std::string& f) {
             ::chmod(d.c_str(), 01777);
             ::chown(f.c_str(), 0, 0);
             ::chmod(f.c_str(), 0666);
             return "";
         }},
        {"append-only folder", true, false, true, [](const std::string& d, const std::string&) {
             return run("chattr +a '" + d + "'") == 0 ? "" : "chattr +a fails on this file system";
         }},
    };
    const Bytes before = encoded(Picture(8, 8, 1)), after = encoded(Picture(12, 4, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped: identity case \"%s\": needs root to set up\n", c.what);
            continue;
        }
        test::ScratchDir dir;
        const std::string folder = folderFor(dir, "d");
        const std::string path = folder + "/f.png";
        test::writeFile(path, before);
        const std::string unavailable = c.setUp(folder, path);
        if (!unavailable.empty()) {
            std::printf("skipped: identity case \"%s\": %s\n", c.what, unavailable.c_str());
            continue;
        }
        const std::vector<std::string> names = namesIn(folder);
        const Identity kept = identityOf(path);
        struct stat st;
        ::stat(path.c_str(), &st);
        const int error = inChild([&] {
            const Status s = replace(path, after);
            return s ? 0 : s.error;
        }, c.unprivileged);
        EXPECT_EQ(error, 0) << std::strerror(error);
        const ino_t old = st.st_ino;
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_ino == old, c.inPlace) << (c.inPlace ? "must be written in place" : "must be replaced");
        EXPECT_EQ(test::readFile(path), after);
        EXPECT_EQ(identityOf(path), kept);
        EXPECT_EQ(namesIn(folder), names) << "no temporary left";
        run("chattr -a '" + folder + "'");
    }
}

// Where unnamed files are refused, a named temporary with a random name does
// the same: a new file, a replaced one keeping its attributes, and a failing
// save that leaves the old file and removes the temporary.
TEST(SaveReplace, WhereUnnamedFilesAreRefusedANamedTemporaryDoesTheSame) {
    test::ScratchDir dir;
    const std::string folder = folderFor(dir, "named");
    const std::string path = folder + "/f.png";
    const Bytes first = encoded(Picture(8, 8, 1)), second = encoded(Picture(256, 256, 2));
    test::writeFile(path, first);
    ::chmod(path.c_str(), 0640);
    const bool attributes = ::setxattr(path.c_str(), "user.comment", "kept", 4, 0) == 0;
    const Identity before = identityOf(path);
    const int result = inChild([&] {
        if (!refuseUnnamedFiles()) return 90;
        if (::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) return 91;
        if (!replace(folder + "/new.png", first)) return 1;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 92;
        return replace(path, second).error == EFBIG ? 0 : 2;
    });
    if (result == 90) GTEST_SKIP() << "no seccomp filter here, so unnamed files cannot be refused";
    ASSERT_EQ(result, 0);
    EXPECT_EQ(test::readFile(path), first) << "a failed save leaves the old file";
    EXPECT_EQ(test::readFile(folder + "/new.png"), first);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"f.png", "new.png"}));
    ASSERT_EQ(inChild([&] {
                  if (!refuseUnnamedFiles()) return 90;
                  return replace(path, second) ? 0 : 1;
              }), 0);
    EXPECT_EQ(test::readFile(path), second);
    EXPECT_EQ(identityOf(path), before) << (attributes ? "with user.comment" : "no user xattrs here");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"f.png", "new.png"}));
}

// A path of 4,090 bytes, which open accepts: only the name's length counts.
TEST(SaveReplace, PathJustUnderPathMaxIsReplaced) {
    test::ScratchDir dir;
    std::string folder = dir.file("");
    if (folder.back() == '/') folder.pop_back();
    while (4090 - folder.size() > 250) {
        folder += "/" + std::string(200, 'd');
        ASSERT_TRUE(fs::create_directory(folder) || fs::is_directory(folder));
    }
    const std::string path = folder + "/" + std::string(4090 - folder.size() - 1, 'n');
    ASSERT_EQ(path.size(), 4090u);
    const Bytes first = encoded(Picture(4, 4, 1)), second = encoded(Picture(6, 2, 2));
    ASSERT_TRUE(replace(path, first)) << "a new file";
    const Status s = replace(path, second);
    EXPECT_TRUE(s) << s.message;
    EXPECT_EQ(test::readFile(path), second);
    EXPECT_EQ(namesIn(folder).size(), 1u);
}

}  // namespace
}  // namespace vantrel
