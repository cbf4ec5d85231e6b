/*
 * Backs the codec tests from three sides: scratch files on disk, round trips through the codec,
 * and PNG bytes built or taken apart by hand. Saving packs float planes into an image that the
 * codec writes, while decoding runs either through the codec into planes or through libpng's
 * simplified reader, so one can check the other. Hand-made files are joined from a signature and
 * chunks, whose lengths and checksums are filled in here. The helpers share no state beyond the
 * files they are given.
 */
#include "test_support.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "libpng_owners.h"
#include "png_codec.h"

namespace vantrel::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("vantrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives empty bytes, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Status savePlanes(const std::string& path, int width, int height, const float* red,
                  const float* green, const float* blue, const float* alpha) {
    RGBAImage image = allocateRGBA(width, height);
    if (!image) return Status::of(Failure::Invalid, "a size allocateRGBA refuses");
    packRows(image, 0, static_cast<std::size_t>(height), red, green, blue, alpha);
    return writeRGBA(path.c_str(), image, LibpngMessages::Capture);
}

bool decodePNG(std::FILE* file, FloatImage& out) {
    // Cleared first so that every early return leaves it empty; the planes are built in a local
    // image and moved over only once all four are filled.
    out = FloatImage();
    RGBAImage samples;
    if (!decodeStream(file, samples, LibpngMessages::Capture)) return false;
    const std::size_t pixels = std::size_t(samples.width) * std::size_t(samples.height);
    FloatImage image;
    image.red = allocateBuffer<float>(pixels);
    image.green = allocateBuffer<float>(pixels);
    image.blue = allocateBuffer<float>(pixels);
    image.alpha = allocateBuffer<float>(pixels);
    if (!image.red || !image.green || !image.blue || !image.alpha) return false;
    unpackRGBA(samples, 0, pixels, image.red.get(), image.green.get(), image.blue.get(),
               image.alpha.get());
    image.width = samples.width;
    image.height = samples.height;
    out = std::move(image);
    return true;
}

bool decodePNGFile(const char* path, FloatImage& out) {
    out = FloatImage();
    if (path == nullptr) return false;
    File file(std::fopen(path, "rb"));
    return decodePNG(file.get(), out);
}

Decoded decodeIndependently(const std::string& path) {
    Decoded result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
    image.format = PNG_FORMAT_RGBA;
    // The size macro reads the format, so RGBA must be set before this: 4 bytes per pixel, 140 for
    // a 7 x 5 image.
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        // Here rgba keeps its full size although ok stays false, so callers must test ok first.
        png_image_free(&image);
        return result;
    }
    result.ok = true;
    result.width = image.width;
    result.height = image.height;
    return result;
}

namespace {
std::uint32_t readBE32(const Bytes& b, std::size_t at) {
    // Each byte is widened before its shift, since 0x89 << 24 would not fit a signed int.
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void putBE32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}
}  // namespace

std::vector<std::string> chunkTypes(const Bytes& png) {
    std::vector<std::string> types;
    if (png.size() < 8 || Bytes(png.begin(), png.begin() + 8) != pngSignature()) return types;
    // Twelve bytes is the smallest chunk: length, type and CRC around no data.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = readBE32(png, at);
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // An IHDR at 8 with length 13 puts the next chunk at 33. A length running past the end
        // still has its type listed, then the loop stops.
        at += 12 + std::size_t{length};
    }
    return types;
}

Bytes pngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes out(12 + data.size());
    putBE32(out.data(), static_cast<std::uint32_t>(data.size()));
    std::copy_n(type.data(), 4, out.data() + 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    // The CRC covers type and data but not the length, hence the start at offset 4.
    const uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    putBE32(out.data() + 8 + data.size(), static_cast<std::uint32_t>(crc));
    return out;
}

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
           std::uint8_t interlace) {
    // The eight leading zeros are room for width and height. Nothing is range-checked, so invalid
    // headers can be built too.
    Bytes data = {0, 0, 0, 0, 0, 0, 0, 0, depth, colorType, 0, 0, interlace};
    putBE32(data.data(), width);
    putBE32(data.data() + 4, height);
    return chunk("IHDR", data);
}

Bytes idatPayload(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    // compress has replaced the worst-case bound in size with the real length, so this drops the
    // unused tail.
    out.resize(size);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace vantrel::test
