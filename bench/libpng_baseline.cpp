// The baseline: what a plain program does with libpng to decode a file into
// 8-bit RGBA rows (with the reader's transformations) and to encode 8-bit RGBA rows with
// libpng's defaults.
#include "libpng_baseline.h"

#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vantrel::bench {

namespace {

volatile png_byte sink;  // keeps the decoded rows observable

// The setjmp frames below hold only plain data; the callers own the rest.
bool decodeRows(png_structp png, png_infop info, std::FILE* f, KeptRows* kept, png_bytepp* rowsOut,
                png_uint_32* heightOut) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    // To 8-bit RGBA whatever the file holds, as every contender decodes:
    // palette and grey expanded to RGB, tRNS to alpha, opaque alpha added.
    const png_byte colourType = png_get_color_type(png, info);
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma) != 0) png_set_gamma(png, 1.0, gamma);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows;
    if (kept != nullptr) {
        if (kept->block.size() < rowBytes * height) kept->block.resize(rowBytes * height);
        if (kept->rows.size() < height) kept->rows.resize(height);
        rows = kept->rows.data();
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = kept->block.data() + y * rowBytes;
    } else {
        // Freshly allocated rows, one allocation each, as a plain program would.
        rows = static_cast<png_bytepp>(std::calloc(height, sizeof(png_bytep)));
        *rowsOut = rows;
        *heightOut = height;
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = static_cast<png_bytep>(std::malloc(rowBytes));
    }
    png_read_image(png, rows);
    sink = rows[height / 2][rowBytes / 2];
    return true;
}

}  // namespace

bool libpngDecode(const char* path, KeptRows* kept) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_bytepp rows = nullptr;
    png_uint_32 height = 0;
    const bool ok = decodeRows(png, info, f, kept, &rows, &height);
    // Given `kept`, rows stays null, so nothing is freed here and the kept memory survives.
    for (png_uint_32 y = 0; rows != nullptr && y < height; ++y) std::free(rows[y]);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

namespace {

bool encodeRows(png_structp png, png_infop info, std::FILE* f, int size, int depth, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, size, size, depth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool libpngEncode(const char* path, const std::uint8_t* rgba, int size, int depth, bool sync) {
    // For size 4096 this is 16,384 bytes at depth 8 and 32,768 at depth 16.
    const std::size_t rowBytes = std::size_t(size) * 4 * std::size_t(depth / 8);
    std::vector<png_bytep> rows(size);
    // The pointers lead straight into the caller's pixels, with no copy; the cast is there because
    // png_write_image takes non-const rows.
    for (int y = 0; y < size; ++y) rows[y] = const_cast<png_bytep>(rgba + std::size_t(y) * rowBytes);
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = encodeRows(png, info, f, size, depth, rows.data());
    png_destroy_write_struct(&png, &info);
    // fflush comes first because fsync covers only what stdio has passed to the kernel.
    if (sync) ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0 && ok;
    // fclose stands before ok so that the file is closed after a failed encode too, and an error
    // in its last flush counts as failure.
    return std::fclose(f) == 0 && ok;
}

}  // namespace vantrel::bench
