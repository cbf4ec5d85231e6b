/*
 * Synthesises repeatable RGBA test pictures from formulas and seeded noise, and saves them as PNG
 * through the libpng baseline. makeRGBA fills the samples in memory, which callers can use
 * directly; writeImage passes them on to libpngEncode with a matching bit depth and throws if that
 * fails. No state is kept between calls.
 */
#include "bench_images.h"

#include "libpng_baseline.h"

#include <cmath>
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
    // The fixed seed restarts on each call, so repeated calls for one kind and size give identical
    // samples.
    std::mt19937 random(12345);
    std::normal_distribution<float> noise(0.0f, 4.6f);
    const float scale = 4096.0f / size;  // same look at every size
    std::size_t at = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float fx = x * scale, fy = y * scale;
            float v[4];
            if (kind == Kind::Flat) {
                // Integer division splits the image into 7 columns by 5 rows, so cell runs from 0
                // to 34. At size 64, pixel (63, 63) gives 6 * 5 + 4 = 34, hence red 1802 % 256 =
                // 10 and alpha 255.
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
                // Noise can push a sample outside 0 to 255, where converting the float to a byte
                // would be undefined.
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

std::string writeImage(const std::string& dir, Kind kind, int size) {
    // bench_codec and bench_parallel_save build this same name to test whether the image exists,
    // so all three must change together.
    const std::string path = dir + "/" + kindName(kind) + "-" + std::to_string(size) + ".png";
    const std::vector<std::uint8_t> rgba = makeRGBA(kind, size);
    if (!libpngEncode(path.c_str(), rgba.data(), size, kind == Kind::Photo16 ? 16 : 8))
        throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace vantrel::bench
