// The inflaters a PNG decode could run on, on the same zlib streams: the
// IDAT data of each PNG file in a folder, inflated to its filtered rows.
//   zlib-ng   vantrel's inflate now (the zlib the codec is linked with),
//             streaming into a 256 KiB buffer as the strip decoder does
//   libdeflate  the whole stream in one call into the whole output (it
//             cannot stream: the decoder's bounded memory would go)
//   ISA-L     igzip's isal_inflate, streaming into the same 256 KiB buffer
// Every inflater's output is checked against zlib-ng's (its size and an
// Adler-32). Each round runs every inflater once, in an order that rotates
// from round to round; each figure is the median of the rounds' thread CPU
// times, with the ratio to zlib-ng's in the same round.
//   inflate_bench IMAGES_DIR [ROUNDS]
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStrip = std::size_t{256} << 10;

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The file's IDAT data joined: one zlib stream.
std::vector<std::uint8_t> idatOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12) break;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), file.begin() + static_cast<long>(at + 8),
                        file.begin() + static_cast<long>(at + 8 + length));
        at += 12 + std::size_t(length);
    }
    return idat;
}

struct Result {
    std::size_t bytes = 0;
    uLong adler = 1;
    bool ok = false;
};

Result zlibNg(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& strip) {
    Result r;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return r;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = strip.data();
        z.avail_out = static_cast<uInt>(strip.size());
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = strip.size() - z.avail_out;
        r.adler = adler32(r.adler, strip.data(), static_cast<uInt>(got));
        r.bytes += got;
    }
    r.ok = status == Z_STREAM_END;
    inflateEnd(&z);
    return r;
}

Result libdeflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& whole) {
    Result r;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    r.ok = d != nullptr && libdeflate_zlib_decompress(d, in.data(), in.size(), whole.data(), whole.size(), &got) ==
                               LIBDEFLATE_SUCCESS;
    libdeflate_free_decompressor(d);
    r.bytes = got;
    // The check's sum over strips, as the streaming inflaters' (so every
    // inflater pays for it alike).
    for (std::size_t at = 0; at < got; at += kStrip)
        r.adler = adler32(r.adler, whole.data() + at, static_cast<uInt>(std::min(kStrip, got - at)));
    return r;
}

Result isal(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& strip) {
    Result r;
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_in = const_cast<std::uint8_t*>(in.data());
    state.avail_in = static_cast<std::uint32_t>(in.size());
    int status = ISAL_DECOMP_OK;
    while (status == ISAL_DECOMP_OK && state.block_state != ISAL_BLOCK_FINISH) {
        state.next_out = strip.data();
        state.avail_out = static_cast<std::uint32_t>(strip.size());
        status = isal_inflate(&state);
        const std::size_t got = strip.size() - state.avail_out;
        r.adler = adler32(r.adler, strip.data(), static_cast<uInt>(got));
        r.bytes += got;
        if (got == 0 && state.avail_in == 0) break;
    }
    r.ok = status == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH;
    return r;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_bench IMAGES_DIR [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::printf("inflaters: zlib %s (vantrel's, streaming), libdeflate %s (whole stream), ISA-L igzip 2.30 (Debian's libisal-dev)"
                " (streaming); %d rounds, the order rotating (load before %s)\n\n",
                zlibVersion(), LIBDEFLATE_VERSION_STRING, rounds,
                load().c_str());
    std::printf("| image | stream MB | inflated MB | zlib-ng ms | libdeflate / zlib-ng | ISA-L / zlib-ng |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool allSame = true;
    for (const std::string& path : files) {
        const std::vector<std::uint8_t> in = idatOf(path);
        std::vector<std::uint8_t> strip(kStrip);
        const Result reference = zlibNg(in, strip);
        if (!reference.ok) continue;
        std::vector<std::uint8_t> whole(reference.bytes);
        const std::function<Result()> inflaters[] = {[&] { return zlibNg(in, strip); },
                                                     [&] { return libdeflate(in, whole); },
                                                     [&] { return isal(in, strip); }};
        constexpr std::size_t n = std::size(inflaters);
        std::vector<double> seconds[n], ratios[n];
        for (int round = 0; round < rounds; ++round) {
            double t[n];
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t c = (k + static_cast<std::size_t>(round)) % n;
                const double start = threadSeconds();
                const Result r = inflaters[c]();
                t[c] = threadSeconds() - start;
                if (!r.ok || r.bytes != reference.bytes || r.adler != reference.adler) allSame = false;
            }
            for (std::size_t c = 0; c < n; ++c) {
                seconds[c].push_back(t[c]);
                ratios[c].push_back(t[c] / t[0]);
            }
        }
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                    std::filesystem::path(path).stem().string().c_str(), in.size() / 1e6, reference.bytes / 1e6,
                    median(seconds[0]) * 1e3, median(ratios[1]), median(ratios[2]));
        std::fflush(stdout);
    }
    std::printf("\nload after %s; every inflater's output %s zlib-ng's\n", load().c_str(),
                allSame ? "equals" : "DIFFERS FROM");
    return allSame ? 0 : 1;
}
