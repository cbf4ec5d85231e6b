#include "bench_images.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace vantrel::bench {

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Photo: return "photo";
        case Kind::Flat: return "flat";
        case Kind::Photo16: return "photo16";
    }
    return "?";
}

std::vector<std::uint8_t> makeRGBA(Kind kind, int size) {
    const int bytesPerSample = kind == Kind::Photo16 ? 2 : 1;
    std::vector<std::uint8_t> out(std::size_t(size) * size * 4 * bytesPerSample);
    std::mt19937 random(12345);
    std::normal_distribution<float> noise(0.0f, 4.6f);
    const float scale = 4096.0f / size;  // same look at every size
    std::size_t at = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = x * scale, fy = y * scale;
            float v[4];
            if (kind == Kind::Flat) {
                const int cell = (x * 7 / size) * 5 + (y * 5 / size);
                v[0] = float((cell * 53) % 256);
                v[1] = float((cell * 97 + 40) % 256);
                v[2] = float((cell * 31 + 200) % 256);
                v[3] = (cell % 3 == 0) ? 128.0f : 255.0f;
            } else {
                v[0] = 128 + 90 * std::sin(fx / 700 + fy / 1100) + 30 * std::sin(fy / 130);
                v[1] = 128 + 80 * std::sin(fx / 500 - fy / 900 + 1) + 25 * std::cos(fx / 170);
                v[2] = 128 + 100 * std::cos(fx / 900 + fy / 600);
                v[3] = 255 - 60 * (0.5f + 0.5f * std::sin(fx / 1500));
                for (float& c : v) c += noise(random);
            }
            for (float c : v) {
                const float clamped = std::fmin(std::fmax(c, 0.0f), 255.0f);
                if (bytesPerSample == 1) {
                    out[at++] = std::uint8_t(clamped);
                } else {
                    const auto wide = std::uint16_t(clamped * 257.0f + float(random() % 200));
                    out[at++] = std::uint8_t(wide >> 8);
                    out[at++] = std::uint8_t(wide);
                }
            }
        }
    }
    return out;
}

namespace {

// The setjmp frame holds only plain data.
bool writeRows(std::FILE* f, png_structp png, png_infop info, int size, int depth, png_bytepp rows) {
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

std::string writeImage(const std::string& dir, Kind kind, int size) {
    const std::string path = dir + "/" + kindName(kind) + "-" + std::to_string(size) + ".png";
    const std::vector<std::uint8_t> rgba = makeRGBA(kind, size);
    const int depth = kind == Kind::Photo16 ? 16 : 8;
    const std::size_t rowBytes = std::size_t(size) * 4 * (depth / 8);
    std::vector<png_bytep> rows(size);
    for (int y = 0; y < size; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + y * rowBytes);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = writeRows(f, png, info, size, depth, rows.data());
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    if (!ok) throw std::runtime_error("libpng failed on " + path);
    return path;
}

}  // namespace vantrel::bench
