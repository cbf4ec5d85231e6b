// vantrel's codec against plain libpng on the same files, in one run.
//
//   bench_codec IMAGE_DIR [Google Benchmark flags]
//
// Makes the benchmark images in IMAGE_DIR (photo-like, flat, 16-bit; 256, 1024
// and 4096 square) unless they are there, then times:
//   libpng_decode    plain libpng into freshly allocated rows, with the
//                    reader's transformations: the baseline of a load
//   decode_samples   vantrel's decode to 8-bit RGBA alone
//   unpack           the conversion of decoded samples into caller-owned
//                    planes alone
//   load_samples     vantrel's decode to 8-bit RGBA, then the conversion to
//                    float straight into caller-owned planes (as getLoadData
//                    does from the held samples)
//   load_planes      vantrel's decode into four new float planes, then a copy
//                    into caller-owned planes (as getLoadData would from held
//                    float planes)
//   libpng_encode    plain libpng from 8-bit rows, default settings
//   pack             the conversion of float planes to 8-bit rows alone
//   save             vantrel's save from float planes
//   replace_synced   replaceFile of an encoded photo over an existing file: the
//                    unnamed file, the copy of the old one's identity, the
//                    name, the rename, and the syncs of the file and the folder
//   replace_unsynced the same steps without the two syncs; the difference from
//                    replace_synced is what a durable save costs
//   replace_linked   replaceFile over a file with a second hard link: written
//                    in place, after a synced backup copy of the old bytes
//   replace_crowded  replace_synced in a folder of 10,000 other files, which
//                    each save's look for dead saves' leftovers reads through
// With --memory instead of benchmark flags it reports the resident memory of a
// 4096 x 4096 load, peak and held, in bytes per pixel.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench_images.h"
#include "file_replace.h"
#include "libpng_baseline.h"
#include "pending_images.h"
#include "png_codec.h"
#include "test_support.h"

namespace {

using vantrel::bench::Kind;

std::string imageDir;

std::string imagePath(Kind kind, int size) {
    const std::string path =
        imageDir + "/" + vantrel::bench::kindName(kind) + "-" + std::to_string(size) + ".png";
    if (!std::filesystem::exists(path)) vantrel::bench::writeImage(imageDir, kind, size);
    return path;
}

// Caller-owned planes, touched once so that no run pays their page faults.
struct Planes {
    std::vector<float> r, g, b, a;
    explicit Planes(std::size_t n) : r(n, 0.0f), g(n, 0.0f), b(n, 0.0f), a(n, 0.0f) {}
};

void BM_libpng_decode(benchmark::State& state, Kind kind, int size) {
    const std::string path = imagePath(kind, size);
    for (auto _ : state)
        if (!vantrel::bench::libpngDecode(path.c_str())) state.SkipWithError("decode failed");
}

void BM_load_samples(benchmark::State& state, Kind kind, int size) {
    const std::string path = imagePath(kind, size);
    Planes out(std::size_t(size) * size);
    for (auto _ : state) {
        vantrel::RGBAImage image;
        if (!vantrel::decodeFile(path.c_str(), image, vantrel::LibpngMessages::Capture))
            state.SkipWithError("decode failed");
        vantrel::unpackRGBA(image, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(),
                            out.a.data());
        benchmark::ClobberMemory();
    }
}

void BM_decode_samples(benchmark::State& state, Kind kind, int size) {
    const std::string path = imagePath(kind, size);
    for (auto _ : state) {
        vantrel::RGBAImage image;
        if (!vantrel::decodeFile(path.c_str(), image, vantrel::LibpngMessages::Capture))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.row(0));
    }
}

void BM_unpack(benchmark::State& state, Kind kind, int size) {
    const std::string path = imagePath(kind, size);
    Planes out(std::size_t(size) * size);
    vantrel::RGBAImage image;
    if (!vantrel::decodeFile(path.c_str(), image, vantrel::LibpngMessages::Capture))
        state.SkipWithError("decode failed");
    for (auto _ : state) {
        vantrel::unpackRGBA(image, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(),
                            out.a.data());
        benchmark::ClobberMemory();
    }
}

void BM_load_planes(benchmark::State& state, Kind kind, int size) {
    const std::string path = imagePath(kind, size);
    Planes out(std::size_t(size) * size);
    const std::size_t bytes = out.r.size() * sizeof(float);
    for (auto _ : state) {
        vantrel::test::FloatImage d;
        if (!vantrel::test::decodePNGFile(path.c_str(), d)) state.SkipWithError("decode failed");
        std::memcpy(out.r.data(), d.red.get(), bytes);
        std::memcpy(out.g.data(), d.green.get(), bytes);
        std::memcpy(out.b.data(), d.blue.get(), bytes);
        std::memcpy(out.a.data(), d.alpha.get(), bytes);
        benchmark::ClobberMemory();
    }
}

void BM_libpng_encode(benchmark::State& state, Kind kind, int size) {
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(kind, size);
    const std::string out = imageDir + "/encoded-libpng.png";
    for (auto _ : state)
        if (!vantrel::bench::libpngEncode(out.c_str(), rgba.data(), size)) state.SkipWithError("encode failed");
}

void BM_pack(benchmark::State& state, Kind kind, int size) {
    Planes p(std::size_t(size) * size);
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(kind, size);
    for (std::size_t i = 0; i < p.r.size(); ++i) p.r[i] = p.g[i] = p.b[i] = p.a[i] = rgba[i] / 255.0f;
    vantrel::RGBAImage image = vantrel::allocateRGBA(size, size);
    for (auto _ : state) {
        vantrel::packRows(image, 0, std::size_t(size), p.r.data(), p.g.data(), p.b.data(), p.a.data());
        benchmark::ClobberMemory();
    }
}

void BM_save(benchmark::State& state, Kind kind, int size) {
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(kind, size);
    // Planes whose samples become exactly the bytes above.
    Planes p(std::size_t(size) * size);
    for (std::size_t i = 0; i < p.r.size(); ++i) {
        p.r[i] = rgba[4 * i] / 255.0f;
        p.g[i] = rgba[4 * i + 1] / 255.0f;
        p.b[i] = rgba[4 * i + 2] / 255.0f;
        p.a[i] = rgba[4 * i + 3] / 255.0f;
    }
    const std::string out = imageDir + "/encoded-vantrel.png";
    for (auto _ : state)
        if (!vantrel::test::savePlanes(out, size, size, p.r.data(), p.g.data(), p.b.data(), p.a.data()))
            state.SkipWithError("save failed");
}

// The encoded bytes of the photo of `size`, as a save writes them.
vantrel::test::Bytes encodedPhoto(int size) {
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(Kind::Photo, size);
    const std::string path = imageDir + "/replace-source.png";
    vantrel::bench::libpngEncode(path.c_str(), rgba.data(), size);
    return vantrel::test::readFile(path);
}

// replaceFile's steps for a file that is there already, without the syncs.
bool replaceUnsynced(const std::string& folder, const char* name, const vantrel::test::Bytes& bytes) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int old = ::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    bool ok = dir >= 0 && old >= 0 && fd >= 0 && ::fstat(old, &st) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0 &&
              ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const std::string temporary = std::string(".") + name + ".unsynced.tmp";
    ok = ok && ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), dir, temporary.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    ok = ok && ::renameat(dir, temporary.c_str(), dir, name) == 0;
    for (int d : {fd, old, dir})
        if (d >= 0) ::close(d);
    return ok;
}

// Where a replace in the benchmarks happens.
enum class Where { Plain, Linked, Crowded };

void BM_replace(benchmark::State& state, int size, bool synced, Where where) {
    const vantrel::test::Bytes bytes = encodedPhoto(size);
    const std::string folder = imageDir + (where == Where::Crowded ? "/crowded" : "");
    std::filesystem::create_directories(folder);
    if (where == Where::Crowded) {
        for (int i = 0; i < 10000; ++i) {
            const std::string other = folder + "/other-" + std::to_string(i) + ".png";
            if (!std::filesystem::exists(other)) std::fclose(std::fopen(other.c_str(), "wb"));
        }
    }
    const std::string path = folder + "/replaced.png";
    std::filesystem::remove(imageDir + "/replaced-link.png");
    vantrel::test::writeFile(path, bytes);
    if (where == Where::Linked) std::filesystem::create_hard_link(path, imageDir + "/replaced-link.png");
    for (auto _ : state) {
        const bool ok = synced ? static_cast<bool>(vantrel::replaceFile(path.c_str(), bytes.data(), bytes.size()))
                               : replaceUnsynced(imageDir, "replaced.png", bytes);
        if (!ok) state.SkipWithError("replace failed");
    }
    std::filesystem::remove(imageDir + "/replaced-link.png");
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void registerAll() {
    // The syncs, small images first: where they weigh most.
    for (int size : {64, 256, 1024}) {
        const std::string name = "/photo/" + std::to_string(size);
        for (bool synced : {true, false}) {
            benchmark::RegisterBenchmark(((synced ? "replace_synced" : "replace_unsynced") + name).c_str(),
                                         BM_replace, size, synced, Where::Plain)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(9);
        }
        for (auto [label, where] : {std::pair{"replace_linked", Where::Linked},
                                    std::pair{"replace_crowded", Where::Crowded}})
            benchmark::RegisterBenchmark((label + name).c_str(), BM_replace, size, true, where)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(9);
        if (size < 1024)
            benchmark::RegisterBenchmark(("save" + name).c_str(), BM_save, Kind::Photo, size)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(9);
    }
    const Kind kinds[] = {Kind::Photo, Kind::Flat, Kind::Photo16};
    for (int size : {256, 1024, 4096}) {
        for (Kind kind : kinds) {
            const std::string name = std::string("/") + vantrel::bench::kindName(kind) + "/" + std::to_string(size);
            for (auto [label, fn] : {std::pair{"libpng_decode", BM_libpng_decode},
                                     std::pair{"decode_samples", BM_decode_samples},
                                     std::pair{"unpack", BM_unpack},
                                     std::pair{"load_samples", BM_load_samples},
                                     std::pair{"load_planes", BM_load_planes}}) {
                auto* b = benchmark::RegisterBenchmark((label + name).c_str(), fn, kind, size);
                b->Unit(benchmark::kMillisecond)->UseRealTime();
                if (size == 4096) b->Iterations(1)->Repetitions(7);
            }
        }
        if (size == 256) continue;
        const std::string name = std::string("/photo/") + std::to_string(size);
        benchmark::RegisterBenchmark(("pack" + name).c_str(), BM_pack, Kind::Photo, size)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        for (auto [label, fn] : {std::pair{"libpng_encode", BM_libpng_encode}, std::pair{"save", BM_save}}) {
            auto* b = benchmark::RegisterBenchmark((label + name).c_str(), fn, Kind::Photo, size);
            b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(size == 4096 ? 5 : 9);
        }
    }
}

}  // namespace

// ---- Memory: peak and held resident memory of a load, in bytes per pixel.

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
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void reportMemory() {
    const std::string path = imagePath(Kind::Photo, 4096);
    const double pixels = 4096.0 * 4096.0;
    std::printf("memory of a load, photo/4096, bytes per pixel (resident, measured):\n");

    resetPeak();
    long long base = procStatusBytes("VmRSS:");
    vantrel::loadPNGFile(path.c_str());
    const long long held = procStatusBytes("VmRSS:") - base;
    const long long peak = procStatusBytes("VmHWM:") - base;
    std::printf("  loadPNG, as built (8-bit samples held): peak %.2f, held until getLoadData %.2f\n",
                peak / pixels, held / pixels);
    Planes out(std::size_t(4096) * 4096);  // stands for the caller's Java arrays
    {
        const vantrel::RGBAImage samples = vantrel::takeLoadData(vantrel::kMaxPixels);
        vantrel::unpackRGBA(samples, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(),
                            out.a.data());
    }
    std::printf("  getLoadData: converts into the caller's 16 bytes per pixel of float arrays,"
                " no copy of its own; after it the thread keeps %.2f for its next load\n",
                (procStatusBytes("VmRSS:") - base) / pixels - 16.0);

    // Minor page faults of one load and getLoadData at steady state: the same
    // file loaded again and again on one thread.
    long long faults[2] = {0, 0};
    for (int i = 0; i < 6; ++i) {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        vantrel::loadPNGFile(path.c_str());
        {
            const vantrel::RGBAImage samples = vantrel::takeLoadData(vantrel::kMaxPixels);
            vantrel::unpackRGBA(samples, 0, out.r.size(), out.r.data(), out.g.data(), out.b.data(),
                                out.a.data());
        }
        getrusage(RUSAGE_THREAD, &after);
        faults[i == 0 ? 0 : 1] += after.ru_minflt - before.ru_minflt;
    }
    std::printf("  minor page faults per load, photo/4096: %lld after the first load (first: %lld)\n",
                faults[1] / 5, faults[0]);

    resetPeak();
    base = procStatusBytes("VmRSS:");
    {
        vantrel::test::FloatImage d;
        vantrel::test::decodePNGFile(path.c_str(), d);
        const long long heldPlanes = procStatusBytes("VmRSS:") - base;
        const long long peakPlanes = procStatusBytes("VmHWM:") - base;
        std::printf("  the alternative, float planes held: peak %.2f, held %.2f\n", peakPlanes / pixels,
                    heldPlanes / pixels);
    }
}

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench_codec IMAGE_DIR [benchmark flags]\n");
        return 2;
    }
    imageDir = argv[1];
    std::filesystem::create_directories(imageDir);
    if (argc > 2 && std::strcmp(argv[2], "--memory") == 0) {
        reportMemory();
        return 0;
    }
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
