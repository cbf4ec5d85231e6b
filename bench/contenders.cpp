// The contenders of bench_codec (see contenders.h), built against the
// system's shared libraries only: libpng16, zlib, libspng, libstb and
// libdeflate from Debian's packages.
#include "contenders.h"

#include <dlfcn.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <sys/stat.h>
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

// The output memory that the decoders whose API lets the caller give it keep
// from one call to the next, as a program decoding many images would: a
// fresh 64 MB block per 4096 x 4096 image costs its 16,384 page faults on
// every call, which would swamp the decoding (vantrel's decode, too, reuses
// its thread's block). bench_codec calls them from one thread.
vantrel::bench::KeptRows keptRows;
std::vector<std::uint8_t> keptOutput;
std::vector<std::uint8_t> keptFile, keptIdat, keptFiltered;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool closeSynced(std::FILE* f, bool sync) {
    bool ok = !sync || (std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0);
    return std::fclose(f) == 0 && ok;
}

// ---- the system's libpng, through the baseline the Java bench uses too

bool libpngDecodeKept(const char* path) { return vantrel::bench::libpngDecode(path, &keptRows); }

bool libpngDecodeFresh(const char* path) { return vantrel::bench::libpngDecode(path); }

bool libpngEncode(const char* path, const std::uint8_t* rgba, int size, bool sync) {
    return vantrel::bench::libpngEncode(path, rgba, size, 8, sync);
}

// ---- libspng: its file reader, decoded to RGBA8 with tRNS applied, into the
// kept buffer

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
    if (keptOutput.size() < bytes) keptOutput.resize(bytes);
    if (spng_decode_image(ctx.get(), keptOutput.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return false;
    sink = keptOutput[bytes / 2];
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

// ---- stb_image and stb_image_write, Debian's libstb; stbi_load allocates its
// output on every call (its API has no other way)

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
// of them, and each row copied out without its filter byte, all in kept
// buffers. No CRC check, no unfiltering and no conversion: what no complete
// decoder can go below.

// Makes `v` hold at least n bytes, reusing what it has.
void fit(std::vector<std::uint8_t>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool inflateCopy(const char* path) {
    File f(std::fopen(path, "rb"));
    struct stat st;
    if (!f || ::fstat(::fileno(f.get()), &st) != 0) return false;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    fit(keptFile, size);
    if (std::fread(keptFile.data(), 1, size, f.get()) != size) return false;
    const std::uint8_t* file = keptFile.data();
    if (size < 33 || std::memcmp(file + 12, "IHDR", 4) != 0) return false;
    const std::uint32_t width = be32(&file[16]), height = be32(&file[20]);
    const unsigned depth = file[24], colorType = file[25], interlace = file[28];
    // RGB and RGBA of 8 or 16 bits, not interlaced: the floor of their decode.
    if ((colorType != 2 && colorType != 6) || (depth != 8 && depth != 16) || interlace != 0) return false;
    const std::size_t rowBytes = std::size_t(width) * (colorType == 6 ? 4 : 3) * (depth / 8);
    fit(keptIdat, size);
    std::size_t idat = 0;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = be32(&file[at]);
        if (length > size - at - 12) return false;
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            std::memcpy(&keptIdat[idat], &file[at + 8], length);
            idat += length;
        }
        at += 12 + std::size_t(length);
    }
    const std::size_t filteredBytes = (rowBytes + 1) * height;
    fit(keptFiltered, filteredBytes);
    fit(keptOutput, rowBytes * height);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const bool ok = d != nullptr &&
                    libdeflate_zlib_decompress(d, keptIdat.data(), idat, keptFiltered.data(), filteredBytes,
                                               &got) == LIBDEFLATE_SUCCESS &&
                    got == filteredBytes;
    libdeflate_free_decompressor(d);
    if (!ok) return false;
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(&keptOutput[y * rowBytes], &keptFiltered[y * (rowBytes + 1) + 1], rowBytes);
    sink = keptOutput[rowBytes * height / 2];
    return true;
}

const char* fileOf(const void* symbol) {
    Dl_info info{};
    return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
}

#define VANTREL_STRINGIFY_(x) #x
#define VANTREL_STRINGIFY(x) VANTREL_STRINGIFY_(x)
// Each named with the inflater and deflater it runs on: the system's zlib
// (this module is built against its header), or its own.
#define VANTREL_SYSTEM_ZLIB " + zlib " ZLIB_VERSION " (system)"
constexpr const char* kLibpng = "libpng " PNG_LIBPNG_VER_STRING VANTREL_SYSTEM_ZLIB;
constexpr const char* kLibpngKept = "libpng " PNG_LIBPNG_VER_STRING VANTREL_SYSTEM_ZLIB ", rows kept";
constexpr const char* kLibpngFresh = "libpng " PNG_LIBPNG_VER_STRING VANTREL_SYSTEM_ZLIB ", new rows per call";
constexpr const char* kSpng = "libspng " VANTREL_STRINGIFY(SPNG_VERSION_MAJOR) "." VANTREL_STRINGIFY(
    SPNG_VERSION_MINOR) "." VANTREL_STRINGIFY(SPNG_VERSION_PATCH) VANTREL_SYSTEM_ZLIB;
constexpr const char* kSpngKept = "libspng " VANTREL_STRINGIFY(SPNG_VERSION_MAJOR) "." VANTREL_STRINGIFY(
    SPNG_VERSION_MINOR) "." VANTREL_STRINGIFY(SPNG_VERSION_PATCH) VANTREL_SYSTEM_ZLIB ", buffer kept";

const BenchContender kContenders[] = {
    {kLibpngKept, kLibpng, libpngDecodeKept, libpngEncode},
    {kLibpngFresh, nullptr, libpngDecodeFresh, nullptr},
    {kSpngKept, kSpng, spngDecode, spngEncode},
    {"stb_image, own inflate (new buffer per call)", "stb_image_write, own deflate", stbDecode, stbEncode},
    {"libdeflate " LIBDEFLATE_VERSION_STRING " inflate + memcpy, buffers kept", nullptr, inflateCopy, nullptr},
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
