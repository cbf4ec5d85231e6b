// The contenders of bench_codec (see contenders.h), built against the
// system's shared libraries only: libpng16, zlib, libspng, libstb and
// libdeflate from Debian's packages.
#include "contenders.h"

#include <dlfcn.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "libpng_baseline.h"

extern "C" {
// From Debian's libstb (stb/stb_image.h and stb/stb_image_write.h declare them).
unsigned char* stbi_load(const char* filename, int* x, int* y, int* comp, int req_comp);
void stbi_image_free(void* data);
int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride);
}

namespace {

volatile std::uint8_t sink;  // keeps each decoded image observable

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool closeSynced(std::FILE* f, bool sync) {
    bool ok = !sync || (std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0);
    return std::fclose(f) == 0 && ok;
}

// ---- the system's libpng, through the baseline the Java bench uses too

bool libpngDecode(const char* path) { return vantrel::bench::libpngDecode(path); }

bool libpngEncode(const char* path, const std::uint8_t* rgba, int size, bool sync) {
    return vantrel::bench::libpngEncode(path, rgba, size, 8, sync);
}

// ---- libspng: its file reader, decoded to RGBA8 with tRNS applied

struct SpngFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

bool spngDecode(const char* path) {
    File f(std::fopen(path, "rb"));
    Spng ctx(spng_ctx_new(0));
    if (!f || !ctx || spng_set_png_file(ctx.get(), f.get()) != 0) return false;
    std::size_t bytes = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0) return false;
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[bytes]);
    if (!out || spng_decode_image(ctx.get(), out.get(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return false;
    sink = out[bytes / 2];
    return true;
}

bool spngEncode(const char* path, const std::uint8_t* rgba, int size, bool sync) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    Spng ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(size);
    ihdr.height = static_cast<std::uint32_t>(size);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const std::size_t bytes = std::size_t(size) * size * 4;
    bool ok = ctx && spng_set_png_file(ctx.get(), f) == 0 && spng_set_ihdr(ctx.get(), &ihdr) == 0 &&
              spng_encode_image(ctx.get(), rgba, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    ctx.reset();  // writes what it holds before the file closes
    return closeSynced(f, sync) && ok;
}

// ---- stb_image and stb_image_write, Debian's libstb

bool stbDecode(const char* path) {
    int w = 0, h = 0, channels = 0;
    unsigned char* out = stbi_load(path, &w, &h, &channels, 4);
    if (out == nullptr) return false;
    sink = out[std::size_t(w) * h * 2];
    stbi_image_free(out);
    return true;
}

bool stbEncode(const char* path, const std::uint8_t* rgba, int size, bool sync) {
    if (stbi_write_png(path, size, size, 4, rgba, size * 4) == 0) return false;
    if (!sync) return true;
    File f(std::fopen(path, "rb"));
    return f && ::fsync(::fileno(f.get())) == 0;
}

// ---- the floor: the file read, its IDAT chunks joined, libdeflate's inflate
// of them, and each row copied out without its filter byte. No CRC check, no
// unfiltering and no conversion: what no complete decoder can go below.

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool inflateCopy(const char* path) {
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    std::vector<std::uint8_t> file;
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;)
        file.insert(file.end(), chunk, chunk + n);
    if (file.size() < 33 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return false;
    const std::uint32_t width = be32(&file[16]), height = be32(&file[20]);
    const unsigned depth = file[24], colorType = file[25], interlace = file[28];
    if (colorType != 6 || (depth != 8 && depth != 16) || interlace != 0) return false;  // RGBA only
    const std::size_t rowBytes = std::size_t(width) * 4 * (depth / 8);
    std::vector<std::uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12) return false;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), &file[at + 8], &file[at + 8] + length);
        at += 12 + std::size_t(length);
    }
    std::unique_ptr<std::uint8_t[]> filtered(new (std::nothrow) std::uint8_t[(rowBytes + 1) * height]);
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[rowBytes * height]);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const bool ok = filtered && rows && d != nullptr &&
                    libdeflate_zlib_decompress(d, idat.data(), idat.size(), filtered.get(),
                                               (rowBytes + 1) * height, &got) == LIBDEFLATE_SUCCESS &&
                    got == (rowBytes + 1) * height;
    libdeflate_free_decompressor(d);
    if (!ok) return false;
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(&rows[y * rowBytes], &filtered[y * (rowBytes + 1) + 1], rowBytes);
    sink = rows[rowBytes * height / 2];
    return true;
}

const char* fileOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
}

#define VANTREL_STRINGIFY_(x) #x
#define VANTREL_STRINGIFY(x) VANTREL_STRINGIFY_(x)
constexpr const char* kLibpng = "libpng " PNG_LIBPNG_VER_STRING " (system)";
constexpr const char* kSpng = "libspng " VANTREL_STRINGIFY(SPNG_VERSION_MAJOR) "." VANTREL_STRINGIFY(
    SPNG_VERSION_MINOR) "." VANTREL_STRINGIFY(SPNG_VERSION_PATCH);

const BenchContender kContenders[] = {
    {kLibpng, kLibpng, libpngDecode, libpngEncode},
    {kSpng, kSpng, spngDecode, spngEncode},
    {"stb_image", "stb_image_write", stbDecode, stbEncode},
    {"libdeflate " LIBDEFLATE_VERSION_STRING " inflate + memcpy", nullptr, inflateCopy, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const BenchContenders* vantrel_bench_contenders() {
    static const BenchContenders all = {
        fileOf(reinterpret_cast<const void*>(&png_read_info)),
        fileOf(reinterpret_cast<const void*>(&inflate)),
        png_get_libpng_ver(nullptr),
        kContenders,
        static_cast<int>(sizeof kContenders / sizeof kContenders[0]),
    };
    return &all;
}
