// A PNG encoder whose rows are split into bands that separate threads may
// encode at once: each band is filtered as libpng filters rows and deflated on
// its own (primed with the 32 KiB of filtered data before it), and the bands
// are then joined into one zlib stream. The file holds the header chunks
// libpng writes for the save's options (IHDR, gAMA, sRGB and cHRM as the
// colour chunk asks, and the metadata's chunks before and after the image
// data), the IDAT chunks at libpng's size (8 KiB) and IEND, as
// the single-threaded save writes; with one band its bytes are that save's
// bytes, under every WriteOptions.
//
// The encoder starts no thread: the caller runs encodeBand for each band, on
// whatever threads it likes, then assemble once they have all returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "buffer.h"
#include "png_options.h"
#include "status.h"

namespace vantrel {

// Where a band reads its pixels: rows as the save's options store them,
// BandEncoder::rowBytes() bytes each (width * channels * bitDepth / 8),
// 16-bit samples big-endian, as packSamplePixels puts them in a SampleRows.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Writes rows first .. first + count - 1 one after another at `out`;
    // false when they cannot be had (the band then fails with NoMemory).
    virtual bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept = 0;
};

// Rows of 8-bit RGBA (the default options) packed with toByte from four
// float planes of width * height samples.
class PlaneRows final : public RowSource {
public:
    PlaneRows(std::size_t width, const float* red, const float* green, const float* blue,
              const float* alpha)
        : width_(width), red_(red), green_(green), blue_(blue), alpha_(alpha) {}
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override;

private:
    std::size_t width_;
    const float *red_, *green_, *blue_, *alpha_;
};

// Rows copied from rows already packed (packPlanes, packSamplePixels) for
// the options the encoder was started with.
class SampleRowSource final : public RowSource {
public:
    explicit SampleRowSource(const SampleRows& rows) : rows_(rows) {}
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override;

private:
    const SampleRows& rows_;
};

// Where an encoder writes the file's bytes as they are ready: in order, each
// byte once.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes n bytes; a failure (its cause) ends the file.
    virtual Status put(const std::uint8_t* data, std::size_t n) noexcept = 0;
};

// A sink that appends to a buffer.
class BufferSink final : public ByteSink {
public:
    explicit BufferSink(ByteBuffer& to) : to_(to) {}
    Status put(const std::uint8_t* data, std::size_t n) noexcept override;

private:
    ByteBuffer& to_;
};

class BandEncoder {
public:
    // How many bands an image of this size is split into for `parallelism`
    // threads: one per thread, but none smaller than about 256 KiB of
    // filtered rows (as the options store them), so a small image is one
    // band; and for a large image up to four per thread, none smaller than
    // 512 KiB, so that threads which finish early take the bands left over;
    // 1 for options checkWriteOptions refuses (start refuses them).
    static std::size_t bandCount(std::int32_t width, std::int32_t height, int parallelism,
                                 const WriteOptions& options = WriteOptions());

    BandEncoder() = default;
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;
    ~BandEncoder();

    // Sets up `bands` bands of about equal height for an image of the given
    // size saved under `options` (bit depth, layout, compression level and
    // colour chunk; the packing options belong to whoever packs the rows):
    // Invalid for a size writeRGBA refuses, options checkWriteOptions
    // refuses or a band count outside 1 .. height, NoMemory when the bands'
    // records or the header cannot be had. With `bandRows`, every band but
    // the last holds exactly that many rows (and `bands` must be the count
    // that makes: a strip save's band per strip).
    Status start(std::int32_t width, std::int32_t height, std::size_t bands,
                 const WriteOptions& options = WriteOptions(), std::size_t bandRows = 0);

    std::size_t bands() const { return bandCount_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // The bytes of one row as a RowSource delivers it: a byte a pixel for
    // palette indices and low-bit grey, which the encoder packs to their bits.
    std::size_t rowBytes() const { return sourceRowBytes_; }
    // Band `band`'s first row and its number of rows.
    std::size_t firstRow(std::size_t band) const;
    std::size_t rowCount(std::size_t band) const;
    // How many rows just above band `band` its encodeBand reads: those whose
    // filtered bytes fill deflate's window, and the row above them.
    std::size_t rowsAbove(std::size_t band) const;

    // Filters and deflates band `band`, reading its rows and the rows just
    // above it from `source`. Bands may be encoded in any order and at the
    // same time on different threads, each band once: a second call for a
    // band, even one whose first call failed, is Invalid.
    Status encodeBand(std::size_t band, RowSource& source) noexcept;

    // Writes to `sink` what of the file is ready and was not written yet:
    // the header chunks at the first call, then the IDAT chunks of each band
    // encoded since, in order, up to the first band not yet encoded, whose
    // encoded bytes are then freed. So a save that calls it as bands finish
    // holds the bands encoded out of order, not the file. One call at a time
    // for an encoder, but encodeBand may run meanwhile on other threads.
    Status writeReady(ByteSink& sink) noexcept;
    // Writes the rest of the file to `sink` once every band is encoded
    // (Invalid if one is not): the bands writeReady has not written, the end
    // of the image data, the chunks after it and IEND. The bytes, with or
    // without writeReady before, are those of one file, byte for byte.
    // After a sink's failure every later call fails with it.
    Status finish(ByteSink& sink) noexcept;
    // The whole file appended to `out` (finish into a buffer).
    Status assemble(ByteBuffer& out);
    // The encoded bytes of bands held now: encoded and not yet written (a
    // band written by writeReady holds none).
    std::size_t heldBytes() const noexcept;

private:
    struct Band;
    std::int32_t width_ = 0, height_ = 0;
    std::size_t rowBytes_ = 0, pixelBytes_ = 0, sourceRowBytes_ = 0;  // rowBytes_ as stored
    int bitsPacked_ = 0;  // 1, 2 or 4 when rows are packed to bits, else 0
    int level_ = 6, strategy_ = 0;
    unsigned filters_ = 0;
    std::size_t bandCount_ = 0;
    Band* bands_ = nullptr;
    // The signature and the chunks before the image data, and the chunks
    // between it and IEND, as libpng writes them for the options.
    ByteBuffer header_;
    ByteBuffer trailer_;
    // What writeReady has written: the header, the bands before `written_`,
    // and the image data's bytes not yet in a chunk (a chunk is written
    // when it is full and more data follows, so that the last one holds
    // what is left, as libpng's do). adler_ is of the bands written.
    bool headerWritten_ = false;
    std::size_t written_ = 0;
    std::uint8_t* pending_ = nullptr;  // kIdatSize bytes, new with the header
    std::size_t pendingSize_ = 0;
    unsigned long adler_ = 1;
    Status broken_;  // a sink's failure, which ends the file
    bool ended_ = false;

    Status putData(ByteSink& sink, const std::uint8_t* data, std::size_t n);
    Status putChunk(ByteSink& sink, const char* type, const std::uint8_t* data, std::size_t n);
};

}  // namespace vantrel
