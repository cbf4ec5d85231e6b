// The band encoder: rows filtered by libpng's rule, each band deflated on
// its own as libpng feeds zlib, the bands joined into one zlib stream in
// 8 KiB IDAT chunks behind the header chunks libpng writes.
#include "band_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "palette.h"
#include "png_codec.h"
#include "rgba_image.h"
#include "row_filter.h"

namespace vantrel {

namespace {

// Deflate's window: a band is primed with this much of the data before it.
constexpr std::size_t kWindow = 32768;
// libpng's IDAT size (its compression buffer, PNG_ZBUF_SIZE): zlib writes
// into a buffer of this size, and libpng writes each full one as a chunk.
constexpr std::size_t kIdatSize = 8192;
// The zlib header's bytes, which libpng's first buffer holds before the
// deflate data.
constexpr std::size_t kZlibHeaderBytes = 2;
// Rows are packed and filtered this many bytes at a time.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;
// One band per thread, none smaller than this: below it the split costs
// more than it gains.
constexpr std::uint64_t kMinBandBytes = std::uint64_t{256} << 10;
// Up to this many bands per thread, so that a thread that finishes early
// takes another band where a photo's rows are not equally hard to deflate;
// but these extra bands are no smaller than kMinSpareBandBytes, since each
// band costs about 30 bytes of output on a real photo (its Z_SYNC_FLUSH and
// the matches its priming misses): at least 512 KiB of rows per band keeps
// the file within +0.05 % of one band's on photos that deflate to a quarter
// of their rows or more.
constexpr std::uint64_t kBandsPerThread = 4;
constexpr std::uint64_t kMinSpareBandBytes = std::uint64_t{512} << 10;
constexpr int kDefaultLevel = 6;  // what zlib makes of Z_DEFAULT_COMPRESSION, libpng's default
constexpr int kMemLevel = 8;

int channelsOf(Layout layout) {
    switch (layout) {
        case Layout::RGB: return 3;
        case Layout::GreyAlpha: return 2;
        case Layout::Grey: return 1;
        case Layout::Palette: return 1;
        case Layout::RGBA: case Layout::Smallest: break;
    }
    return 4;
}

// The bytes of one pixel as a row source delivers it: indices and low-bit
// grey come a byte a pixel, packed to their bits by the encoder.
std::size_t pixelBytesOf(const WriteOptions& options) {
    if (packsIndexed(options)) return 1;
    return static_cast<std::size_t>(channelsOf(options.layout)) * static_cast<std::size_t>(options.bitDepth / 8);
}

// The bytes of one stored row: a byte a pixel but at 1, 2 and 4 bits.
std::size_t storedRowBytes(std::size_t width, const WriteOptions& options) {
    if (packsIndexed(options)) return (width * static_cast<std::size_t>(options.bitDepth) + 7) / 8;
    return width * pixelBytesOf(options);
}

std::uint64_t filteredBytes(std::size_t rowBytes, std::int32_t height) {
    return static_cast<std::uint64_t>(height) * (static_cast<std::uint64_t>(rowBytes) + 1);
}

// The image data's size as libpng counts it when it sizes deflate's window:
// exact for rows under 32 KiB and fewer than 32768 of them, else as large as
// a 32-bit count goes (the window then is the full one anyway).
std::uint64_t libpngDataSize(std::size_t rowBytes, std::int32_t height) {
    if (rowBytes < 32768 && height < 32768) return filteredBytes(rowBytes, height);
    return 0xFFFFFFFFu;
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

// The zlib header zlib writes for these window bits, level and strategy
// (FLEVEL 0 for stored, level 1 and the Huffman-only and run strategies, 1
// below 6, 2 at 6, 3 above), with the window size then lowered, as libpng
// lowers it in the first IDAT, to the least that holds `dataSize` bytes.
void zlibHeader(int bits, int level, int strategy, std::uint64_t dataSize, std::uint8_t (&header)[2]) {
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
    const unsigned flevel = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    flg += 31 - ((cmf << 8) + flg) % 31;
    header[0] = static_cast<std::uint8_t>(cmf);
    header[1] = static_cast<std::uint8_t>(flg);
}

// The rows above a band starting at row `begin` whose filtered bytes (rows of
// `stride` bytes) fill deflate's window, for its dictionary.
std::size_t windowRows(std::size_t begin, std::size_t stride) {
    return std::min(begin, (kWindow + stride - 1) / stride);
}

void putBigEndian(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// One raw deflate stream, ended on every path, fed as libpng feeds its
// stream: one filtered row per call, into an output buffer of one IDAT's
// size that is taken only when full or at the end. zlib's output depends on
// both (stored blocks end where the output buffer does, and zlib-ng's
// medium strategy forgets its look-ahead match when it runs out of input or
// output), so this is what makes a one-band file libpng's byte for byte.
struct Deflater {
    z_stream z{};
    bool live = false;
    std::uint8_t* buffer;
    std::size_t capacity;  // of the buffer now being filled
    ByteBuffer& to;

    // `firstCapacity` is what the first buffer holds: libpng's first one
    // starts with the zlib header.
    Deflater(int level, int bits, int strategy, std::uint8_t* buffer, std::size_t firstCapacity, ByteBuffer& to)
        : buffer(buffer), capacity(firstCapacity), to(to) {
        live = deflateInit2(&z, level, Z_DEFLATED, -bits, kMemLevel, strategy) == Z_OK;
        z.next_out = buffer;
        z.avail_out = static_cast<uInt>(capacity);
    }
    ~Deflater() {
        if (live) deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses n bytes with `flush` as png_compress_IDAT does, keeping each
    // full buffer; at Z_FINISH or Z_SYNC_FLUSH also the part filled. False
    // when zlib fails or there is no memory for the output.
    bool run(const std::uint8_t* in, std::size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int result = deflate(&z, flush);
            if (z.avail_out == 0) {
                if (!to.append(buffer, capacity)) return false;
                capacity = kIdatSize;
                z.next_out = buffer;
                z.avail_out = static_cast<uInt>(capacity);
                if (result == Z_OK && flush != Z_NO_FLUSH) continue;
            }
            if (result == Z_OK) {
                if (z.avail_in > 0) continue;
                if (flush == Z_FINISH) return false;
                return flush == Z_NO_FLUSH || takePart();
            }
            if (result == Z_STREAM_END && flush == Z_FINISH) return takePart();
            return false;
        }
    }

private:
    // The end of the band's output: the buffer's filled part.
    bool takePart() { return to.append(buffer, capacity - z.avail_out); }
};

}  // namespace

bool PlaneRows::rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t y = first; y < first + count; ++y, out += 4 * width_) {
        const std::size_t at = y * width_;
        packPixels(out, width_, red_ + at, green_ + at, blue_ + at, alpha_ + at);
    }
    return true;
}

bool SampleRowSource::rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept {
    if (!rows_.rows || first + count > static_cast<std::size_t>(rows_.height)) return false;
    for (std::size_t y = first; y < first + count; ++y, out += rows_.rowBytes)
        std::memcpy(out, rows_.rows[y], rows_.rowBytes);
    return true;
}

struct BandEncoder::Band {
    std::size_t firstRow = 0, rowCount = 0;
    ByteBuffer deflated;
    uLong adler = 1;  // of the band's filtered bytes
    std::uint64_t length = 0;
    std::atomic<bool> taken{false};  // by the one encodeBand call that encodes it
    // Set by encodeBand when `deflated`, `adler` and `length` are complete.
    std::atomic<bool> done{false};
};

BandEncoder::~BandEncoder() {
    delete[] bands_;
    delete[] pending_;
}

Status BufferSink::put(const std::uint8_t* data, std::size_t n) noexcept {
    if (n == 0 || to_.append(data, n)) return Status::ok();
    return Status::of(Failure::NoMemory, "not enough memory for the encoded image");
}

std::size_t BandEncoder::bandCount(std::int32_t width, std::int32_t height, int parallelism,
                                   const WriteOptions& options) {
    if (parallelism <= 1 || pixelCount(width, height) == 0 || !checkWriteOptions(options).empty()) return 1;
    const std::size_t rowBytes = storedRowBytes(static_cast<std::size_t>(width), options);
    const std::uint64_t bytes = filteredBytes(rowBytes, height), threads = static_cast<std::uint64_t>(parallelism);
    const std::uint64_t perThread = std::min(threads, bytes / kMinBandBytes);
    const std::uint64_t spare = std::min(threads * kBandsPerThread, bytes / kMinSpareBandBytes);
    const std::uint64_t n = std::min(std::max(perThread, spare), static_cast<std::uint64_t>(height));
    return n < 1 ? 1 : static_cast<std::size_t>(n);
}

Status BandEncoder::start(std::int32_t width, std::int32_t height, std::size_t bands,
                          const WriteOptions& options, std::size_t bandRows) {
    // A strip save holds a band at a time, so only the whole-image saves keep the pixel limit.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        (bandRows == 0 && pixelCount(width, height) == 0))
        return Status::of(Failure::Invalid, "a size the library cannot take");
    const std::string wrong = checkWriteOptions(options);
    if (!wrong.empty()) return Status::of(Failure::Invalid, wrong);
    if (bands < 1 || bands > static_cast<std::size_t>(height))
        return Status::of(Failure::Invalid, "a band count outside 1 to the height");
    if (bandRows != 0 && (static_cast<std::size_t>(height) + bandRows - 1) / bandRows != bands)
        return Status::of(Failure::Invalid, "a band count that is not the height over the rows of a band");
    if (options.layout == Layout::Smallest || (options.layout == Layout::Palette && options.indexed == nullptr))
        return Status::of(Failure::Invalid, "a palette layout before its first pass");
    delete[] bands_;
    bands_ = nullptr;
    bandCount_ = 0;
    header_ = ByteBuffer();
    trailer_ = ByteBuffer();
    delete[] pending_;
    pending_ = nullptr;
    headerWritten_ = ended_ = false;
    written_ = pendingSize_ = 0;
    adler_ = 1;
    broken_ = Status::ok();
    Status header = encodeHeader(width, height, options, header_);
    if (header) header = encodeTrailer(options, trailer_);
    if (!header) return header;
    bands_ = new (std::nothrow) Band[bands];
    if (bands_ == nullptr) return Status::of(Failure::NoMemory, "not enough memory for the bands");
    bandCount_ = bands;
    width_ = width;
    height_ = height;
    pixelBytes_ = pixelBytesOf(options);
    sourceRowBytes_ = static_cast<std::size_t>(width) * pixelBytes_;
    rowBytes_ = storedRowBytes(static_cast<std::size_t>(width), options);
    bitsPacked_ = packsIndexed(options) && options.bitDepth < 8 ? options.bitDepth : 0;
    // The writer's choices for the level (png_writer.cpp's setHeaderStep):
    // stored data unfiltered; level 1 the Average filter alone with zlib's
    // run strategy; otherwise libpng's default filter heuristic (None alone
    // for a palette or fewer than 8 bits, as png_write_IHDR sets it), and the
    // strategy libpng gives IDAT by default (png_deflate_claim): Z_FILTERED
    // for filtered rows, the default strategy when no filter but None is
    // left to try. A row filter the options name wins over all of these, as
    // png_set_filter does in the writer.
    level_ = options.level < 0 ? kDefaultLevel : options.level;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    if (options.rowFilter >= 0)
        filters_ = usableFilters(1u << options.rowFilter, w, h);
    else if (level_ == 0)
        filters_ = 1u << kFilterNone;
    else if (level_ == 1)
        filters_ = usableFilters(1u << kFilterAvg, w, h);
    else if (options.layout == Layout::Palette || options.bitDepth < 8)
        filters_ = 1u << kFilterNone;
    else
        filters_ = defaultFilters(w, h);
    strategy_ = level_ == 1 ? Z_RLE : filters_ == (1u << kFilterNone) ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    const auto rows = static_cast<std::size_t>(height);
    for (std::size_t b = 0; b < bands; ++b) {
        bands_[b].firstRow = bandRows != 0 ? b * bandRows : b * rows / bands;
        bands_[b].rowCount = bandRows != 0 ? std::min(bandRows, rows - bands_[b].firstRow)
                                           : (b + 1) * rows / bands - bands_[b].firstRow;
    }
    return Status::ok();
}

std::size_t BandEncoder::firstRow(std::size_t band) const { return band < bandCount_ ? bands_[band].firstRow : 0; }
std::size_t BandEncoder::rowCount(std::size_t band) const { return band < bandCount_ ? bands_[band].rowCount : 0; }

std::size_t BandEncoder::rowsAbove(std::size_t band) const {
    if (band == 0 || band >= bandCount_) return 0;
    const std::size_t begin = bands_[band].firstRow;
    const std::size_t context = windowRows(begin, rowBytes_ + 1);
    return context + (begin > context ? 1 : 0);
}

Status BandEncoder::encodeBand(std::size_t index, RowSource& source) noexcept {
    try {
        if (index >= bandCount_ || bands_[index].taken.exchange(true))
            return Status::of(Failure::Invalid, "no such band, or one already encoded");
        Band& band = bands_[index];
        const std::size_t rowBytes = rowBytes_, stride = rowBytes + 1;
        const std::size_t begin = band.firstRow, end = begin + band.rowCount;
        // The rows above the band whose filtered bytes fill deflate's window.
        const std::size_t context = index == 0 ? 0 : windowRows(begin, stride);
        const std::size_t from = begin - context;
        const std::size_t stripRows = std::max<std::size_t>(1, std::min(kStripBytes / rowBytes, end - from));

        // Row 0 of `packed` is the row above the strip in rows 1 .. stripRows.
        Buffer<std::uint8_t> packed = allocateBuffer<std::uint8_t>((stripRows + 1) * rowBytes);
        Buffer<std::uint8_t> filtered = allocateBuffer<std::uint8_t>(stripRows * stride);
        Buffer<std::uint8_t> window = allocateBuffer<std::uint8_t>(std::max<std::size_t>(1, context * stride));
        Buffer<std::uint8_t> out = allocateBuffer<std::uint8_t>(kIdatSize);
        // Rows of a byte a pixel, packed to their bits into `packed`.
        Buffer<std::uint8_t> unpacked = allocateBuffer<std::uint8_t>(bitsPacked_ != 0 ? stripRows * sourceRowBytes_ : 1);
        auto fetch = [&](std::size_t y, std::size_t n, std::uint8_t* to) {
            if (bitsPacked_ == 0) return source.rows(y, n, to);
            if (!source.rows(y, n, unpacked.get())) return false;
            for (std::size_t i = 0; i < n; ++i)
                packBits(unpacked.get() + i * sourceRowBytes_, static_cast<std::size_t>(width_), bitsPacked_,
                         to + i * rowBytes);
            return true;
        };
        const int bits = windowBits(libpngDataSize(rowBytes, height_));
        // Band 0's output starts the stream, after the zlib header in the
        // first IDAT; where a later band's starts is not known, and does not
        // matter for its bytes' meaning.
        Deflater deflater(level_, bits, strategy_, out.get(), index == 0 ? kIdatSize - kZlibHeaderBytes : kIdatSize,
                          band.deflated);
        const Status noMemory = Status::of(Failure::NoMemory, "not enough memory to encode a band");
        if (!packed || !filtered || !window || !out || !unpacked || !deflater.live) return noMemory;

        if (from == 0)
            std::memset(packed.get(), 0, rowBytes);
        else if (!fetch(from - 1, 1, packed.get()))
            return noMemory;
        for (std::size_t y = from; y < end;) {
            // A strip holds window rows or band rows, never both.
            const std::size_t n = std::min(stripRows, (y < begin ? begin : end) - y);
            if (!fetch(y, n, packed.get() + rowBytes)) return noMemory;
            for (std::size_t i = 0; i < n; ++i)
                filterRow(packed.get() + (i + 1) * rowBytes, packed.get() + i * rowBytes, rowBytes, pixelBytes_,
                          filters_, filtered.get() + i * stride);
            std::memcpy(packed.get(), packed.get() + n * rowBytes, rowBytes);
            const std::size_t bytes = n * stride;
            if (y < begin) {
                std::memcpy(window.get() + (y - from) * stride, filtered.get(), bytes);
            } else {
                band.adler = adler32(band.adler, filtered.get(), static_cast<uInt>(bytes));
                band.length += bytes;
                for (std::size_t i = 0; i < n; ++i)
                    if (!deflater.run(filtered.get() + i * stride, stride, Z_NO_FLUSH)) return noMemory;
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
        if (!deflater.run(nullptr, 0, flush)) return noMemory;
        band.done.store(true, std::memory_order_release);
        return Status::ok();
    } catch (...) {
        Status status;
        status.failure = Failure::NoMemory;
        return status;
    }
}

Status BandEncoder::putChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t n) {
    std::uint8_t head[8], crc[4];
    putBigEndian(head, static_cast<std::uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong sum = crc32(0, head + 4, 4);
    if (n > 0) sum = crc32(sum, data, static_cast<uInt>(n));
    putBigEndian(crc, static_cast<std::uint32_t>(sum));
    Status status = sink.put(head, sizeof head);
    if (status && n > 0) status = sink.put(data, n);
    if (status) status = sink.put(crc, sizeof crc);
    return status;
}

// The image data goes out in chunks of kIdatSize bytes: a full chunk waits
// in `pending_` until more data follows, so the last chunk is the rest.
Status BandEncoder::putData(ByteSink& sink, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (pendingSize_ == kIdatSize) {
            const Status status = putChunk(sink, "IDAT", pending_, pendingSize_);
            if (!status) return status;
            pendingSize_ = 0;
        }
        const std::size_t take = std::min(n, kIdatSize - pendingSize_);
        std::memcpy(pending_ + pendingSize_, data, take);
        pendingSize_ += take;
        data += take;
        n -= take;
    }
    return Status::ok();
}

Status BandEncoder::writeReady(ByteSink& sink) noexcept {
    try {
        if (bandCount_ == 0) return Status::of(Failure::Invalid, "no bands");
        if (!broken_) return broken_;
        if (ended_) return Status::of(Failure::Invalid, "the file is finished");
        Status status;
        if (!headerWritten_) {
            pending_ = new (std::nothrow) std::uint8_t[kIdatSize];
            if (pending_ == nullptr) return Status::of(Failure::NoMemory, "not enough memory for the encoded image");
            const std::uint64_t dataSize = libpngDataSize(rowBytes_, height_);
            std::uint8_t zlib[kZlibHeaderBytes];
            zlibHeader(windowBits(dataSize), level_, strategy_, dataSize, zlib);
            status = sink.put(header_.data(), header_.size());
            if (status) status = putData(sink, zlib, sizeof zlib);
            headerWritten_ = true;
        }
        for (; status && written_ < bandCount_ && bands_[written_].done.load(std::memory_order_acquire); ++written_) {
            Band& band = bands_[written_];
            status = putData(sink, band.deflated.data(), band.deflated.size());
            adler_ = written_ == 0 ? band.adler
                                   : adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.length));
            band.deflated = ByteBuffer();
        }
        if (!status) broken_ = status;
        return status;
    } catch (...) {
        return Status::of(Failure::NoMemory, "not enough memory for the encoded image");
    }
}

Status BandEncoder::finish(ByteSink& sink) noexcept {
    try {
        if (bandCount_ == 0) return Status::of(Failure::Invalid, "no bands");
        for (std::size_t b = written_; b < bandCount_; ++b)
            if (!bands_[b].done.load(std::memory_order_acquire))
                return Status::of(Failure::Invalid, "a band is not encoded");
        Status status = writeReady(sink);
        if (!status) return status;
        std::uint8_t adler[4];
        putBigEndian(adler, static_cast<std::uint32_t>(adler_));
        status = putData(sink, adler, sizeof adler);
        if (status) status = putChunk(sink, "IDAT", pending_, pendingSize_);
        if (status) status = sink.put(trailer_.data(), trailer_.size());
        if (status) status = putChunk(sink, "IEND", nullptr, 0);
        ended_ = true;
        if (!status) broken_ = status;
        return status;
    } catch (...) {
        return Status::of(Failure::NoMemory, "not enough memory for the encoded image");
    }
}

Status BandEncoder::assemble(ByteBuffer& out) {
    BufferSink sink(out);
    return finish(sink);
}

std::size_t BandEncoder::heldBytes() const noexcept {
    std::size_t held = 0;
    for (std::size_t b = 0; b < bandCount_; ++b)
        if (bands_[b].done.load(std::memory_order_acquire)) held += bands_[b].deflated.size();
    return held;
}

}  // namespace vantrel
