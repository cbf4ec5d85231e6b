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

    // The PNG file's bytes, appended to `out`, once every band is encoded
    // (Invalid if one is not).
    Status assemble(ByteBuffer& out) const;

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
};

}  // namespace vantrel
