// A save under attack and under kills: it goes where fopen would go and
// nowhere else (the kernel's link and sticky-folder protections apply to it
// as to fopen), an in-place write killed at its worst moment leaves the old
// image beside the file for the next save to restore or remove, a full disk
// that cannot reserve space changes nothing, and the leftovers of dead saves
// go with the next save while a live saver's stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "save_support.h"
#include "test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::encoded;
using test::inChildAs;
using test::namesIn;
using test::Picture;
using test::replace;

// Users of the probes: the saver (the victim of an attack) and the attacker.
constexpr uid_t kVictim = 4343;
constexpr uid_t kAttacker = 4344;
constexpr gid_t kShared = 4345;  // a group both are in

int sysctlValue(const char* name) {
    std::ifstream in(std::string("/proc/sys/fs/") + name);
    int value = -1;
    in >> value;
    return value;
}

// The leftovers of saves beside `name` in `folder`.
std::vector<std::string> leftoversIn(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& entry : namesIn(folder))
        if (entry.rfind("." + name + ".vantrel-", 0) == 0) found.push_back(entry);
    return found;
}

// Whether the leftover `entry` of `name` is in one of the eight slots
// (".NAME.vantrel-N.tmp"), not under the random name a save gives its file
// where all eight are taken, which no later save looks at.
bool inSlot(const std::string& entry, const std::string& name) {
    const std::size_t at = name.size() + std::strlen("..vantrel-");
    return entry.size() > at + 1 && entry[at] >= '0' && entry[at] <= '7' && entry[at + 1] == '.';
}

// Whether the backup at `path` records the file it copies.
bool hasRecord(const std::string& path) { return ::getxattr(path.c_str(), "user.vantrel.backup", nullptr, 0) > 0; }

// Whether the file system of `folder` keeps user attributes, and so a backup
// its record: where it does not, no later save takes a backup over.
bool keepsUserAttributes(const std::string& folder) {
    const std::string probe = folder + "/.attribute-probe";
    test::writeFile(probe, Bytes{1});
    const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return kept;
}

// fopen(path, "wb") and a write of `bytes`, as a program without this library
// saves: 0, or the errno of the refusal.
int fopenWrite(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return errno;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 0 : EIO;
}

// A file planted by the attacker in a sticky folder before the victim saves
// there: the save is refused exactly when fopen("wb") is refused on the same
// setup (the kernel's protected_regular, whatever its value here), and then
// the planted file is unchanged; where fopen may write it, the save does.
TEST(SaveProtection, PlantedFileInAStickyFolderIsWrittenExactlyWhenFopenMayWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    std::printf("protected_regular is %d here\n", sysctlValue("protected_regular"));
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t fileOwner;
    } cases[] = {
        {"world-writable sticky folder, the attacker's file", 01777, 0, kAttacker},
        {"group-writable sticky folder, the attacker's file", 01770, 0, kAttacker},
        {"sticky folder of the attacker, the attacker's file", 01777, kAttacker, kAttacker},
        {"world-writable folder without the sticky bit", 0777, 0, kAttacker},
    };
    const Bytes planted = encoded(Picture(8, 8, 1)), image = encoded(Picture(12, 4, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        ::chmod(dir.file("").c_str(), 0755);
        // Two folders made alike: one for fopen, one for the save.
        int outcome[2];
        for (int i = 0; i < 2; ++i) {
            const std::string folder = dir.file(i == 0 ? "fopen" : "save");
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, kShared), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            const std::string path = folder + "/out.png";
            test::writeFile(path, planted);
            ASSERT_EQ(::chown(path.c_str(), c.fileOwner, kShared), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            outcome[i] = inChildAs(kVictim, kVictim, {kShared}, [&] {
                if (i == 0) return fopenWrite(path, image);
                const Status s = replace(path, image);
                return s ? 0 : s.error;
            });
            if (outcome[i] != 0) {
                EXPECT_EQ(test::readFile(path), planted) << "refused, so unchanged";
            } else if (i == 1) {
                EXPECT_EQ(test::readFile(path), image);
            }
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.png"});
        }
        EXPECT_EQ(outcome[1], outcome[0]) << "save: " << std::strerror(outcome[1])
                                          << ", fopen: " << std::strerror(outcome[0]);
    }
}

// The attacker flips out.png in a sticky world-writable folder between a file
// of its own and a link while the victim saves out.png again and again; then
// the same with fopen("wb"). The link leads to the victim's private file, or,
// for a saver running as root, to a file not there yet in a folder only root
// may enter. Under the kernel's protected_symlinks neither the saves nor fopen
// may ever reach it; without it, fopen follows the link too and the counts
// are only reported. Either way the private file holds a whole image.
TEST(SaveProtection, LinkFlippedInAStickyFolderLeadsOnlyWhereFopenFollows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    const int protectedLinks = sysctlValue("protected_symlinks");
    struct Case {
        const char* what;
        uid_t saver;
        bool exists;  // whether the link's target is there (else the save would make it)
    } cases[] = {
        {"the victim's private file", kVictim, true},
        {"a new file in root's private folder, root saving", 0, false},
    };
    const Bytes original = encoded(Picture(8, 8, 1)), image = encoded(Picture(12, 4, 2));
    const Bytes other = encoded(Picture(4, 4, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        ::chmod(dir.file("").c_str(), 0755);
        const std::string shared = dir.file("shared"), home = dir.file("home");
        fs::create_directory(shared);
        fs::create_directory(home);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::chown(home.c_str(), c.saver, c.saver), 0);
        ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
        const std::string secret = home + "/secret.png", out = shared + "/out.png";
        // The private file as it must stay: there with its image, or absent.
        const auto reset = [&] {
            fs::remove(secret);
            if (!c.exists) return;
            test::writeFile(secret, original);
            ::chown(secret.c_str(), c.saver, c.saver);
            ::chmod(secret.c_str(), 0600);
        };
        const auto reached = [&] { return c.exists ? test::readFile(secret) != original : fs::exists(secret); };

        // The attacker: a file and a link made aside, each renamed over
        // out.png in turn, until the victim is done (its pipe closes). out.png
        // is the attacker's from the start (the victim's own file would lock
        // it out).
        test::writeFile(out, other);
        ASSERT_EQ(::chown(out.c_str(), kAttacker, kAttacker), 0);
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t attacker = ::fork();
        if (attacker == 0) {
            ::close(done[1]);
            if (::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(100);
            ::fcntl(done[0], F_SETFL, O_NONBLOCK);
            const std::string file = shared + "/.file", link = shared + "/.link";
            char byte;
            for (int i = 0; ::read(done[0], &byte, 1) < 0 && i < 10000000; ++i) {
                if (i % 2 == 0) {
                    test::writeFile(file, other);
                    ::rename(file.c_str(), out.c_str());
                } else {
                    ::symlink(secret.c_str(), link.c_str());
                    ::rename(link.c_str(), out.c_str());
                }
            }
            ::_exit(0);
        }
        ASSERT_GT(attacker, 0);
        ::close(done[0]);

        int written[2];  // how many writes of each kind reached the private file
        for (int byLibrary = 0; byLibrary < 2; ++byLibrary) {
            reset();
            written[byLibrary] = inChildAs(c.saver, c.saver, {}, [&] {
                int count = 0;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < end; ++i) {
                    if (byLibrary) (void)replace(out, image);
                    else (void)fopenWrite(out, image);
                    if (reached()) {
                        ++count;
                        reset();
                    }
                }
                return std::min(count, 250);
            });
            if (c.exists) {
                const Bytes now = test::readFile(secret);
                EXPECT_TRUE(now == original || now == image) << "the private file holds a whole image";
            }
        }
        ::close(done[1]);
        ::waitpid(attacker, nullptr, 0);
        std::printf("protected_symlinks is %d here: %s was reached by %d saves, by %d fopen writes\n",
                    protectedLinks, c.what, written[1], written[0]);
        ASSERT_GE(written[0], 0);
        ASSERT_GE(written[1], 0);
        if (protectedLinks >= 1) {
            EXPECT_EQ(written[0], 0) << "fopen under protected_symlinks";
            EXPECT_EQ(written[1], 0) << "saves under protected_symlinks";
        }
    }
    if (protectedLinks < 1) {
        GTEST_SKIP() << "protected_symlinks is " << protectedLinks
                     << " here, so fopen follows the attacker's link too: no count to hold to 0";
    }
}

// A hard-linked file (written in place, to keep the link) whose save is
// killed at its worst moments: before the first byte changes (at the write of
// the new bytes) and after the new bytes, before the file is cut to their
// size and synced. The old image lies complete beside the file; a next save
// that fails before writing leaves it there, and the next save that succeeds
// puts its image in the file (both names) and removes it.
TEST(SaveInPlace, KilledWriteLeavesTheOldImageBesideTheFileForTheNextSave) {
    const Bytes old = encoded(Picture(96, 96, 1)), next = encoded(Picture(40, 40, 2)), last = encoded(Picture(9, 7, 3));
    ASSERT_GT(old.size(), next.size()) << "so that a write stopped before the cut leaves a damaged file";
    ASSERT_NE(next.size() % 65536, 0u);
    struct Case {
        const char* when;
        int call, arg;
        std::uint32_t value;
        bool changed;  // whether the file itself has changed at the kill
    } cases[] = {
        {"at the write of the new bytes", SYS_write, 2, static_cast<std::uint32_t>(next.size()), false},
        {"after the new bytes, before the cut", SYS_ftruncate, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        test::ScratchDir dir;
        const std::string path = dir.file("f.png"), link = dir.file("link.png");
        test::writeFile(path, old);
        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!test::killAtSystemCall(c.call, c.arg, c.value)) ::_exit(90);
            (void)replace(path, next);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 90) GTEST_SKIP() << "no seccomp filter here";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "the save must be killed " << c.when;

        const Bytes now = test::readFile(path);
        EXPECT_EQ(now != old, c.changed);
        EXPECT_NE(now, next);
        const std::vector<std::string> backups = leftoversIn(dir.file(""), "f.png");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(backups[0].substr(backups[0].size() - 4), ".old");
        EXPECT_EQ(test::readFile(dir.file(backups[0])), old) << "the old image, recoverable";

        // A save that fails before it writes (the file-size limit) keeps the backup.
        const int limited = test::inChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
            return replace(path, old).error;
        });
        EXPECT_EQ(limited, EFBIG);
        EXPECT_EQ(test::readFile(path), now);
        EXPECT_EQ(leftoversIn(dir.file(""), "f.png"), backups);

        const bool recorded = keepsUserAttributes(dir.file(""));
        EXPECT_EQ(hasRecord(dir.file(backups[0])), recorded);
        ASSERT_TRUE(replace(path, last));
        EXPECT_EQ(test::readFile(path), last);
        EXPECT_EQ(test::readFile(link), last) << "still one file under both names";
        if (recorded) {
            EXPECT_EQ(namesIn(dir.file("")), (std::vector<std::string>{"f.png", "link.png"}));
        } else {
            std::printf("no user xattrs here: the backup records nothing, so it stays for a person\n");
            EXPECT_EQ(leftoversIn(dir.file(""), "f.png"), backups);
        }
    }
}

// Mounts a fresh ext2 file system of `bytes` at `folder` (ext2 has no
// fallocate, so space cannot be reserved there); unmounted when it goes.
struct Ext2Disk {
    std::string image, folder, failure;
    Ext2Disk(const std::string& image, const std::string& folder, std::size_t bytes) : image(image), folder(folder) {
        fs::create_directory(folder);
        {
            std::ofstream out(image);
        }
        fs::resize_file(image, bytes);
        if (std::system(("mkfs.ext2 -q -F -m 0 '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            failure = "mkfs.ext2 is not installed or fails";
        else if (std::system(("mount -o loop '" + image + "' '" + folder + "' >/dev/null 2>&1").c_str()) != 0)
            failure = "a loop device cannot be mounted here";
    }
    ~Ext2Disk() {
        if (failure.empty()) ::umount2(folder.c_str(), MNT_DETACH);
    }
};

// A full disk where space cannot be reserved: an in-place save whose new
// bytes and backup do not fit fails before a byte changes and leaves nothing
// beside the file; once there is room, the same save succeeds in place.
TEST(SaveInPlace, FullDiskWithoutReservationFailsBeforeAByteChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an ext2 image needs root";
    test::ScratchDir dir;
    Ext2Disk disk(dir.file("disk.img"), dir.file("disk"), 4 << 20);
    if (!disk.failure.empty()) GTEST_SKIP() << disk.failure;
    const std::string path = disk.folder + "/f.png", link = disk.folder + "/link.png";
    const Bytes old = encoded(Picture(300, 300, 1)), next = encoded(Picture(500, 500, 2));  // ~360 KB, ~1 MB
    test::writeFile(path, old);
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_NE(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
        EXPECT_EQ(errno, EOPNOTSUPP) << "ext2 cannot reserve space";
        ::close(fd);
    }
    // The disk filled but for: less than the new bytes add to the file (a
    // write would run out half-way), or room for those but not for them and
    // the backup of the old bytes.
    const std::uintmax_t growth = next.size() - old.size();
    const std::string filler = disk.folder + "/filler";
    for (const std::uintmax_t room : {growth / 2, growth + old.size() / 2}) {
        SCOPED_TRACE(room);
        fs::remove(filler);
        const std::uintmax_t free = fs::space(disk.folder).available;
        ASSERT_GT(free, room + 65536);
        {
            std::ofstream out(filler, std::ios::binary);
            const std::vector<char> block(1 << 16, 'x');
            for (std::uintmax_t left = free - room; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        const Status full = replace(path, next);
        EXPECT_EQ(full.error, ENOSPC) << full.message;
        EXPECT_EQ(test::readFile(path), old);
        EXPECT_EQ(namesIn(disk.folder), (std::vector<std::string>{"f.png", "filler", "link.png", "lost+found"}));
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    fs::remove(filler);
    ASSERT_TRUE(replace(path, next));
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(test::readFile(link), next);
    EXPECT_EQ(namesIn(disk.folder), (std::vector<std::string>{"f.png", "link.png", "lost+found"}));
}

// Savers killed at random points, 24 times over, where unnamed files are
// refused (so every save has a named temporary) and for a hard-linked file
// (so every save makes a backup): what the kills leave in the eight slots,
// the next save of the file removes (the next killed saver's first save, and
// the last save), and what they leave under random names stays; the file
// holds a whole image throughout.
TEST(SaveLeftovers, NextSaveRemovesWhatKilledSavesLeft) {
    test::ScratchDir dir;
    const std::string path = dir.file("k.png");
    const Bytes first = encoded(Picture(16, 16, 1));
    const std::vector<Bytes> next = {encoded(Picture(512, 512, 2)), encoded(Picture(500, 512, 3))};
    std::mt19937 random(2026);
    for (const bool linked : {false, true}) {
        // Named temporaries need a seccomp filter, which qemu-user refuses.
        if (!linked && test::kUnderEmulation) continue;
        SCOPED_TRACE(linked ? "hard-linked file, in place" : "named temporaries");
        fs::remove(dir.file("other.png"));
        ASSERT_TRUE(replace(path, first));
        if (linked) fs::create_hard_link(path, dir.file("other.png"));
        int left = 0;
        constexpr int kKills = 24;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (!linked && !test::refuseUnnamedFiles()) ::_exit(90);
                for (int i = 0;; ++i) (void)replace(path, next[i % 2]);
            }
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            left += static_cast<int>(leftoversIn(dir.file(""), "k.png").size());
            if (!linked) {
                const Bytes now = test::readFile(path);
                EXPECT_TRUE(now == first || now == next[0] || now == next[1]) << "kill " << kill;
            }
        }
        const std::vector<std::string> before = leftoversIn(dir.file(""), "k.png");
        // An empty one may be a saver's that has not locked it yet, for the
        // first seconds: past them it is a dead one's too.
        for (const std::string& name : before)
            if (fs::file_size(dir.file(name)) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2100));
                break;
            }
        ASSERT_TRUE(replace(path, first));
        std::printf("%s: %d kills left %d leftovers, those in slots removed by the next save; %zu before the last save, "
                    "%zu of them under random names\n",
                    linked ? "in place" : "named", kKills, left, before.size(),
                    static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](const std::string& entry) {
                        return !inSlot(entry, "k.png");
                    })));
        EXPECT_EQ(test::readFile(path), first);
        // Where the file system keeps no user attributes, backups record
        // nothing and stay for a person. So do leftovers under random names:
        // savers killed before their first byte, faster than such an empty
        // file ages (two seconds), can fill all eight slots (a machine with
        // idle cores does, at times), and the saves after them name theirs
        // at random. The last save adds none.
        const bool recorded = keepsUserAttributes(dir.file(""));
        std::vector<std::string> stay;
        for (const std::string& name : before)
            if (!inSlot(name, "k.png") ||
                (!recorded && name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0))
                stay.push_back(name);
        EXPECT_EQ(leftoversIn(dir.file(""), "k.png"), stay) << "after the next save";
        if (!linked) {
            EXPECT_GT(left, 0) << "the kills should have left named temporaries to remove";
        }
    }
}

// What a save's cleaning leaves alone: only a dead saver's own regular files
// go. A file still locked (its owner lives, in this PID namespace or another,
// on this machine or another sharing the file system), another user's file,
// a link (and the file it names), a folder, a FIFO and a name that is no
// slot's stay; another target's leftover goes with that target's save. And
// with every slot taken by what must stay, a save still succeeds.
TEST(SaveLeftovers, OnlyADeadOwnersOwnFilesAreRemoved) {
    test::ScratchDir dir;
    const std::string folder = dir.file("");
    const std::string victim = folder + "/victim.png";
    const Bytes victimBytes = encoded(Picture(4, 4, 9));
    test::writeFile(victim, victimBytes);
    const Bytes content = {1, 2, 3};
    std::vector<int> locks;
    struct Case {
        const char* what;
        std::string name;
        bool removed;
        std::function<void(const std::string&)> make;
    };
    const auto file = [&](const std::string& p) { test::writeFile(p, content); };
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"a dead saver's temporary", ".f.png.vantrel-0.tmp", true, file},
        // A backup goes only with the save of the file it records (SaveBackup below).
        {"a backup that records no file", ".f.png.vantrel-0.old", false, file},
        {"a temporary with another name too (a hard link)", ".f.png.vantrel-6.tmp", false,
         [&](const std::string& p) { fs::create_hard_link(victim, p); }},
        {"a live saver's (locked)", ".f.png.vantrel-1.tmp", false,
         [&](const std::string& p) {
             file(p);
             locks.push_back(::open(p.c_str(), O_RDONLY));  // held by this process, the save runs in a child
             ::flock(locks.back(), LOCK_EX);
         }},
        {"another user's", ".f.png.vantrel-2.tmp", !root,  // (only root can make one)
         [&](const std::string& p) {
             file(p);
             ::chown(p.c_str(), test::kNobody, test::kNobody);
         }},
        {"a link to a file", ".f.png.vantrel-3.tmp", false, [&](const std::string& p) { fs::create_symlink(victim, p); }},
        {"a folder", ".f.png.vantrel-4.tmp", false, [&](const std::string& p) { fs::create_directory(p); }},
        {"a FIFO", ".f.png.vantrel-5.tmp", false, [&](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"another file's", ".g.png.vantrel-0.tmp", true, file},
        {"no slot's name", ".f.png.vantrel-99.tmp", false, file},
        {"a live saver's backup", ".f.png.vantrel-1.old", false,
         [&](const std::string& p) {
             file(p);
             locks.push_back(::open(p.c_str(), O_RDONLY));
             ::flock(locks.back(), LOCK_EX);
         }},
    };
    for (const Case& c : cases) c.make(folder + "/" + c.name);
    ASSERT_EQ(test::inChild([&] { return replace(folder + "/f.png", content) ? 0 : 1; }), 0);
    ASSERT_EQ(test::inChild([&] { return replace(folder + "/g.png", content) ? 0 : 1; }), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(fs::symlink_status(folder + "/" + c.name)), c.removed) << c.what;
    }
    EXPECT_EQ(test::readFile(victim), victimBytes) << "a link's target is never touched";

    // Every slot held by something that must stay: the save still works.
    for (int slot = 0; slot < 16; ++slot) fs::create_directory(folder + "/.h.png.vantrel-" + std::to_string(slot) + ".tmp");
    if (!test::kUnderEmulation) {  // named temporaries need a seccomp filter, which qemu-user refuses
        EXPECT_EQ(test::inChild([&] {
                      if (!test::refuseUnnamedFiles()) return 90;
                      return replace(folder + "/h.png", content) && replace(folder + "/h.png", victimBytes) ? 0 : 1;
                  }), 0);
        EXPECT_EQ(test::readFile(folder + "/h.png"), victimBytes);
    }
    for (const int fd : locks) ::close(fd);
}


// How a save below runs: as it comes, or with the kernel's hand on it at the
// write of its new bytes or at the cut that follows them.
enum class Fault {
    None,
    KillAtWrite,  // killed before the file's first byte changes
    KillAtCut,    // killed after the new bytes, before the cut: the file damaged
    FailAtCut,    // the cut fails (EIO): a write in place that fails half-way
};

constexpr int kKilled = -2;    // the kernel killed the save at its fault
constexpr int kNoFilter = 90;  // no seccomp filter can be set here

// Saves `bytes` at `path` in a child with `fault`, as the user `uid` (in the
// group kShared too) where that is not this process's, which needs root.
// Returns the errno the save returned (0 when it succeeded), kKilled, or
// kNoFilter.
int saveWith(const std::string& path, const Bytes& bytes, Fault fault, uid_t uid = ::geteuid()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kShared};
        if (uid != ::geteuid() && (::setgroups(1, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(100);
        const auto size = static_cast<std::uint32_t>(bytes.size());
        const bool filtered = fault == Fault::None                ? true
                              : fault == Fault::KillAtWrite ? test::killAtSystemCall(SYS_write, 2, size)
                              : fault == Fault::KillAtCut   ? test::killAtSystemCall(SYS_ftruncate, 1, size)
                                                            : test::failAtSystemCall(EIO, SYS_ftruncate, 1, size);
        if (!filtered) ::_exit(kNoFilter);
        const Status s = replace(path, bytes);
        ::_exit(s ? 0 : s.error);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return kKilled;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The backups of saves in `folder`, whatever file they are of.
std::vector<std::string> backupsIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& entry : namesIn(folder))
        if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".old") == 0 &&
            entry.find(".vantrel-") != std::string::npos)
            found.push_back(entry);
    return found;
}

// A file as a test finds it again: its inode and its bytes.
struct Snapshot {
    ino_t inode = 0;
    Bytes bytes;
    bool operator==(const Snapshot& o) const { return inode == o.inode && bytes == o.bytes; }
};

Snapshot snapshotOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Snapshot();
    return Snapshot{st.st_ino, test::readFile(path)};
}


// Names alike in their first 200 bytes, which a leftover's name could not
// hold whole: each has slots of its own (a name of 200 bytes keeps the slot
// name it always had). Killed in-place saves of each leave a backup of each;
// a save of one more such name that fails half-way gets its own old bytes
// back, none of another's; and each name's next save removes its backup only.
TEST(SaveBackup, NamesAlikeInTheirFirst200BytesHaveSlotsOfTheirOwn) {
    test::ScratchDir dir;
    const std::string folder = dir.file("");
    fs::create_directory(dir.file("links"));
    const std::string common(200, 'n');
    std::string accented = "ab";  // then 'é', two bytes each, so that a cut falls inside one
    for (int i = 0; i < 124; ++i) accented += "\xC3\xA9";
    struct Name {
        std::string name;
        bool killed;
    };
    const std::vector<Name> names = {
        {common, true},
        {common + "1", true},
        {common + "-second.png", true},
        {accented + "x.png", true},
        {accented + "y.png", true},
        {common + "-third.png", false},
    };
    const Bytes next = encoded(Picture(40, 40, 99)), last = encoded(Picture(3, 3, 98));
    std::vector<Bytes> old;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_LE(names[i].name.size(), 255u);
        old.push_back(encoded(Picture(20 + static_cast<int>(i), 20, static_cast<unsigned>(i) + 1)));
        ASSERT_NE(old[i].size(), next.size());
        test::writeFile(dir.file(names[i].name), old[i]);
        // A second name, so that the save writes in place after a backup.
        ASSERT_EQ(::link(dir.file(names[i].name).c_str(), dir.file("links/" + std::to_string(i)).c_str()), 0);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].killed) continue;
        const int outcome = saveWith(dir.file(names[i].name), next, Fault::KillAtWrite);
        if (outcome == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
        ASSERT_EQ(outcome, kKilled) << i;
    }
    const std::vector<std::string> backups = backupsIn(folder);
    ASSERT_EQ(backups.size(), 5u) << "one backup for each killed save";
    std::map<std::size_t, std::string> backupOf;
    for (const std::string& backup : backups) {
        EXPECT_LE(backup.size(), 255u);
        const Bytes held = test::readFile(dir.file(backup));
        const auto holder = std::find(old.begin(), old.end(), held);
        ASSERT_NE(holder, old.end()) << backup << " holds no file's old image";
        const std::size_t i = static_cast<std::size_t>(holder - old.begin());
        EXPECT_TRUE(backupOf.emplace(i, backup).second) << "two backups of " << i;
        EXPECT_EQ(backup.rfind("." + names[i].name.substr(0, 150), 0), 0u) << backup << " begins with the name";
        EXPECT_EQ(backup.substr(backup.size() - 14), ".vantrel-0.old") << backup << " is in the name's first slot";
    }
    EXPECT_EQ(backupOf[0], "." + common + ".vantrel-0.old") << "a name that fits keeps its slot's name";

    // The save of a name that shares its first 200 bytes with three killed
    // saves' fails half-way: it restores its own copy, and no backup moves.
    EXPECT_EQ(saveWith(dir.file(names[5].name), next, Fault::FailAtCut), EIO);
    EXPECT_EQ(test::readFile(dir.file(names[5].name)), old[5]);
    EXPECT_EQ(backupsIn(folder), backups);

    if (!keepsUserAttributes(folder)) GTEST_SKIP() << "no user xattrs here: no later save takes a backup over";
    for (const auto& [i, backup] : backupOf) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(hasRecord(dir.file(backup)));
        ASSERT_TRUE(replace(dir.file(names[i].name), last));
        EXPECT_FALSE(fs::exists(dir.file(backup))) << "taken over by the next save and removed";
        for (const auto& [j, other] : backupOf)
            if (j > i) {
                EXPECT_EQ(test::readFile(dir.file(other)), old[j]) << "another name's backup stays";
            }
    }
    EXPECT_EQ(backupsIn(folder), std::vector<std::string>{});
}

// What may lie in the slot of victim.png's backup, not made by a save of
// victim.png itself: a hard link of another of the saver's files (in a
// sticky shared folder, another user's link of a file of the victim's that
// they may write, as protected_hardlinks allows), another user's file, a
// file that records nothing, another file's backup, and backups of
// victim.png itself that are not what the save made: a copy (its record
// too), or one writable by the group, changed, or cut since. None of them is
// taken over: a save that fails half-way restores victim.png from a backup of
// its own, a killed save leaves one of its own beside the file, a save that
// succeeds removes only that; and what lies in the slot stays as it was.
TEST(SaveBackup, OnlyABackupThatRecordsTheFileItselfIsTakenOver) {
    const bool root = ::geteuid() == 0;
    struct Scene {
        std::string folder, victim, other, slot;
        Bytes old, next;
    };
    struct Case {
        const char* what;
        bool needsRoot;
        bool asVictim;  // the victim (kVictim) saves, in a sticky folder
        std::function<std::string(const Scene&)> setUp;  // why it cannot be set up, or ""
    };
    const Bytes theirs = encoded(Picture(30, 30, 7));
    const auto plant = [&](const Scene& s) {
        test::writeFile(s.slot, theirs);
        ::chmod(s.slot.c_str(), 0600);
    };
    // victim.png's genuine backup, left in its slot by a killed save; "" or why not.
    const auto genuine = [](const Scene& s) -> std::string {
        const int outcome = saveWith(s.victim, s.next, Fault::KillAtWrite);
        if (outcome == kNoFilter) return "no seccomp filter here";
        if (outcome != kKilled || !fs::exists(s.slot)) return "the killed save left no backup";
        if (!keepsUserAttributes(s.folder)) return "no user xattrs here, so a backup records nothing";
        EXPECT_TRUE(hasRecord(s.slot)) << "the killed save's backup records its file";
        return "";
    };
    const std::vector<Case> cases = {
        {"the saver's other file, hard-linked into the slot", false, false,
         [](const Scene& s) { return ::link(s.other.c_str(), s.slot.c_str()) == 0 ? "" : "no hard links here"; }},
        {"another user's link of the victim's file, in a sticky folder", true, true,
         [](const Scene& s) -> std::string {
             ::chmod(s.folder.c_str(), 01777);
             for (const std::string& p : {s.victim, s.victim + ".link", s.other})
                 ::chown(p.c_str(), kVictim, kVictim);
             ::chmod(s.other.c_str(), 0666);  // which the attacker may write, so may link
             const int error = inChildAs(kAttacker, kAttacker, {}, [&] {
                 return ::link(s.other.c_str(), s.slot.c_str()) == 0 ? 0 : errno;
             });
             return error == 0 ? "" : std::string("the attacker cannot link: ") + std::strerror(error);
         }},
        {"another user's file", true, false,
         [&](const Scene& s) {
             plant(s);
             return ::chown(s.slot.c_str(), kAttacker, kAttacker) == 0 ? "" : "chown fails";
         }},
        {"a file of the saver's that records nothing", false, false,
         [&](const Scene& s) {
             plant(s);
             return "";
         }},
        {"another file's backup, moved into the slot", false, false,
         [](const Scene& s) -> std::string {
             ::link(s.other.c_str(), (s.other + ".link").c_str());
             const int outcome = saveWith(s.other, s.next, Fault::KillAtWrite);
             const std::string backup = s.folder + "/.other.png.vantrel-0.old";
             if (outcome == kNoFilter) return "no seccomp filter here";
             if (outcome != kKilled || ::rename(backup.c_str(), s.slot.c_str()) != 0) return "no backup to move";
             ::unlink((s.other + ".link").c_str());
             return "";
         }},
        {"a copy of the file's backup, its record too", false, false,
         [&](const Scene& s) -> std::string {
             const std::string why = genuine(s);
             if (!why.empty()) return why;
             char record[512];
             const ssize_t n = ::getxattr(s.slot.c_str(), "user.vantrel.backup", record, sizeof record);
             const std::string copy = s.folder + "/copy";
             test::writeFile(copy, test::readFile(s.slot));
             ::chmod(copy.c_str(), 0600);
             if (n <= 0 || ::setxattr(copy.c_str(), "user.vantrel.backup", record, static_cast<std::size_t>(n), 0) != 0)
                 return "the record cannot be copied";
             return ::rename(copy.c_str(), s.slot.c_str()) == 0 ? "" : "rename fails";
         }},
        {"the file's backup, made writable by its group", false, false,
         [&](const Scene& s) {
             const std::string why = genuine(s);
             ::chmod(s.slot.c_str(), 0660);
             return why;
         }},
        {"the file's backup, a byte changed since", false, false,
         [&](const Scene& s) {
             const std::string why = genuine(s);
             Bytes bytes = test::readFile(s.slot);
             const int fd = ::open(s.slot.c_str(), O_WRONLY);
             const std::uint8_t changed = static_cast<std::uint8_t>(bytes[bytes.size() / 2] ^ 1);
             const bool ok = fd >= 0 && ::pwrite(fd, &changed, 1, static_cast<off_t>(bytes.size() / 2)) == 1;
             ::close(fd);
             return ok ? why : "the backup cannot be changed";
         }},
        {"the file's backup, cut short", false, false,
         [&](const Scene& s) {
             const std::string why = genuine(s);
             return ::truncate(s.slot.c_str(), static_cast<off_t>(fs::file_size(s.slot) - 1)) == 0 ? why : "truncate fails";
         }},
    };
    const Bytes old = encoded(Picture(24, 24, 1)), next = encoded(Picture(40, 40, 2)), last = encoded(Picture(5, 5, 3));
    ASSERT_NE(old.size(), next.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped: slot case \"%s\": needs root to act as other users\n", c.what);
            continue;
        }
        test::ScratchDir dir;
        Scene s;
        s.folder = test::folderFor(dir, "d");
        s.victim = s.folder + "/victim.png";
        s.other = s.folder + "/other.png";
        s.slot = s.folder + "/.victim.png.vantrel-0.old";
        s.old = old;
        s.next = next;
        test::writeFile(s.victim, old);
        test::writeFile(s.other, encoded(Picture(8, 8, 4)));
        ASSERT_EQ(::link(s.victim.c_str(), (s.victim + ".link").c_str()), 0);  // so it is written in place
        const std::string unavailable = c.setUp(s);
        if (!unavailable.empty()) {
            std::printf("skipped: slot case \"%s\": %s\n", c.what, unavailable.c_str());
            continue;
        }
        ASSERT_EQ(test::readFile(s.victim), old);
        const uid_t saver = c.asVictim ? kVictim : ::geteuid();
        const Snapshot planted = snapshotOf(s.slot);
        const std::string slotName = fs::path(s.slot).filename();

        const int failed = saveWith(s.victim, next, Fault::FailAtCut, saver);
        if (failed == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
        EXPECT_EQ(failed, EIO);
        EXPECT_EQ(test::readFile(s.victim), old) << "restored from the save's own backup";
        EXPECT_EQ(snapshotOf(s.slot), planted);
        EXPECT_EQ(backupsIn(s.folder), std::vector<std::string>{slotName});

        EXPECT_EQ(saveWith(s.victim, next, Fault::KillAtWrite, saver), kKilled);
        EXPECT_EQ(snapshotOf(s.slot), planted);
        const std::vector<std::string> left = backupsIn(s.folder);
        ASSERT_EQ(left.size(), 2u) << "the killed save's own backup beside what was there";
        const std::string own = left[0] == slotName ? left[1] : left[0];
        EXPECT_EQ(test::readFile(s.folder + "/" + own), old);

        EXPECT_EQ(saveWith(s.victim, last, Fault::None, saver), 0);
        EXPECT_EQ(test::readFile(s.victim), last);
        EXPECT_EQ(snapshotOf(s.slot), planted) << "left where it was, as it was";
        EXPECT_EQ(backupsIn(s.folder), std::vector<std::string>{slotName}) << "the killed save's backup taken over and removed";
    }
}

// A killed in-place save's backup is the file's: the next save takes it
// over (killed in its turn after damaging the file, it leaves that same
// backup with the old image, not a copy of the damage); a save that fails
// half-way puts the old image back from it, and then neither it nor any
// other leftover stays.
TEST(SaveBackup, KilledSavesBackupIsTakenOverUntilASaveSucceeds) {
    test::ScratchDir dir;
    const std::string path = dir.file("f.png");
    const Bytes old = encoded(Picture(96, 96, 1)), next = encoded(Picture(40, 40, 2)),
                again = encoded(Picture(50, 30, 3)), last = encoded(Picture(9, 7, 4));
    ASSERT_GT(old.size(), std::max(next.size(), again.size())) << "so that a kill before the cut damages the file";
    test::writeFile(path, old);
    ASSERT_EQ(::link(path.c_str(), dir.file("link.png").c_str()), 0);
    const int first = saveWith(path, next, Fault::KillAtCut);
    if (first == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_EQ(first, kKilled);
    const std::vector<std::string> backups = backupsIn(dir.file(""));
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = dir.file(backups[0]);
    const Snapshot made = snapshotOf(backup);
    EXPECT_EQ(made.bytes, old);
    if (!keepsUserAttributes(dir.file(""))) GTEST_SKIP() << "no user xattrs here: a backup records nothing";
    EXPECT_TRUE(hasRecord(backup));
    EXPECT_NE(test::readFile(path), old) << "damaged by the killed save";

    EXPECT_EQ(saveWith(path, again, Fault::KillAtCut), kKilled);
    EXPECT_EQ(backupsIn(dir.file("")), backups);
    EXPECT_EQ(snapshotOf(backup), made) << "the same backup, taken over";

    EXPECT_EQ(saveWith(path, next, Fault::FailAtCut), EIO);
    EXPECT_EQ(test::readFile(path), old) << "a failed save restores the old image from the backup it took over";
    EXPECT_EQ(namesIn(dir.file("")), (std::vector<std::string>{"f.png", "link.png"}));

    EXPECT_EQ(saveWith(path, last, Fault::None), 0);
    EXPECT_EQ(test::readFile(path), last);
    EXPECT_EQ(namesIn(dir.file("")), (std::vector<std::string>{"f.png", "link.png"}));
}

}  // namespace
}  // namespace vantrel
