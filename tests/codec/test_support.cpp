/*
 * Gives codec tests scratch directories, whole-file reads and writes, several routes to decode the
 * same PNG, and builders that assemble PNG bytes piece by piece. The strip decoders all funnel
 * into the overload taking a ByteSource, which opens a RowDecoder, reads the rows, then finishes.
 * The cross-check runs that path under each combination of read options and compares outcome and
 * samples with decodeRGBA. A separate decode uses libpng's simplified API as an outside reference.
 * The decoders report failure in their result, and the builders do not validate what they are
 * given, so malformed files can be made.
 */
#include "test_support.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "libpng_owners.h"
#include "png_codec.h"
#include "png_metadata.h"

namespace vantrel::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::random_device rd;
    // The process id keeps concurrently running test processes apart, and the random number
    // separates several directories made by one process.
    path_ = fs::temp_directory_path() /
            ("vantrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing, since an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty vector, the same result as an empty file, so a test
// that must tell them apart has to check for existence itself.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The size is checked by the allocation before the path is used, so a refused size returns Invalid
// and leaves any file already at the path as it was.
Status savePlanes(const std::string& path, int width, int height, const float* red,
                  const float* green, const float* blue, const float* alpha) {
    RGBAImage image = allocateRGBA(width, height);
    if (!image) return Status::of(Failure::Invalid, "a size allocateRGBA refuses");
    packRows(image, 0, static_cast<std::size_t>(height), red, green, blue, alpha);
    return writeRGBA(path.c_str(), image, LibpngMessages::Capture);
}

// The result is built in a local image and moved into `out` as the last step. Since `out` is
// cleared first, a failed decode or a failed plane allocation leaves it 0 x 0, even if the caller
// passed in an image from an earlier decode.
bool decodePNG(std::FILE* file, FloatImage& out) {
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
    // Cleared here as well because the null path returns before decodePNG gets to do it.
    out = FloatImage();
    if (path == nullptr) return false;
    File file(std::fopen(path, "rb"));
    return decodePNG(file.get(), out);
}

// Every failure returns early with only the status set; size, colour and rows are filled in
// together after the last row has been read. `stripRows` must be at least 1, because the strip
// loop advances by it.
StripDecode decodeInStrips(ByteSource& source, const ReadOptions& options, bool withColour,
                           std::size_t stripRows, MetadataCollector* metadata) {
    StripDecode out;
    RowDecoder decoder(LibpngMessages::Capture, options);
    ColourInfo colour;
    out.status = decoder.open(source, withColour ? &colour : nullptr, metadata);
    if (!out.status) return out;
    // An RGBAImage row has 4 bytes a pixel, so 16-bit samples are stored by doubling the width: 10
    // pixels at 16 bits allocate 10 * 16 / 8 = 20 of them, or 80 bytes, which is what rowBytes()
    // returns. At 8 bits the width is unchanged.
    RGBAImage rows = allocateRGBA(decoder.width() * decoder.sampleBits() / 8, decoder.height());
    if (!rows) {
        out.status = Status::of(Failure::NoMemory, "no memory for the rows");
        return out;
    }
    const auto height = static_cast<std::size_t>(decoder.height());
    // An interlaced PNG stores its pixels in passes spread over the whole image, so its rows are
    // not complete from top to bottom and cannot be read in strips.
    if (decoder.interlaced()) {
        out.status = decoder.readImage(source, rows);
    } else {
        // A failed strip ends the loop through the status test. The last strip is cut to the rows
        // that remain: a height of 5 with strips of 3 reads 3 rows, then 2.
        for (std::size_t y = 0; out.status && y < height; y += stripRows)
            out.status = decoder.readRows(source, rows.rows() + y, std::min(stripRows, height - y));
    }
    if (!out.status) return out;
    // Comes after the last row, since this step deals with what follows the image data; out.status
    // keeps the outcome of the row reads.
    decoder.finish(source);
    out.width = decoder.width();
    out.height = decoder.height();
    out.sampleBits = decoder.sampleBits();
    out.interlaced = decoder.interlaced();
    out.colour = std::move(colour);
    out.rows = std::move(rows);
    return out;
}

StripDecode decodeInStrips(const std::uint8_t* data, std::size_t size, const ReadOptions& options,
                           bool withColour, std::size_t stripRows, MetadataCollector* metadata) {
    // Each call makes its own source over the bytes, so repeated decodes of one buffer all start
    // from its first byte.
    MemorySource source(data, size);
    return decodeInStrips(source, options, withColour, stripRows, metadata);
}

StripDecode decodeInStrips(const Bytes& png, const ReadOptions& options, bool withColour,
                           std::size_t stripRows) {
    return decodeInStrips(png.data(), png.size(), options, withColour, stripRows);
}

StripDecode decodeFileInStrips(const std::string& path, const ReadOptions& options, bool withColour,
                               std::size_t stripRows) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        StripDecode out;
        // EIO stands in when errno is 0, so a failed open is not passed on as error number 0.
        out.status = Status::fromErrno(errno != 0 ? errno : EIO);
        return out;
    }
    FileSource source(file.get());
    return decodeInStrips(source, options, withColour, stripRows);
}

// Each plane must have room for width * height floats; the samples go in row by row, top row
// first. The image must come from a successful decode, as its rows are read without a check.
void unpackStrips(const StripDecode& image, float* red, float* green, float* blue, float* alpha) {
    float* const planes[4] = {red, green, blue, alpha};
    const auto width = static_cast<std::size_t>(image.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        const std::uint8_t* row = image.rows.row(y);
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < 4; ++k) {
                // Index of the sample within the interleaved row: pixel 2, channel 1 is sample 9,
                // which is byte 9 at 8 bits and bytes 18 and 19 at 16 bits. The first byte of a
                // pair is the high one, so 0x12 0x34 becomes 0x1234 / 65535.
                const std::size_t i = x * 4 + k;
                planes[k][y * width + x] =
                    image.sampleBits == 16
                        ? static_cast<float>(row[2 * i] << 8 | row[2 * i + 1]) / 65535.0f
                        : static_cast<float>(row[i]) / 255.0f;
            }
    }
}

namespace {

// Compares only the first `rowBytes` bytes of each row. Both images must have at least that many
// bytes and `height` rows, so callers settle size and sample width first.
bool sameRows(const RGBAImage& a, const RGBAImage& b, std::size_t rowBytes, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) return false;
    return true;
}

// Whether `eight`'s samples are the high bytes of `sixteen`'s (or the same
// samples, when neither is 16-bit).
bool highBytes(const StripDecode& eight, const StripDecode& sixteen) {
    const std::size_t samples = std::size_t(eight.width) * 4;
    if (sixteen.sampleBits == 8) return sameRows(eight.rows, sixteen.rows, samples, std::size_t(eight.height));
    // 16-bit samples are big-endian, so byte 2 * i is the high half of sample i: 0xAB in `eight`
    // matches 0xABCD in `sixteen`.
    for (std::size_t y = 0; y < std::size_t(eight.height); ++y)
        for (std::size_t i = 0; i < samples; ++i)
            if (eight.rows.row(y)[i] != sixteen.rows.row(y)[2 * i]) return false;
    return true;
}

// Values are compared exactly, with no tolerance, because both sides are read from the same file
// bytes.
bool sameColour(const ColourInfo& a, const ColourInfo& b) {
    return a.colourType == b.colourType && a.bitDepth == b.bitDepth && a.hasGamma == b.hasGamma &&
           a.gamma == b.gamma && a.srgbIntent == b.srgbIntent && a.hasChromaticities == b.hasChromaticities &&
           std::equal(a.chromaticities, a.chromaticities + 8, b.chromaticities) && a.hasIcc == b.hasIcc &&
           a.iccName == b.iccName && a.icc == b.icc &&
           std::equal(a.significantBits, a.significantBits + 4, b.significantBits);
}

}  // namespace

// Runs in stages: first the outcome of each decode against decodeRGBA, then the metadata round
// trip, then the samples and colour information of the stored decodes against each other. A file
// that is refused alike by every decode counts as agreement and returns "".
std::string decodesDisagree(const std::uint8_t* data, std::size_t size, Status* outcome) {
    RGBAImage whole;
    MemorySource source(data, size);
    const Status status = decodeRGBA(source, whole, LibpngMessages::Capture);
    if (outcome != nullptr) *outcome = status;
    // [fullPrecision][gammaCorrection][colour]
    StripDecode d[2][2][2];
    for (int full = 0; full < 2; ++full)
        for (int gamma = 0; gamma < 2; ++gamma)
            for (int colour = 0; colour < 2; ++colour) {
                ReadOptions options;
                options.fullPrecision = full != 0;
                options.gammaCorrection = gamma != 0;
                StripDecode& s = d[full][gamma][colour];
                s = decodeInStrips(data, size, options, colour != 0);
                const std::string which = std::string(full ? "full precision" : "8 bits") +
                                          (gamma ? ", gamma corrected" : ", stored samples") +
                                          (colour ? ", with colour information" : "");
                // The message is compared as well as the failure kind, so two decodes refusing for
                // different causes are a disagreement.
                if (s.status.failure != status.failure || s.status.message != status.message)
                    return which + ": \"" + s.status.message + "\" where decodeRGBA gives \"" +
                           status.message + "\"";
                // A refused file has no samples to compare, but the loop goes on so that the
                // remaining combinations are checked for the same refusal.
                if (!status) continue;
                if (s.width != whole.width || s.height != whole.height) return which + ": another size";
            }
    // Collecting the metadata (every chunk, as bytes too) changes neither the
    // outcome nor the samples, and a save takes back all it collected.
    MetadataCollector collector;
    collector.unknownChunks = true;
    const StripDecode withMetadata = decodeInStrips(data, size, ReadOptions(), false, 3, &collector);
    if (withMetadata.status.failure != status.failure || withMetadata.status.message != status.message)
        return "with metadata: \"" + withMetadata.status.message + "\" where decodeRGBA gives \"" + status.message + "\"";
    if (!status) return "";
    if (!sameRows(withMetadata.rows, whole, std::size_t(whole.width) * 4, std::size_t(whole.height)))
        return "the metadata changes the samples";
    if (collector.metadata.bytes > kMaxMetadataBytes || collector.metadata.chunks.size() > kMaxMetadataChunks)
        return "the metadata is over its bound";
    ByteBuffer serialized;
    Metadata parsed;
    // What was collected is serialized and parsed back, so a load cannot produce metadata that the
    // parser would later reject.
    if (!serializeMetadata(collector.metadata, serialized)) return "no memory for the metadata";
    const Status back = parseMetadata(serialized.data(), serialized.size(), parsed);
    if (!back) return "a save refuses the metadata the load collected: " + back.message;
    const std::size_t height = std::size_t(whole.height), rowBytes = std::size_t(whole.width) * 4;
    for (int full = 0; full < 2; ++full)
        for (int gamma = 0; gamma < 2; ++gamma) {
            const StripDecode& plain = d[full][gamma][0];
            const StripDecode& coloured = d[full][gamma][1];
            // The sample width is compared first because rowBytes() depends on it; with different
            // widths the row comparison would use the wrong length for one of the two.
            if (plain.sampleBits != coloured.sampleBits ||
                !sameRows(plain.rows, coloured.rows, plain.rowBytes(), height))
                return "the colour information changes the samples";
            if (!sameColour(coloured.colour, d[0][1][1].colour))
                return "the options change the colour information";
            // 16-bit samples are expected only when full precision was asked for and the file
            // itself is 16-bit. A 4-bit file gives 8-bit samples under either setting.
            if (coloured.sampleBits != (full != 0 && coloured.colour.bitDepth == 16 ? 16 : 8))
                return std::to_string(coloured.sampleBits) + "-bit samples from a " +
                       std::to_string(coloured.colour.bitDepth) + "-bit file";
        }
    if (!sameRows(d[0][1][0].rows, whole, rowBytes, height))
        return "the strips with the default options are not decodeRGBA's samples";
    if (!highBytes(d[0][0][0], d[1][0][0]))
        return "the stored 8-bit samples are not the high bytes of the full-precision ones";
    // Read from a decode made with colour information, since the others leave their colour at its
    // defaults. A file with gAMA skips these checks, because gamma correction may then change its
    // samples.
    if (!d[0][1][1].colour.hasGamma) {
        if (!highBytes(d[0][1][0], d[1][1][0]))
            return "without gAMA, the 8-bit samples are not the high bytes of the full-precision ones";
        if (!sameRows(d[0][1][0].rows, d[0][0][0].rows, rowBytes, height) ||
            !sameRows(d[1][1][0].rows, d[1][0][0].rows, d[1][0][0].rowBytes(), height))
            return "without gAMA, gamma correction changes the samples";
    }
    return "";
}

// `ok` decides whether the result can be used: after a failed read of the pixels, `rgba` already
// has its full size while width and height are still 0.
Decoded decodeIndependently(const std::string& path) {
    Decoded result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
    // Must be set between the two libpng calls: the first fills in the width and height, and
    // PNG_IMAGE_SIZE needs those together with the format to give the buffer size.
    image.format = PNG_FORMAT_RGBA;
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return result;
    }
    result.ok = true;
    result.width = image.width;
    result.height = image.height;
    return result;
}

namespace {
// The caller makes sure that four bytes exist at `at`. Each byte is widened to unsigned before the
// shift, so a leading byte of 0x80 or more does not overflow a signed int.
std::uint32_t readBE32(const Bytes& b, std::size_t at) {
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

// Walks the chunk headers only and does not check CRCs. A last chunk whose declared length runs
// past the end is still listed, and the walk then stops, which lets tests inspect truncated files.
std::vector<std::string> chunkTypes(const Bytes& png) {
    std::vector<std::string> types;
    if (png.size() < 8 || Bytes(png.begin(), png.begin() + 8) != pngSignature()) return types;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = readBE32(png, at);
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The 12 bytes are length, type and CRC around the data: an IHDR at 8 with 13 data bytes
        // puts the next chunk at 8 + 12 + 13 = 33. Adding in size_t keeps a huge length from
        // wrapping in 32 bits where size_t is 64 bits wide, which would move the walk backwards.
        at += 12 + std::size_t{length};
    }
    return types;
}

Bytes pngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

// `type` must hold at least four characters, as exactly four are copied. Empty data gives a valid
// 12-byte chunk, such as IEND. The CRC always matches the contents, so a test wanting a bad one
// alters the returned bytes.
Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes out(12 + data.size());
    putBE32(out.data(), static_cast<std::uint32_t>(data.size()));
    std::copy_n(type.data(), 4, out.data() + 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    // The CRC covers type and data but not the length field, hence the start at offset 4.
    const uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    putBE32(out.data() + 8 + data.size(), static_cast<std::uint32_t>(crc));
    return out;
}

// Returns the complete 25-byte chunk with length, type and CRC, not just the 13 data bytes, so it
// can go straight into concat after the signature. Impossible sizes, depths or colour types are
// encoded as given.
Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
           std::uint8_t interlace) {
    Bytes data = {0, 0, 0, 0, 0, 0, 0, 0, depth, colorType, 0, 0, interlace};
    putBE32(data.data(), width);
    putBE32(data.data() + 4, height);
    return chunk("IHDR", data);
}

// `raw` must already contain the filter byte in front of each row, since none is added here. The
// result is bare compressed data that still has to be wrapped with chunk("IDAT", ...).
Bytes idatPayload(const Bytes& raw) {
    // compressBound gives the worst-case size to allocate; compress then overwrites `size` with
    // the length it used, and the resize below trims the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    out.resize(size);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The XOR comes before the multiplication, which is what makes this the 1a variant; the product
// wraps modulo 2^64 by unsigned arithmetic. Empty input returns the starting value.
std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace vantrel::test
