// Benchmark images, made on the spot: photo-like (smooth gradients with
// moderate noise, about 2.4 bytes per pixel compressed), flat graphics
// (solid rectangles), and photo-like at 16 bits per sample. Written by the
// plain-libpng baseline, so that the 16-bit file needs nothing of vantrel's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::bench {

enum class Kind { Photo, Flat, Photo16 };

const char* kindName(Kind kind);

// The interleaved RGBA samples of an image: bytes for 8 bits, big-endian
// 16-bit samples for Photo16.
std::vector<std::uint8_t> makeRGBA(Kind kind, int size);

// Writes the image as a PNG file with libpng's defaults; returns the path.
std::string writeImage(const std::string& dir, Kind kind, int size);

}  // namespace vantrel::bench
