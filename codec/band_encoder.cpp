// The band encoder: rows filtered by libpng's rule, each band deflated on
// its own, the bands joined into one zlib stream in 8 KiB IDAT chunks.
#include "band_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "png_codec.h"
#include "rgba_image.h"
#include "row_filter.h"

namespace vantrel {

namespace {

constexpr std::size_t kPixelBytes = 4;
// Deflate's window: a band is primed with this much of the data before it.
constexpr std::size_t kWindow = 32768;
// libpng's IDAT size (its compression buffer, PNG_ZBUF_SIZE).
constexpr std::size_t kIdatSize = 8192;
// Rows are packed, filtered and deflated this many bytes at a time.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;
// No band is smaller than this: below it the split costs more than it gains.
constexpr std::uint64_t kMinBandBytes = std::uint64_t{256} << 10;
constexpr std::size_t kOutBytes = std::size_t{64} << 10;
constexpr int kLevel = 6;  // libpng's default, Z_DEFAULT_COMPRESSION
constexpr int kMemLevel = 8;

std::uint64_t filteredBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::uint64_t>(height) * (kPixelBytes * static_cast<std::uint64_t>(width) + 1);
}

// Deflate's window bits as libpng sets them for this much image data: 15,
// but the smallest window that holds it for up to 16 KiB; 9 for 8, as zlib
// itself changes it.
int windowBits(std::uint64_t dataSize) {
    int bits = 15;
    if (dataSize <= 16384) {
        unsigned half = 1u << (bits - 1);
        while (dataSize + 262 <= half) {
            half >>= 1;
            --bits;
        }
    }
    return bits == 8 ? 9 : bits;
}

// The zlib header zlib writes for these window bits at level 6 (FLEVEL 2),
// with the window size then lowered, as libpng lowers it in the first IDAT,
// to the least that holds `dataSize` bytes.
void zlibHeader(int bits, std::uint64_t dataSize, std::uint8_t (&header)[2]) {
    unsigned cmf = 8u | (static_cast<unsigned>(bits - 8) << 4);
    if (dataSize <= 16384) {
        unsigned cinfo = cmf >> 4;
        unsigned half = 1u << (cinfo + 7);
        while (cinfo > 0 && dataSize <= half) {
            half >>= 1;
            --cinfo;
        }
        cmf = 8u | (cinfo << 4);
    }
    unsigned flg = 2u << 6;
    flg += 31 - ((cmf << 8) + flg) % 31;
    header[0] = static_cast<std::uint8_t>(cmf);
    header[1] = static_cast<std::uint8_t>(flg);
}

void putBigEndian(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// One raw deflate stream, ended on every path.
struct Deflater {
    z_stream z{};
    bool live = false;
    Deflater(int bits, int strategy) {
        live = deflateInit2(&z, kLevel, Z_DEFLATED, -bits, kMemLevel, strategy) == Z_OK;
    }
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses n bytes with `flush`, appending the output to `to`; false
    // when there is no memory for it.
    bool run(const std::uint8_t* in, std::size_t n, int flush, std::uint8_t* buffer, ByteBuffer& to) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
        int result;
        do {
            z.next_out = buffer;
            z.avail_out = kOutBytes;
            result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR) return false;
            if (!to.append(buffer, kOutBytes - z.avail_out)) return false;
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return true;
    }
};

// Writes the IDAT chunks of a stream given in pieces, each chunk kIdatSize
// bytes but the last.
class IdatWriter {
public:
    explicit IdatWriter(ByteBuffer& out, std::uint64_t total) : out_(out), left_(total) {}
    bool add(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (inChunk_ == 0 && !open()) return false;
            const std::size_t take = std::min(n, inChunk_);
            if (!out_.append(data, take)) return false;
            crc_ = crc32(crc_, data, static_cast<uInt>(take));
            data += take;
            n -= take;
            inChunk_ -= take;
            if (inChunk_ == 0 && !close()) return false;
        }
        return true;
    }

private:
    bool open() {
        inChunk_ = static_cast<std::size_t>(std::min<std::uint64_t>(kIdatSize, left_));
        left_ -= inChunk_;
        std::uint8_t head[8];
        putBigEndian(head, static_cast<std::uint32_t>(inChunk_));
        std::memcpy(head + 4, "IDAT", 4);
        crc_ = crc32(0, head + 4, 4);
        return out_.append(head, sizeof head);
    }
    bool close() {
        std::uint8_t crc[4];
        putBigEndian(crc, static_cast<std::uint32_t>(crc_));
        return out_.append(crc, sizeof crc);
    }

    ByteBuffer& out_;
    std::uint64_t left_;
    std::size_t inChunk_ = 0;
    uLong crc_ = 0;
};

bool appendChunk(ByteBuffer& out, const char* type, const std::uint8_t* data, std::uint32_t n) {
    std::uint8_t head[8], crc[4];
    putBigEndian(head, n);
    std::memcpy(head + 4, type, 4);
    uLong sum = crc32(0, head + 4, 4);
    if (n > 0) sum = crc32(sum, data, n);
    putBigEndian(crc, static_cast<std::uint32_t>(sum));
    return out.append(head, sizeof head) && out.append(data, n) && out.append(crc, sizeof crc);
}

}  // namespace

bool PlaneRows::rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t y = first; y < first + count; ++y, out += kPixelBytes * width_) {
        const std::size_t at = y * width_;
        packPixels(out, width_, red_ + at, green_ + at, blue_ + at, alpha_ + at);
    }
    return true;
}

struct BandEncoder::Band {
    std::size_t firstRow = 0, rowCount = 0;
    ByteBuffer deflated;
    uLong adler = 1;  // of the band's filtered bytes
    std::uint64_t length = 0;
    std::atomic<bool> taken{false};  // by the one encodeBand call that encodes it
    bool done = false;
};

BandEncoder::~BandEncoder() { delete[] bands_; }

std::size_t BandEncoder::bandCount(std::int32_t width, std::int32_t height, int parallelism) {
    if (parallelism <= 1 || pixelCount(width, height) == 0) return 1;
    const std::uint64_t bySize = filteredBytes(width, height) / kMinBandBytes;
    const std::uint64_t n = std::min<std::uint64_t>({static_cast<std::uint64_t>(parallelism), bySize,
                                                     static_cast<std::uint64_t>(height)});
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

Status BandEncoder::start(std::int32_t width, std::int32_t height, std::size_t bands) {
    if (pixelCount(width, height) == 0 || width > kMaxDimension || height > kMaxDimension)
        return Status::of(Failure::Invalid, "a size the library cannot take");
    if (bands < 1 || bands > static_cast<std::size_t>(height))
        return Status::of(Failure::Invalid, "a band count outside 1 to the height");
    delete[] bands_;
    bands_ = new (std::nothrow) Band[bands];
    bandCount_ = bands_ != nullptr ? bands : 0;
    if (bands_ == nullptr) return Status::of(Failure::NoMemory, "not enough memory for the bands");
    width_ = width;
    height_ = height;
    const auto rows = static_cast<std::size_t>(height);
    for (std::size_t b = 0; b < bands; ++b) {
        bands_[b].firstRow = b * rows / bands;
        bands_[b].rowCount = (b + 1) * rows / bands - bands_[b].firstRow;
    }
    return Status::ok();
}

Status BandEncoder::encodeBand(std::size_t index, RowSource& source) noexcept {
    try {
        if (index >= bandCount_ || bands_[index].taken.exchange(true))
            return Status::of(Failure::Invalid, "no such band, or one already encoded");
        Band& band = bands_[index];
        const auto width = static_cast<std::size_t>(width_);
        const std::size_t rowBytes = kPixelBytes * width, stride = rowBytes + 1;
        const std::size_t begin = band.firstRow, end = begin + band.rowCount;
        // The rows above the band whose filtered bytes fill deflate's window.
        const std::size_t context = index == 0 ? 0 : std::min(begin, (kWindow + stride - 1) / stride);
        const std::size_t from = begin - context;
        const std::size_t stripRows = std::max<std::size_t>(1, std::min(kStripBytes / rowBytes, end - from));
        const FilterSet filters = defaultFilters(width, static_cast<std::size_t>(height_));

        // Row 0 of `packed` is the row above the strip in rows 1 .. stripRows.
        Buffer<std::uint8_t> packed = allocateBuffer<std::uint8_t>((stripRows + 1) * rowBytes);
        Buffer<std::uint8_t> filtered = allocateBuffer<std::uint8_t>(stripRows * stride);
        Buffer<std::uint8_t> window = allocateBuffer<std::uint8_t>(std::max<std::size_t>(1, context * stride));
        Buffer<std::uint8_t> out = allocateBuffer<std::uint8_t>(kOutBytes);
        const int bits = windowBits(filteredBytes(width_, height_));
        Deflater deflater(bits, filters == (1u << kFilterNone) ? Z_DEFAULT_STRATEGY : Z_FILTERED);
        const Status noMemory = Status::of(Failure::NoMemory, "not enough memory to encode a band");
        if (!packed || !filtered || !window || !out || !deflater.live) return noMemory;

        if (from == 0)
            std::memset(packed.get(), 0, rowBytes);
        else if (!source.rows(from - 1, 1, packed.get()))
            return noMemory;
        for (std::size_t y = from; y < end;) {
            // A strip holds window rows or band rows, never both.
            const std::size_t n = std::min(stripRows, (y < begin ? begin : end) - y);
            if (!source.rows(y, n, packed.get() + rowBytes)) return noMemory;
            for (std::size_t i = 0; i < n; ++i)
                filterRow(packed.get() + (i + 1) * rowBytes, packed.get() + i * rowBytes, rowBytes, filters,
                          filtered.get() + i * stride);
            std::memcpy(packed.get(), packed.get() + n * rowBytes, rowBytes);
            const std::size_t bytes = n * stride;
            if (y < begin) {
                std::memcpy(window.get() + (y - from) * stride, filtered.get(), bytes);
            } else {
                band.adler = adler32(band.adler, filtered.get(), static_cast<uInt>(bytes));
                band.length += bytes;
                if (!deflater.run(filtered.get(), bytes, Z_NO_FLUSH, out.get(), band.deflated)) return noMemory;
            }
            y += n;
            if (y == begin && context > 0) {
                const std::size_t have = context * stride, use = std::min(have, kWindow);
                if (deflateSetDictionary(&deflater.z, window.get() + have - use, static_cast<uInt>(use)) != Z_OK)
                    return noMemory;
            }
        }
        // Every band but the last ends on a byte boundary with no final
        // block, so the next band's data follows it in one stream.
        const int flush = index + 1 == bandCount_ ? Z_FINISH : Z_SYNC_FLUSH;
        if (!deflater.run(nullptr, 0, flush, out.get(), band.deflated)) return noMemory;
        band.done = true;
        return Status::ok();
    } catch (...) {
        Status status;
        status.failure = Failure::NoMemory;
        return status;
    }
}

Status BandEncoder::assemble(ByteBuffer& out) const {
    if (bandCount_ == 0) return Status::of(Failure::Invalid, "no bands");
    std::uint64_t total = 2 + 4;
    uLong adler = 1;
    for (std::size_t b = 0; b < bandCount_; ++b) {
        if (!bands_[b].done) return Status::of(Failure::Invalid, "a band is not encoded");
        total += bands_[b].deflated.size();
        adler = b == 0 ? bands_[b].adler
                       : adler32_combine(adler, bands_[b].adler, static_cast<z_off_t>(bands_[b].length));
    }
    const std::uint64_t dataSize = filteredBytes(width_, height_);
    std::uint8_t header[2], trailer[4], ihdr[13] = {};
    zlibHeader(windowBits(dataSize), dataSize, header);
    putBigEndian(trailer, static_cast<std::uint32_t>(adler));
    putBigEndian(ihdr, static_cast<std::uint32_t>(width_));
    putBigEndian(ihdr + 4, static_cast<std::uint32_t>(height_));
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA; compression, filter and interlace methods 0
    static const std::uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};

    IdatWriter idat(out, total);
    bool ok = out.append(kSignature, sizeof kSignature) && appendChunk(out, "IHDR", ihdr, sizeof ihdr) &&
              idat.add(header, sizeof header);
    for (std::size_t b = 0; ok && b < bandCount_; ++b)
        ok = idat.add(bands_[b].deflated.data(), bands_[b].deflated.size());
    ok = ok && idat.add(trailer, sizeof trailer) && appendChunk(out, "IEND", nullptr, 0);
    return ok ? Status::ok() : Status::of(Failure::NoMemory, "not enough memory for the encoded image");
}

}  // namespace vantrel
