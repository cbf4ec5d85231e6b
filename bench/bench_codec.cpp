// vantrel's codec against the PNG codecs a C or C++ program would pick, in one
// process, each table a median over rounds in which every contender runs once,
// in an order that rotates from round to round.
//
//   bench_codec IMAGE_DIR [--smoke] [--memory | --images | --corpus LIST] [--only decode|encode|replace]
//
// Makes the benchmark images in IMAGE_DIR (photo-like, flat, 16-bit; 256, 1024
// and 4096 square) unless they are there (the decode table also reads the
// real photos there, real-*.png, which bench/real_photos.sh makes), opens the contenders' module
// (libvantrel_bench_contenders.so beside this program: the system's libpng and
// zlib, libspng, stb_image, libdeflate; see contenders.h) and prints:
//   decode   vantrel's decode to 8-bit RGBA (decodeFile) and its load into
//            caller-owned float planes (decodeFile + unpackRGBA, as
//            PNG.read reusing planes does), beside each contender's decode
//            to 8-bit RGBA; a contender whose API takes the caller's output
//            memory is given the same memory on every call, as vantrel's
//            decode reuses its thread's (contenders.h)
//   encode   vantrel's save from float planes, with the syncs it makes and
//            without them, and its encode of 8-bit rows written plainly,
//            beside each contender's encode of the same rows, with and without
//            an fsync for libpng
//   replace  replaceFile of an encoded photo over an existing file against the
//            same steps without the two syncs; replaceFile over a file with a
//            second hard link (written in place, after a synced backup copy of
//            the old bytes) and in a folder of 10,000 other files, which each
//            save's look for dead saves' leftovers reads through
// Each ratio is the median over the rounds of that round's ratio, so that a
// machine whose speed drifts moves both sides of it alike; the bracket is its
// interquartile range. Times are the thread's CPU time (CLOCK_THREAD_CPUTIME_ID),
// which other work on the machine disturbs less than the wall-clock time,
// and, where a contender waits (the syncs), wall-clock time. Each table states
// the machine's load average before and after it.
//
// --memory instead reports the resident memory and page faults of 4096 x 4096
// loads in this fresh process, the first load first.
// --images only makes the images (for the Java benchmarks).
// --corpus LIST times vantrel's decode from memory of every file LIST names,
// the whole set per pass (bench/rust's --kept gives the files the Rust
// decoders decode, for the same set).
// --smoke runs every table once on 64 x 64 images: a check that the
// benchmark runs, not a measurement.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"
#include "contenders.h"
#include "file_replace.h"
#include "pending_images.h"
#include "png_codec.h"
#include "test_support.h"

namespace {

using vantrel::bench::Kind;

std::string imageDir;
bool smoke = false;

std::string imagePath(Kind kind, int size) {
    const std::string path =
        imageDir + "/" + vantrel::bench::kindName(kind) + "-" + std::to_string(size) + ".png";
    if (!std::filesystem::exists(path)) vantrel::bench::writeImage(imageDir, kind, size);
    return path;
}

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string loadAverage() {
    char buf[64] = "?";
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(buf, sizeof buf, f) == nullptr) std::strcpy(buf, "?");
        std::fclose(f);
    }
    std::string s(buf);
    // The 1, 5 and 15 minute averages.
    std::size_t end = 0;
    for (int i = 0; i < 3 && end != std::string::npos; ++i) end = s.find(' ', end + 1);
    return s.substr(0, end);
}

// ---- Rounds of interleaved runs, and their statistics

struct Contender {
    std::string name;
    std::function<bool()> run;
    std::vector<double> wall, cpu;  // ms, one per round
};

// Runs every contender once per round, round r starting at contender r mod k,
// after one round that is not counted (it warms the page cache and the heap).
void runRounds(std::vector<Contender>& all, int rounds) {
    const std::size_t k = all.size();
    for (int r = smoke ? 0 : -1; r < rounds; ++r) {
        for (std::size_t j = 0; j < k; ++j) {
            Contender& c = all[(std::size_t(r < 0 ? 0 : r) + j) % k];
            const double wall = now(CLOCK_MONOTONIC), cpu = now(CLOCK_THREAD_CPUTIME_ID);
            if (!c.run()) throw std::runtime_error(c.name + " failed");
            if (r < 0) continue;
            c.cpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - cpu);
            c.wall.push_back(now(CLOCK_MONOTONIC) - wall);
        }
    }
}

struct Quartiles {
    double q1, median, q3;
};

Quartiles quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v[n / 4], v[n / 2], v[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1]};
}

// The median over the rounds of a's time over b's, with its quartiles.
Quartiles ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = b[i] > 0 ? a[i] / b[i] : 0;
    return quartiles(r);
}

std::string format(const char* f, double a, double b = 0, double c = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

std::string timeCell(const std::vector<double>& v) {
    const Quartiles q = quartiles(v);
    return format("%.2f [%.2f-%.2f]", q.median, q.q1, q.q3);
}

std::string ratioCell(const Quartiles& q) { return format("%.2f [%.2f-%.2f]", q.median, q.q1, q.q3); }

void header(const std::vector<std::string>& columns) {
    std::string rule = "|";
    std::printf("|");
    for (const std::string& c : columns) {
        std::printf(" %s |", c.c_str());
        rule += "---|";
    }
    std::printf("\n%s\n", rule.c_str());
}

void row(const std::vector<std::string>& cells) {
    std::printf("|");
    for (const std::string& c : cells) std::printf(" %s |", c.c_str());
    std::printf("\n");
}

int roundsFor(int size, int small, int medium, int large) {
    return smoke ? 1 : size >= 4096 ? large : size >= 1024 ? medium : small;
}

std::vector<int> sizes(std::initializer_list<int> wanted) {
    return smoke ? std::vector<int>{64} : std::vector<int>(wanted);
}

// ---- The tables

struct Planes {
    std::vector<float> r, g, b, a;
    explicit Planes(std::size_t n) : r(n, 0.0f), g(n, 0.0f), b(n, 0.0f), a(n, 0.0f) {}
};

void decodeTable(const BenchContenders& others) {
    std::printf("Decode (ms of the thread's CPU time: median [quartiles]; ratios: the contender's time over"
                " vantrel's decode in the same round, median [quartiles])\n");
    std::printf("load average before: %s\n\n", loadAverage().c_str());
    std::vector<std::string> columns = {"image", "file MB", "vantrel decode ms", "vantrel load ms",
                                        "load/decode"};
    for (int i = 0; i < others.count; ++i)
        if (others.contenders[i].decode != nullptr) columns.push_back(others.contenders[i].name);
    header(columns);
    // Each image under its file's name: the synthetic ones, then the real
    // photos of the folder (real-*.png, which bench/real_photos.sh makes).
    std::vector<std::pair<std::string, int>> images;  // name, rounds
    const Kind kinds[] = {Kind::Photo, Kind::Flat, Kind::Photo16};
    for (int size : sizes({256, 1024, 4096}))
        for (Kind kind : kinds)
            images.push_back({std::filesystem::path(imagePath(kind, size)).stem().string(),
                              roundsFor(size, 41, 15, 7)});
    std::vector<std::string> real;
    for (const auto& entry : std::filesystem::directory_iterator(imageDir)) {
        const std::string file = entry.path().filename().string();
        if (!smoke && file.rfind("real-", 0) == 0 && entry.path().extension() == ".png")
            real.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(real.begin(), real.end());
    for (const std::string& name : real) images.push_back({name, roundsFor(2048, 41, 15, 7)});
    for (const auto& [name, rounds] : images) {
        const std::string path = imageDir + "/" + name + ".png";
        std::size_t pixels = 0;
        {
            vantrel::RGBAImage image;
            if (!vantrel::decodeFile(path.c_str(), image, vantrel::LibpngMessages::Capture)) continue;
            pixels = std::size_t(image.width) * image.height;
        }
        {
            Planes out(pixels);
            std::vector<Contender> all;
            all.push_back({"decode", [&] {
                               vantrel::RGBAImage image;
                               return static_cast<bool>(vantrel::decodeFile(path.c_str(), image,
                                                                            vantrel::LibpngMessages::Capture));
                           }, {}, {}});
            all.push_back({"load", [&] {
                               vantrel::RGBAImage image;
                               if (!vantrel::decodeFile(path.c_str(), image, vantrel::LibpngMessages::Capture))
                                   return false;
                               vantrel::unpackRGBA(image, 0, out.r.size(), out.r.data(), out.g.data(),
                                                   out.b.data(), out.a.data());
                               return true;
                           }, {}, {}});
            for (int i = 0; i < others.count; ++i)
                if (BenchDecode d = others.contenders[i].decode)
                    all.push_back({others.contenders[i].name, [d, &path] { return d(path.c_str()); }, {}, {}});
            runRounds(all, rounds);
            std::vector<std::string> cells = {
                name,
                format("%.1f", std::filesystem::file_size(path) / 1e6), timeCell(all[0].cpu),
                timeCell(all[1].cpu), ratioCell(ratio(all[1].cpu, all[0].cpu))};
            for (std::size_t i = 2; i < all.size(); ++i) cells.push_back(ratioCell(ratio(all[i].cpu, all[0].cpu)));
            row(cells);
            std::fflush(stdout);
        }
    }
    std::printf("\nload average after: %s\n\n", loadAverage().c_str());
}

// replaceFile's steps for a file that is there already, without the syncs.
bool replaceUnsynced(const std::string& folder, const char* name, const std::uint8_t* bytes, std::size_t size) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int old = ::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    bool ok = dir >= 0 && old >= 0 && fd >= 0 && ::fstat(old, &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0 &&
              ::write(fd, bytes, size) == static_cast<ssize_t>(size);
    const std::string temporary = std::string(".") + name + ".unsynced.tmp";
    ok = ok && ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), dir, temporary.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    ok = ok && ::renameat(dir, temporary.c_str(), dir, name) == 0;
    for (int d : {fd, old, dir})
        if (d >= 0) ::close(d);
    return ok;
}

bool writePlain(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void encodeTable(const BenchContenders& others) {
    std::printf("Encode of photo-like and flat images (ms: median [quartiles]; ratios: the saver's time over"
                " the system libpng's encode written with fwrite, in the same round;"
                " MB: the file's size)\n");
    std::printf("load average before: %s\n\n", loadAverage().c_str());
    const BenchContender* libpng = &others.contenders[0];
    struct Saver {
        std::string name;
        std::function<bool(const std::string&)> save;
    };
    header({"image", "saver", "wall ms", "CPU ms", "wall ratio", "CPU ratio", "MB"});
    for (Kind kind : {Kind::Photo, Kind::Flat}) {
        for (int size : sizes({1024, 4096})) {
            const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(kind, size);
            Planes p(std::size_t(size) * size);  // planes whose samples become exactly these bytes
            for (std::size_t i = 0; i < p.r.size(); ++i) {
                p.r[i] = rgba[4 * i] / 255.0f;
                p.g[i] = rgba[4 * i + 1] / 255.0f;
                p.b[i] = rgba[4 * i + 2] / 255.0f;
                p.a[i] = rgba[4 * i + 3] / 255.0f;
            }
            vantrel::RGBAImage rows = vantrel::allocateRGBA(size, size);
            vantrel::packRows(rows, 0, std::size_t(size), p.r.data(), p.g.data(), p.b.data(), p.a.data());
            std::vector<Saver> savers;
            savers.push_back({std::string(libpng->encodeName) + " + fwrite",
                              [&](const std::string& out) { return libpng->encode(out.c_str(), rgba.data(), size, false); }});
            savers.push_back({std::string(libpng->encodeName) + " + fwrite + fsync",
                              [&](const std::string& out) { return libpng->encode(out.c_str(), rgba.data(), size, true); }});
            savers.push_back({"vantrel save from planes (syncs file and folder)", [&](const std::string& out) {
                                  return static_cast<bool>(vantrel::test::savePlanes(
                                      out, size, size, p.r.data(), p.g.data(), p.b.data(), p.a.data()));
                              }});
            savers.push_back({"vantrel save from planes, no syncs", [&](const std::string& out) {
                                  vantrel::RGBAImage image = vantrel::allocateRGBA(size, size);
                                  vantrel::packRows(image, 0, std::size_t(size), p.r.data(), p.g.data(),
                                                    p.b.data(), p.a.data());
                                  vantrel::ByteBuffer bytes;
                                  if (!vantrel::encodeRGBA(image, bytes, vantrel::LibpngMessages::Capture))
                                      return false;
                                  const std::string name = std::filesystem::path(out).filename().string();
                                  return replaceUnsynced(imageDir, name.c_str(), bytes.data(), bytes.size());
                              }});
            savers.push_back({"vantrel encodeRGBA of rows + fwrite", [&](const std::string& out) {
                                  vantrel::ByteBuffer bytes;
                                  return vantrel::encodeRGBA(rows, bytes, vantrel::LibpngMessages::Capture) &&
                                         writePlain(out, bytes.data(), bytes.size());
                              }});
            for (int i = 1; i < others.count; ++i)
                if (BenchEncode e = others.contenders[i].encode)
                    savers.push_back({others.contenders[i].encodeName, [e, &rgba, size](const std::string& out) {
                                          return e(out.c_str(), rgba.data(), size, false);
                                      }});
            std::vector<std::string> outs;
            std::vector<Contender> all;
            for (std::size_t i = 0; i < savers.size(); ++i) {
                outs.push_back(imageDir + "/encoded-" + std::to_string(i) + ".png");
                vantrel::test::writeFile(outs[i], {});  // the savers that replace find a file there
            }
            for (std::size_t i = 0; i < savers.size(); ++i)
                all.push_back({savers[i].name, [&, i] { return savers[i].save(outs[i]); }, {}, {}});
            runRounds(all, roundsFor(size, 9, 9, 5));
            const std::string image = std::string(vantrel::bench::kindName(kind)) + "-" + std::to_string(size);
            for (std::size_t i = 0; i < all.size(); ++i) {
                row({image, all[i].name, timeCell(all[i].wall), timeCell(all[i].cpu),
                     i == 0 ? "1" : ratioCell(ratio(all[i].wall, all[0].wall)),
                     i == 0 ? "1" : ratioCell(ratio(all[i].cpu, all[0].cpu)),
                     format("%.3f", std::filesystem::file_size(outs[i]) / 1e6)});
            }
            std::fflush(stdout);
        }
    }
    std::printf("\nload average after: %s\n\n", loadAverage().c_str());
}

// The encoded bytes of the photo of `size`, as a save writes them.
vantrel::test::Bytes encodedPhoto(int size) {
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(Kind::Photo, size);
    vantrel::RGBAImage image = vantrel::allocateRGBA(size, size);
    for (int y = 0; y < size; ++y) std::memcpy(image.row(y), &rgba[std::size_t(y) * size * 4], std::size_t(size) * 4);
    vantrel::ByteBuffer bytes;
    if (!vantrel::encodeRGBA(image, bytes, vantrel::LibpngMessages::Capture)) throw std::runtime_error("encode failed");
    return vantrel::test::Bytes(bytes.data(), bytes.data() + bytes.size());
}

void replaceTable() {
    // A folder of other files, which each save's look for dead saves' leftovers reads through.
    const int others = smoke ? 100 : 10000;
    const std::string crowded = imageDir + "/crowded";
    std::filesystem::create_directories(crowded);
    for (int i = 0; i < others; ++i) {
        const std::string other = crowded + "/other-" + std::to_string(i) + ".png";
        if (!std::filesystem::exists(other)) vantrel::test::writeFile(other, {});
    }
    std::printf("Replacing an existing file with an encoded photo (wall-clock ms: median [quartiles]; ratio in"
                " the same round)\n");
    std::printf("load average before: %s\n\n", loadAverage().c_str());
    header({"image", "file KB", "replaceFile (syncs file and folder)", "the same steps without the syncs",
            "synced/unsynced", "replaceFile over a file with a second link (in place, after a synced backup)",
            "replaceFile in a folder of " + std::to_string(others) + " other files"});
    for (int size : sizes({64, 256, 1024})) {
        const vantrel::test::Bytes bytes = encodedPhoto(size);
        const std::string synced = imageDir + "/replaced-synced.png", unsynced = imageDir + "/replaced-unsynced.png",
                          linked = imageDir + "/replaced-linked.png", link = imageDir + "/replaced-link.png",
                          amongOthers = crowded + "/replaced.png";
        for (const std::string& path : {synced, unsynced, linked, amongOthers}) vantrel::test::writeFile(path, bytes);
        std::filesystem::remove(link);
        std::filesystem::create_hard_link(linked, link);
        auto replace = [&bytes](const std::string& path) {
            return [&bytes, path] {
                return static_cast<bool>(vantrel::replaceFile(path.c_str(), bytes.data(), bytes.size()));
            };
        };
        std::vector<Contender> all;
        all.push_back({"synced", replace(synced), {}, {}});
        all.push_back({"unsynced", [&] {
                           return replaceUnsynced(imageDir, "replaced-unsynced.png", bytes.data(), bytes.size());
                       }, {}, {}});
        all.push_back({"linked", replace(linked), {}, {}});
        all.push_back({"crowded", replace(amongOthers), {}, {}});
        runRounds(all, smoke ? 1 : 41);
        row({"photo/" + std::to_string(size), format("%.1f", bytes.size() / 1e3), timeCell(all[0].wall),
             timeCell(all[1].wall), ratioCell(ratio(all[0].wall, all[1].wall)), timeCell(all[2].wall),
             timeCell(all[3].wall)});
        std::filesystem::remove(link);
        std::fflush(stdout);
    }
    std::printf("\nload average after: %s\n\n", loadAverage().c_str());
}

// ---- Memory: resident memory and page faults of loads, in a fresh process.

long long procStatusBytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kb = -1;
    const std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, len) == 0) kb = std::atoll(line + len);
    std::fclose(f);
    return kb * 1024;
}

void resetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

void reportMemory() {
    const int size = smoke ? 64 : 4096;
    const std::string path = imagePath(Kind::Photo, size);
    const double pixels = double(size) * size;
    std::printf("memory of a load, photo/%d, bytes per pixel (resident, measured):\n", size);
    Planes out(std::size_t(size) * size);  // stands for the caller's Java arrays, touched already

    // The first load of this process: loadPNG, then getLoadData's conversion
    // into the caller's planes.
    resetPeak();
    long long base = procStatusBytes("VmRSS:");
    const long firstStart = minorFaults();
    vantrel::loadPNGFile(path.c_str());
    const long long held = procStatusBytes("VmRSS:") - base;
    const long long peak = procStatusBytes("VmHWM:") - base;
    {
        const vantrel::RGBAImage samples = vantrel::takeLoadData(vantrel::kMaxPixels);
        vantrel::unpackRGBA(samples, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(), out.a.data());
    }
    const long firstFaults = minorFaults() - firstStart;
    std::printf("  loadPNG, as built (8-bit samples held): peak %.2f, held until getLoadData %.2f\n",
                peak / pixels, held / pixels);
    std::printf("  resident after getLoadData, kept for the next load of the same size: %.2f\n",
                (procStatusBytes("VmRSS:") - base) / pixels);

    // The same file loaded again and again on this thread.
    long later = 0;
    const int repeats = 5;
    for (int i = 0; i < repeats; ++i) {
        const long start = minorFaults();
        vantrel::loadPNGFile(path.c_str());
        {
            const vantrel::RGBAImage samples = vantrel::takeLoadData(vantrel::kMaxPixels);
            vantrel::unpackRGBA(samples, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(), out.a.data());
        }
        later += minorFaults() - start;
    }
    std::printf("  minor page faults of loadPNG + getLoadData: the first load of the process %ld"
                " (%.0f pages of 4 KiB make the samples), each of the next %d loads %ld on average\n",
                firstFaults, pixels * 4 / 4096, repeats, later / repeats);

    resetPeak();
    base = procStatusBytes("VmRSS:");
    {
        vantrel::test::FloatImage d;
        vantrel::test::decodePNGFile(path.c_str(), d);
        std::printf("  the alternative, float planes held: peak %.2f, held %.2f\n",
                    (procStatusBytes("VmHWM:") - base) / pixels, (procStatusBytes("VmRSS:") - base) / pixels);
    }
}

// The contenders' module, from beside this program.
const BenchContenders& openContenders(const char* argv0) {
    const std::string module =
        (std::filesystem::path(argv0).parent_path() / "libvantrel_bench_contenders.so").string();
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot open the contenders: ") + dlerror());
    auto entry = reinterpret_cast<BenchContendersEntry>(dlsym(handle, "vantrel_bench_contenders"));
    if (entry == nullptr) throw std::runtime_error("no vantrel_bench_contenders in " + module);
    const BenchContenders& c = *entry();
    // The baseline must be the system's libpng and zlib, not vantrel's own.
    if (std::strstr(c.libpngFile, "libpng16.so") == nullptr || std::strstr(c.zlibFile, "libz.so") == nullptr)
        throw std::runtime_error(std::string("the contenders are not bound to the system's libpng and zlib: ") +
                                 c.libpngFile + ", " + c.zlibFile);
    return c;
}

// vantrel's decode from memory to 8-bit RGBA of every file `list` names (one
// path a line; bench/rust's --kept writes the files both Rust decoders
// decode), the whole set per round, read into memory first.
void corpusTable(const std::string& list) {
    std::ifstream in(list);
    std::vector<std::vector<std::uint8_t>> files;
    std::size_t bytes = 0, named = 0;
    for (std::string path; std::getline(in, path);) {
        if (path.empty()) continue;
        ++named;
        std::ifstream file(path, std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        bytes += files.back().size();
    }
    std::size_t failed = 0;
    auto pass = [&] {
        failed = 0;
        for (const std::vector<std::uint8_t>& file : files) {
            vantrel::MemorySource source(file.data(), file.size());
            vantrel::RGBAImage image;
            if (!vantrel::decodeRGBA(source, image, vantrel::LibpngMessages::Capture)) ++failed;
        }
    };
    const int rounds = smoke ? 1 : 5;
    std::vector<double> wall, cpu;
    const std::string before = loadAverage();
    pass();  // not counted
    for (int r = 0; r < rounds; ++r) {
        const double w = now(CLOCK_MONOTONIC), c = now(CLOCK_THREAD_CPUTIME_ID);
        pass();
        cpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c);
        wall.push_back(now(CLOCK_MONOTONIC) - w);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("corpus: %zu files of %zu named, %.1f MB, %zu not decoded; vantrel decodeRGBA from memory: "
                "%.1f ms wall, %.1f ms CPU per pass (medians of %d; load before %s, after %s)\n",
                files.size(), named, bytes / 1e6, failed, wall[wall.size() / 2], cpu[cpu.size() / 2], rounds,
                before.c_str(), loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: bench_codec IMAGE_DIR [--smoke] [--memory | --images | --corpus LIST]"
                     " [--only decode|encode|replace]\n");
        return 2;
    }
    imageDir = argv[1];
    std::filesystem::create_directories(imageDir);
    bool memory = false, imagesOnly = false;
    std::string only, corpus;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--memory") == 0) {
            memory = true;
        } else if (std::strcmp(argv[i], "--images") == 0) {
            imagesOnly = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
            corpus = argv[++i];
        } else {
            std::fprintf(stderr, "bench_codec: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    try {
        if (memory) {
            reportMemory();
            return 0;
        }
        if (!corpus.empty()) {
            corpusTable(corpus);
            return 0;
        }
        if (imagesOnly) {
            for (int size : sizes({256, 1024, 4096}))
                for (Kind kind : {Kind::Photo, Kind::Flat, Kind::Photo16}) imagePath(kind, size);
            return 0;
        }
        const BenchContenders& others = openContenders(argv[0]);
        std::printf("contenders bound to %s (libpng %s) and %s; vantrel's codec: libpng %s + zlib %s, as"
                    " built\n\n",
                    others.libpngFile, others.libpngVersion, others.zlibFile, png_get_libpng_ver(nullptr),
                    zlibVersion());
        if (only.empty() || only == "decode") decodeTable(others);
        if (only.empty() || only == "encode") encodeTable(others);
        if (only.empty() || only == "replace") replaceTable();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_codec: %s\n", e.what());
        return 1;
    }
    return 0;
}
