// Figures of the loads and saves with options, on the photo-like images of
// bench_images.h made on the spot, through the codec (no JVM):
//   - a 16-bit load at full precision against the default load of the same
//     16-bit file (decode and conversion into float planes, from memory);
//   - the size of an RGB save of an opaque image against its RGBA save;
//   - the time and size of a save at each level against libpng's default.
// Each time is the median of RUNS rounds, in which every contender of a
// comparison runs once, in an order that rotates from round to round.
//   options_bench [SIZE [RUNS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_images.h"
#include "png_options.h"

using vantrel::ByteBuffer;
using vantrel::LibpngMessages;
using vantrel::bench::Kind;

namespace {

// Runs every contender once a round, in an order that rotates from round to
// round, `rounds` rounds; gives each one's median time, so that a machine
// whose speed drifts moves every contender alike.
std::vector<double> medianSeconds(int rounds, const std::vector<std::function<void()>>& contenders) {
    std::vector<std::vector<double>> times(contenders.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(round)) % contenders.size();
            const auto start = std::chrono::steady_clock::now();
            contenders[c]();
            times[c].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2);
    }
    return medians;
}

struct Planes {
    std::size_t n;
    std::vector<float> p[4];
    explicit Planes(std::size_t pixels) : n(pixels) {
        for (auto& plane : p) plane.resize(pixels);
    }
};

// The planes of an image of makeRGBA: bytes / 255, or 16-bit samples / 65535.
Planes planesOf(Kind kind, int size, bool opaque) {
    const std::vector<std::uint8_t> rgba = vantrel::bench::makeRGBA(kind, size);
    Planes planes(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < planes.n; ++i)
        for (int c = 0; c < 4; ++c)
            planes.p[c][i] = kind == Kind::Photo16
                                 ? static_cast<float>((rgba[8 * i + 2 * c] << 8) | rgba[8 * i + 2 * c + 1]) / 65535.0f
                                 : static_cast<float>(rgba[4 * i + c]) / 255.0f;
    if (opaque) std::fill(planes.p[3].begin(), planes.p[3].end(), 1.0f);
    return planes;
}

// A save with options, packing included, as the bridge does it.
std::size_t save(int size, const Planes& planes, const vantrel::WriteOptions& options) {
    vantrel::SampleRows rows;
    ByteBuffer out;
    vantrel::Status status = vantrel::packPlanes(size, size, planes.p[0].data(), planes.p[1].data(),
                                                 planes.p[2].data(), planes.p[3].data(), options, rows);
    if (status) status = vantrel::encodeSampleRows(rows, options, out, LibpngMessages::Capture);
    if (!status) {
        std::fprintf(stderr, "save failed: %s\n", status.message.c_str());
        std::exit(1);
    }
    return out.size();
}

// The default save: the 8-bit pack and encodeRGBA.
std::size_t defaultSave(int size, const Planes& planes) {
    vantrel::RGBAImage image = vantrel::allocateRGBA(size, size);
    vantrel::packRows(image, 0, static_cast<std::size_t>(size), planes.p[0].data(), planes.p[1].data(),
                      planes.p[2].data(), planes.p[3].data());
    ByteBuffer out;
    if (!vantrel::encodeRGBA(image, out, LibpngMessages::Capture)) std::exit(1);
    return out.size();
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 2048;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("photo-like images of %d x %d, medians of %d rotating rounds\n\n", size, size, runs);

    // 1. The 16-bit load.
    {
        const Planes photo16 = planesOf(Kind::Photo16, size, false);
        vantrel::WriteOptions sixteen;
        sixteen.bitDepth = 16;
        vantrel::SampleRows rows;
        ByteBuffer file;
        if (!vantrel::packPlanes(size, size, photo16.p[0].data(), photo16.p[1].data(), photo16.p[2].data(),
                                 photo16.p[3].data(), sixteen, rows) ||
            !vantrel::encodeSampleRows(rows, sixteen, file, LibpngMessages::Capture))
            return 1;
        Planes out(photo16.n);
        vantrel::ReadOptions full;
        full.fullPrecision = true;
        const std::vector<double> t = medianSeconds(runs, {[&] {
            vantrel::MemorySource source(file.data(), file.size());
            vantrel::RGBAImage image;
            if (!vantrel::decodeRGBA(source, image, LibpngMessages::Capture)) std::exit(1);
            vantrel::unpackRGBA(image, 0, out.n, out.p[0].data(), out.p[1].data(), out.p[2].data(), out.p[3].data());
        }, [&] {
            // As the loads decode at full precision: 8 bytes a pixel, in an RGBA image twice as wide.
            vantrel::MemorySource source(file.data(), file.size());
            vantrel::RowDecoder decoder(LibpngMessages::Capture, full);
            if (!decoder.open(source)) std::exit(1);
            vantrel::RGBAImage image = vantrel::allocateRGBA(decoder.width() * 2, decoder.height());
            if (!image || !decoder.readImage(source, image)) std::exit(1);
            const auto w = static_cast<std::size_t>(decoder.width());
            for (std::size_t y = 0; y < static_cast<std::size_t>(decoder.height()); ++y)
                vantrel::unpackPixels16(image.row(y), w, out.p[0].data() + y * w, out.p[1].data() + y * w,
                                        out.p[2].data() + y * w, out.p[3].data() + y * w);
        }});
        const double today = t[0], precise = t[1];
        std::printf("16-bit load (%zu-byte file): default %.1f ms, full precision %.1f ms: %.2fx (goal <= 1.10x)\n",
                    file.size(), today * 1e3, precise * 1e3, precise / today);
    }

    // 2. RGB against RGBA for an opaque image, at both depths.
    const Planes photo = planesOf(Kind::Photo, size, true);
    for (int depth : {8, 16}) {
        vantrel::WriteOptions rgba, rgb;
        rgba.bitDepth = rgb.bitDepth = depth;
        rgb.layout = vantrel::Layout::RGB;
        const std::size_t a = save(size, photo, rgba), b = save(size, photo, rgb);
        std::printf("opaque %2d-bit save: RGBA %zu bytes, RGB %zu bytes: %.1f %% smaller (goal >= 20 %%)\n", depth,
                    a, b, 100.0 * (1.0 - static_cast<double>(b) / static_cast<double>(a)));
    }

    {
        const Planes flatOpaque = planesOf(Kind::Flat, size, true);
        vantrel::WriteOptions rgb;
        rgb.layout = vantrel::Layout::RGB;
        const std::size_t a = save(size, flatOpaque, vantrel::WriteOptions()), b = save(size, flatOpaque, rgb);
        std::printf("opaque flat graphics: RGBA %zu bytes, RGB %zu bytes: %.1f %% smaller\n", a, b,
                    100.0 * (1.0 - static_cast<double>(b) / static_cast<double>(a)));
    }

    // 3. The levels against the default save, on the photo-like image with alpha.
    const Planes withAlpha = planesOf(Kind::Photo, size, false);
    std::size_t defaultSize = 0;
    std::size_t bytes[10] = {};
    std::vector<std::function<void()>> saves = {[&] { defaultSize = defaultSave(size, withAlpha); }};
    for (int level = 0; level <= 9; ++level)
        saves.push_back([&, level] {
            vantrel::WriteOptions options;
            options.level = level;
            bytes[level] = save(size, withAlpha, options);
        });
    const std::vector<double> times = medianSeconds(runs, saves);
    const double defaultTime = times[0];
    std::printf("\ndefault save: %.1f ms, %zu bytes\n", defaultTime * 1e3, defaultSize);
    for (int level = 0; level <= 9; ++level) {
        const double t = times[static_cast<std::size_t>(level) + 1];
        std::printf("level %d: %7.1f ms, %.2fx faster than the default, %zu bytes (%+.1f %% size)%s\n", level,
                    t * 1e3, defaultTime / t, bytes[level],
                    100.0 * (static_cast<double>(bytes[level]) / static_cast<double>(defaultSize) - 1.0),
                    level == 1 ? "  <- fastest level (goal >= 3x)" : "");
    }

    // 4. The fastest level's size cost on flat graphics, where matches matter most.
    const Planes flat = planesOf(Kind::Flat, size, false);
    vantrel::WriteOptions fastest;
    fastest.level = 1;
    std::size_t flatDefault = 0, flatFastest = 0;
    const std::vector<double> flatTimes = medianSeconds(
        runs, {[&] { flatDefault = defaultSave(size, flat); }, [&] { flatFastest = save(size, flat, fastest); }});
    const double flatDefaultTime = flatTimes[0], flatFastestTime = flatTimes[1];
    std::printf("\nflat graphics: default %.1f ms, %zu bytes; fastest level %.1f ms (%.2fx faster), %zu bytes\n",
                flatDefaultTime * 1e3, flatDefault, flatFastestTime * 1e3, flatDefaultTime / flatFastestTime,
                flatFastest);
    return 0;
}
