// The rows a load hands over, a strip at a time: every row of the image, or
// a rectangle of it, or every step-th row and column of the rectangle, or the
// mean of each step x step box of it. The rows come from a RowDecoder opened
// on the file; rows no result pixel needs are decoded (libpng must inflate
// them) but never converted.
//
// No JNI; the caller says where the rows go through a Sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"
#include "png_codec.h"
#include "rgba_image.h"
#include "status.h"

namespace vantrel {

// Which pixels of the image a load hands over.
struct Sampling {
    std::int64_t x = 0, y = 0;           // the rectangle's top-left pixel
    std::int64_t width = 0, height = 0;  // 0: to the image's right or bottom edge
    std::int64_t step = 1;               // every step-th row and column ...
    bool box = false;                    // ... or, with box, the mean of each step x step box
};

class StripDecoder {
public:
    // Where the rows go: decoded samples as the RowDecoder delivers them (8-
    // or 16-bit RGBA, width() pixels a row), or, for a box mean, four floats
    // a pixel (red, green, blue, alpha). False stops the read.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool samples(std::uint8_t* const* rows, std::size_t count) = 0;
        virtual bool floats(const float* rows, std::size_t count) = 0;
    };

    // Hands over every row of `decoder`, which is open and stays the caller's.
    explicit StripDecoder(RowDecoder& decoder) noexcept;

    // With `table` (2^sampleBits floats, the caller's, living as long as the
    // reads), a box mean averages each colour sample's table value, so a load
    // that applies an exact transfer to the floats reduces in linear light.
    // Before the first read.
    void setColourTable(const float* table) noexcept { colourTable_ = table; }

    // Chooses the pixels, before the first read: the rectangle is clipped to
    // the image. Invalid when the rectangle starts outside the image or the
    // step is not 1 to kMaxDimension.
    Status sample(const Sampling& sampling);

    // The result's size: ceil(rectangle / step) each way.
    std::int64_t width() const noexcept { return outWidth_; }
    std::int64_t height() const noexcept { return outHeight_; }
    // Whether the rows arrive as floats (a box mean over more than one pixel).
    bool floats() const noexcept { return sampling_.box && sampling_.step > 1; }
    // Whether every row and column arrives as decoded.
    bool identity() const noexcept;
    // The next result row to be read.
    std::int64_t nextRow() const noexcept { return nextOut_; }

    // Decodes the next `count` result rows (at most what is left) into
    // `sink`, in batches. An interlaced image is decoded whole, into native
    // memory, at the first read. After a failure every later read fails.
    Status read(ByteSource& source, std::size_t count, Sink& sink);

private:
    Status prepare();
    Status nextSourceRows(ByteSource& source, std::size_t count, std::uint8_t* const*& rows);
    bool take(std::int64_t row, const std::uint8_t* pixels, std::size_t& filled, Sink& sink);
    bool flush(std::size_t& filled, Sink& sink);

    RowDecoder& decoder_;
    Sampling sampling_;
    std::int64_t outWidth_ = 0, outHeight_ = 0;
    std::int64_t nextOut_ = 0;     // result rows handed over
    std::int64_t nextSource_ = 0;  // source rows decoded
    std::size_t pixelBytes_ = 4;
    std::size_t batch_ = 0;     // source rows decoded per libpng call
    std::size_t outBatch_ = 0;  // result rows handed over per sink call
    bool prepared_ = false, failed_ = false;
    RGBAImage strip_;   // the source rows of one batch
    RGBAImage whole_;   // an interlaced image, decoded whole
    RGBAImage out_;     // result rows of picked pixels
    Buffer<float> outFloats_;
    Buffer<std::uint64_t> sums_;  // a box row's sums, four a result pixel
    const float* colourTable_ = nullptr;
    Buffer<double> linearSums_;  // with colourTable_: a box row's sums of colour table values
    Buffer<std::uint8_t*> rowPointers_;
};

}  // namespace vantrel
