// Helpers shared by the codec tests (and the reader's fuzz target): scratch
// files, the codec's decode into four new float planes, the decode in strips
// through RowDecoder with every combination of the read options, an
// independent decode through libpng's simplified API, and a small PNG chunk
// builder for making damaged files on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer.h"
#include "png_codec.h"
#include "png_options.h"
#include "status.h"

namespace vantrel::test {

// Whether the tests run under qemu-user (a cross build's tests): it does not
// hold the guest to an address-space limit, counts its own memory in the
// resident set, refuses seccomp filters and emulates /proc/self itself.
constexpr bool kUnderEmulation =
#if defined(VANTREL_UNDER_EMULATION)
    true;
#else
    false;
#endif

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);

// A decoded image as four planes of width * height samples each; 0 x 0
// with no planes after a failed decode.
struct FloatImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Buffer<float> red, green, blue, alpha;

    explicit operator bool() const { return red != nullptr; }
};

// decodeStream (libpng's messages captured), then unpackRGBA into four new
// planes in `out`. Returns whether it succeeded; on failure `out` is 0 x 0
// with no planes.
bool decodePNG(std::FILE* file, FloatImage& out);

// The save sequence of the bridge: four planes of width * height samples
// packed into a new image, which writeRGBA saves (libpng's messages
// captured). Invalid when the size is one allocateRGBA refuses.
Status savePlanes(const std::string& path, int width, int height, const float* red,
                  const float* green, const float* blue, const float* alpha);

// decodePNG on the file at `path`.
bool decodePNGFile(const char* path, FloatImage& out);

// A whole image decoded through RowDecoder as the loads decode it: open
// (with the colour information when asked), then strips of `stripRows` rows
// with readRows, or every row at once with readImage when the image is
// interlaced. The rows hold width * 4 samples of sampleBits each (16-bit
// samples big-endian, 8 bytes a pixel); nothing after a failed step.
struct StripDecode {
    Status status;
    std::int32_t width = 0, height = 0;
    int sampleBits = 8;
    bool interlaced = false;
    ColourInfo colour;  // only with the colour information asked for
    RGBAImage rows;     // width * sampleBits / 8 "pixels" of 4 bytes a row

    explicit operator bool() const { return static_cast<bool>(status); }
    std::size_t rowBytes() const { return std::size_t(width) * std::size_t(sampleBits) / 2; }
};
// With `metadata`, the decode also collects the file's metadata into it
// (the chunks after the image data too).
StripDecode decodeInStrips(ByteSource& source, const ReadOptions& options, bool withColour,
                           std::size_t stripRows = 3, MetadataCollector* metadata = nullptr);
StripDecode decodeInStrips(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
                           bool withColour, std::size_t stripRows = 3, MetadataCollector* metadata = nullptr);
StripDecode decodeInStrips(const Bytes& png, const ReadOptions& options, bool withColour = false,
                           std::size_t stripRows = 3);
StripDecode decodeFileInStrips(const std::string& path, const ReadOptions& options,
                               bool withColour = false, std::size_t stripRows = 3);

// The float planes of a decode: each sample over 255, or over 65535 at 16
// bits (rounded to the nearest float).
void unpackStrips(const StripDecode& image, float* red, float* green, float* blue, float* alpha);

// The answer of every decode entry on the same bytes: decodeRGBA of the
// whole image, and decodeInStrips with every combination of full precision,
// gamma correction and colour information. They must accept and refuse
// alike, with the same failure and cause; where they accept, the default
// options give decodeRGBA's samples, the colour information changes no
// sample, the 8-bit samples are the high bytes of the full-precision ones
// without gamma correction (and with it, for a file without gAMA), and the
// colour information is the same under every option. Returns the first
// disagreement, "" when there is none; `outcome` gets decodeRGBA's status.
std::string decodesDisagree(const std::uint8_t* data, std::size_t size, Status* outcome = nullptr);
inline std::string decodesDisagree(const Bytes& png, Status* outcome = nullptr) {
    return decodesDisagree(png.data(), png.size(), outcome);
}

// An 8-bit RGBA decode by libpng's simplified reader, a path independent of
// the codec's own reader.
struct Decoded {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    Bytes rgba;
};
Decoded decodeIndependently(const std::string& path);

// The chunk types of a PNG file in order; empty when the signature is wrong.
std::vector<std::string> chunkTypes(const Bytes& png);

// PNG building blocks: the signature, one chunk with its length and CRC, and
// an IHDR payload.
Bytes pngSignature();
Bytes chunk(const std::string& type, const Bytes& data);
Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
           std::uint8_t interlace = 0);
// zlib-compressed scanlines of `height` rows of `rowBytes` bytes, filter 0.
Bytes idatPayload(const Bytes& raw);
Bytes concat(std::initializer_list<Bytes> parts);

// 64-bit FNV-1a of a byte string.
std::uint64_t fnv1a(const Bytes& bytes);

}  // namespace vantrel::test

