// The save in bands on 1 to 8 threads against libpng's own writer, side by
// side in one run: each round times every contender once, in an order that
// rotates from round to round, and each table row is the median of the
// rounds with the fastest and slowest beside it. Both save from four float
// planes to PNG bytes in memory (no file, no sync). "libpng's writer" packs
// an 8-bit image and encodes it with libpng (vantrel's own libpng 1.6 on
// zlib-ng, as built), the path every save took before the band encoder.
// "bands, 1 thread" is what every save without an executor runs now: the
// band encoder on one band, with libpng's bytes (its filter choice and
// packing against libpng's). With N threads (the caller and N - 1 others,
// taking the next band whenever one is free, as PNG.write with an Executor
// does) there are as many bands as BandEncoder::bandCount chooses, and for
// comparison one band per thread where it chooses more. Speedups are
// against the fastest one-thread contender.
// The images: photo-like and flat ones made on the spot, and every
// real-*.png in IMAGES_DIR (bench/real_photos.sh makes them from photographs
// in a Debian package), each named as its file.
//
// On a shared machine the wall time of N threads depends on what else runs,
// so each row also gives the CPU path: the CPU time of the busiest thread
// (all the bands it took) plus that of the join (libpng's writer: its thread's
// CPU time), which is what the save takes when each thread has a core of its own, whatever the
// load; the speedup beside it compares CPU paths.
// With a folder, it also writes the images there as PNG files (when not there
// yet) for the Java benchmark, ParallelSaveBench.
//
// Then saves with options, against libpng's writer under the same options
// (packPlanes and encodeSampleRows, as a save with options runs): a 16-bit
// RGB save of the 16-bit photo at the default level, and level-1 saves
// (the Average filter and zlib's run strategy) of the photo and the flat
// image, on one band and on 8 threads. The band encoder packs each strip
// with packSamplePixels as its band reads it. --options runs these alone.
//   bench_parallel_save [--options] [ROUNDS [IMAGES_DIR]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "band_encoder.h"
#include "bench_images.h"
#include "png_codec.h"
#include "png_options.h"

using namespace vantrel;

namespace {

double threadSeconds();

struct Planes {
    int width, height;
    std::vector<float> r, g, b, a;
};

// The image's samples as floats: bytes over 255, or 16-bit samples over
// 65535 for the 16-bit photo.
Planes planesOf(bench::Kind kind, int size) {
    const std::vector<std::uint8_t> rgba = bench::makeRGBA(kind, size);
    Planes p{size, size, {}, {}, {}, {}};
    const std::size_t n = static_cast<std::size_t>(size) * size;
    for (auto* plane : {&p.r, &p.g, &p.b, &p.a}) plane->resize(n);
    const bool wide = kind == bench::Kind::Photo16;
    auto sample = [&](std::size_t k) {
        return wide ? static_cast<float>((rgba[2 * k] << 8) | rgba[2 * k + 1]) / 65535.0f : rgba[k] / 255.0f;
    };
    for (std::size_t i = 0; i < n; ++i) {
        p.r[i] = sample(4 * i);
        p.g[i] = sample(4 * i + 1);
        p.b[i] = sample(4 * i + 2);
        p.a[i] = sample(4 * i + 3);
    }
    return p;
}

// A PNG file's samples as floats, as vantrel's decode into planes gives them.
Planes planesOfFile(const std::string& path) {
    RGBAImage image;
    if (!decodeFile(path.c_str(), image, LibpngMessages::Capture)) std::abort();
    Planes p{static_cast<int>(image.width), static_cast<int>(image.height), {}, {}, {}, {}};
    const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    for (auto* plane : {&p.r, &p.g, &p.b, &p.a}) plane->resize(n);
    unpackRGBA(image, 0, n, p.r.data(), p.g.data(), p.b.data(), p.a.data());
    return p;
}

// Rows of the planes packed for `options` by packSamplePixels, a strip at a
// time straight into the band's buffer.
class OptionPlaneRows final : public RowSource {
public:
    OptionPlaneRows(const Planes& p, const WriteOptions& options) : p_(p), options_(options) {
        if (!allocateSampleRows(p.width, 1, options, view_)) std::abort();
    }
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        const auto width = static_cast<std::size_t>(p_.width);
        for (std::size_t y = first; y < first + count; ++y, out += view_.rowBytes) {
            view_.rows[0] = out;
            const std::size_t at = y * width;
            if (packSamplePixels(view_, options_, 0, 0, width, p_.r.data() + at, p_.g.data() + at,
                                 p_.b.data() + at, p_.a.data() + at)
                    .found)
                return false;
        }
        return true;
    }

private:
    const Planes& p_;
    const WriteOptions& options_;
    SampleRows view_;  // one row, pointed at the band's buffer row by row
};

// libpng's writer under options, as a save with options runs it.
std::size_t libpngOptionSave(const Planes& p, const WriteOptions& options, double& cpuPath) {
    const double start = threadSeconds();
    SampleRows rows;
    if (!packPlanes(p.width, p.height, p.r.data(), p.g.data(), p.b.data(), p.a.data(), options, rows)) std::abort();
    ByteBuffer out;
    if (!encodeSampleRows(rows, options, out, LibpngMessages::Capture)) std::abort();
    cpuPath = threadSeconds() - start;
    return out.size();
}

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t libpngSave(const Planes& p, double& cpuPath) {
    const double start = threadSeconds();
    RGBAImage image = allocateRGBA(p.width, p.height);
    packRows(image, 0, static_cast<std::size_t>(p.height), p.r.data(), p.g.data(), p.b.data(), p.a.data());
    ByteBuffer out;
    if (!encodeRGBA(image, out, LibpngMessages::Capture)) std::abort();
    cpuPath = threadSeconds() - start;
    return out.size();
}

// With options, the rows are packed by OptionPlaneRows; without, by
// PlaneRows (8-bit RGBA).
std::size_t bandSave(const Planes& p, int threads, std::size_t bands, double& cpuPath,
                     const WriteOptions* options = nullptr) {
    BandEncoder encoder;
    if (!encoder.start(p.width, p.height, bands, options != nullptr ? *options : WriteOptions())) std::abort();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<double> threadCpu(static_cast<std::size_t>(threads));
    auto work = [&](int thread) {
        PlaneRows plain(static_cast<std::size_t>(p.width), p.r.data(), p.g.data(), p.b.data(), p.a.data());
        std::unique_ptr<OptionPlaneRows> packed;
        if (options != nullptr) packed.reset(new OptionPlaneRows(p, *options));
        RowSource& rows = packed ? static_cast<RowSource&>(*packed) : plain;
        const double start = threadSeconds();
        for (std::size_t band; (band = next++) < bands;)
            if (!encoder.encodeBand(band, rows)) failed = true;
        threadCpu[static_cast<std::size_t>(thread)] = threadSeconds() - start;
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(work, t);
    work(0);
    for (std::thread& t : others) t.join();
    const double start = threadSeconds();
    ByteBuffer out;
    if (failed || !encoder.assemble(out)) std::abort();
    cpuPath = *std::max_element(threadCpu.begin(), threadCpu.end()) + threadSeconds() - start;
    return out.size();
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Contender {
    std::string name;
    int threads;  // 0: the single-threaded libpng save
    std::size_t bands;
    std::vector<double> seconds, cpuPaths;
    std::size_t bytes = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs every contender once a round, in an order that rotates from round to
// round, and prints the table of medians against the first contender.
void runTable(const std::string& title, std::vector<Contender>& contenders, int rounds, const Planes& planes,
              const WriteOptions* options) {
    const std::string before = load();
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            Contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
            const auto start = std::chrono::steady_clock::now();
            double cpuPath = 0;
            if (c.threads == 0)
                c.bytes = options != nullptr ? libpngOptionSave(planes, *options, cpuPath) : libpngSave(planes, cpuPath);
            else
                c.bytes = bandSave(planes, c.threads, c.bands, cpuPath, options);
            c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            c.cpuPaths.push_back(cpuPath);
        }
    std::printf("\n%s (load before %s, after %s)\n", title.c_str(), before.c_str(), load().c_str());
    // The fastest one-thread contender is the base.
    std::size_t fastest = 0;
    for (std::size_t k = 1; k < contenders.size(); ++k)
        if (contenders[k].threads <= 1 && median(contenders[k].seconds) < median(contenders[fastest].seconds))
            fastest = k;
    const double base = median(contenders[fastest].seconds), baseCpu = median(contenders[fastest].cpuPaths);
    std::printf("  speedups against %s; sizes against %s\n", contenders[fastest].name.c_str(),
                contenders[0].name.c_str());
    std::printf("  %-19s %6s %10s %10s %10s %8s %12s %8s %12s %9s\n", "contender", "bands", "median ms",
                "min ms", "max ms", "speedup", "CPU path ms", "speedup", "bytes", "size");
    for (const Contender& c : contenders) {
        const double m = median(c.seconds);
        const double cpu = median(c.cpuPaths);
        std::printf("  %-19s %6zu %10.1f %10.1f %10.1f %7.2fx %12.1f %7.2fx %12zu %+8.4f%%\n", c.name.c_str(),
                    c.threads == 0 ? std::size_t{1} : c.bands, m * 1e3,
                    *std::min_element(c.seconds.begin(), c.seconds.end()) * 1e3,
                    *std::max_element(c.seconds.begin(), c.seconds.end()) * 1e3, base / m, cpu * 1e3,
                    baseCpu / cpu, c.bytes,
                    100.0 * (static_cast<double>(c.bytes) / static_cast<double>(contenders[0].bytes) - 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool optionsOnly = argc > 1 && std::string(argv[1]) == "--options";
    if (optionsOnly) {
        --argc;
        ++argv;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::printf("machine: %u hardware threads; %d rounds per image, the order rotating\n",
                std::thread::hardware_concurrency(), rounds);
    // The synthetic images, then every real-*.png of the folder (the real
    // photos bench/real_photos.sh makes), each under its file's name.
    struct Image {
        std::string name;
        bench::Kind kind;
        int size;  // 0: read from `name` in the folder
    };
    std::vector<Image> images;
    for (const Image& im : {Image{"", bench::Kind::Photo, 4096}, Image{"", bench::Kind::Flat, 4096},
                            Image{"", bench::Kind::Photo, 1024}, Image{"", bench::Kind::Flat, 1024}})
        images.push_back({std::string(bench::kindName(im.kind)) + "-" + std::to_string(im.size), im.kind, im.size});
    if (argc > 2) {
        std::vector<std::string> real;
        for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("real-", 0) == 0 && entry.path().extension() == ".png") real.push_back(file);
        }
        std::sort(real.begin(), real.end());
        for (const std::string& file : real) images.push_back({file.substr(0, file.size() - 4), bench::Kind::Photo, 0});
    }
    for (const Image& im : images) {
        if (optionsOnly) break;
        if (argc > 2 && im.size > 0 && !std::filesystem::exists(std::string(argv[2]) + "/" + im.name + ".png"))
            bench::writeImage(argv[2], im.kind, im.size);
        const Planes planes = im.size > 0 ? planesOf(im.kind, im.size)
                                          : planesOfFile(std::string(argv[2]) + "/" + im.name + ".png");
        std::vector<Contender> contenders = {{"libpng's writer", 0, 0, {}, {}}, {"bands, 1 thread", 1, 1, {}, {}}};
        for (int t : {2, 4, 8}) {
            const std::size_t chosen = BandEncoder::bandCount(planes.width, planes.height, t);
            contenders.push_back({std::to_string(t) + " threads", t, chosen, {}, {}});
            // One band per thread, as the bands were chosen before, for comparison.
            if (chosen > static_cast<std::size_t>(t))
                contenders.push_back({std::to_string(t) + " threads, 1/thread", t, static_cast<std::size_t>(t), {}, {}});
        }
        runTable(im.name + " (" + std::to_string(planes.width) + "x" + std::to_string(planes.height) + ")", contenders,
                 rounds, planes, nullptr);
    }

    struct OptionSave {
        const char* what;
        bench::Kind kind;
        int size;
        WriteOptions options;
    };
    WriteOptions rgb16;
    rgb16.bitDepth = 16;
    rgb16.layout = Layout::RGB;
    rgb16.dropAlpha = true;
    WriteOptions level1;
    level1.level = 1;
    for (const OptionSave& save : {OptionSave{"16-bit RGB", bench::Kind::Photo16, 4096, rgb16},
                                   OptionSave{"level 1", bench::Kind::Photo, 4096, level1},
                                   OptionSave{"level 1", bench::Kind::Flat, 4096, level1}}) {
        const Planes planes = planesOf(save.kind, save.size);
        std::vector<Contender> contenders = {{"libpng's writer", 0, 0, {}, {}}, {"bands, 1 thread", 1, 1, {}, {}}};
        for (int t : {4, 8})
            contenders.push_back({"bands, " + std::to_string(t) + " threads", t,
                                  BandEncoder::bandCount(save.size, save.size, t, save.options), {}, {}});
        runTable(std::string(bench::kindName(save.kind)) + " " + std::to_string(save.size) + "x" +
                     std::to_string(save.size) + ", " + save.what,
                 contenders, rounds, planes, &save.options);
    }
}
