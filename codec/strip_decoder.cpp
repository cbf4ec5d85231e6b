// The rows of a load, a strip at a time, picked or averaged from the decoded
// rows as the Sampling says.
#include "strip_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Pixels of source rows decoded per libpng call, and of result rows handed
// over per sink call: a quarter of a million (1 MiB of 8-bit rows, one block
// of the image cache), at least one row.
constexpr std::int64_t kPixelsPerStrip = std::int64_t{1} << 18;

// The quotient is 0 once a row is wider than kPixelsPerStrip, so it is raised to 1; a row of 1000
// pixels gives 262 rows, fewer if the image is shorter. The width must not be 0.
std::size_t rowsPerStrip(std::int64_t width, std::int64_t height) {
    return static_cast<std::size_t>(std::min(height, std::max<std::int64_t>(1, kPixelsPerStrip / width)));
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

StripDecoder::StripDecoder(RowDecoder& decoder) noexcept : decoder_(decoder) {}

// False until sample() has succeeded, since the rectangle's size is 0 before that. A box of step 1
// counts as identity too, because the mean of one pixel is the pixel.
bool StripDecoder::identity() const noexcept {
    return sampling_.x == 0 && sampling_.y == 0 && sampling_.step == 1 && sampling_.width == decoder_.width() &&
           sampling_.height == decoder_.height();
}

// A refused call returns before sampling_ is assigned, so an earlier choice stands. A successful
// one leaves at least one result row and column, which is why prepare() can take outWidth_ == 0 to
// mean that nothing was chosen yet.
Status StripDecoder::sample(const Sampling& sampling) {
    // prepare() sizes the buffers from the sampling, so it is fixed from then on.
    if (prepared_ || failed_) return Status::of(Failure::Invalid, "the pixels are chosen before the first read");
    const std::int64_t width = decoder_.width(), height = decoder_.height();
    if (sampling.step < 1 || sampling.step > kMaxDimension)
        return Status::of(Failure::Invalid, "a step outside 1 to " + std::to_string(kMaxDimension));
    if (sampling.x < 0 || sampling.y < 0 || sampling.width < 0 || sampling.height < 0 || sampling.x >= width ||
        sampling.y >= height)
        return Status::of(Failure::Invalid, "a region that starts outside the image of " + sizeText(width, height));
    sampling_ = sampling;
    const std::int64_t right = width - sampling.x, below = height - sampling.y;
    sampling_.width = sampling.width == 0 ? right : std::min(sampling.width, right);
    sampling_.height = sampling.height == 0 ? below : std::min(sampling.height, below);
    // Rounded up, so a partial last step still gives a pixel: 7 columns at step 3 give (7 + 2) / 3
    // = 3, the last standing for one column.
    outWidth_ = (sampling_.width + sampling_.step - 1) / sampling_.step;
    outHeight_ = (sampling_.height + sampling_.step - 1) / sampling_.step;
    return Status::ok();
}

// Runs once, from the first read. The sampling must be settled first, as identity() and floats()
// decide which buffers exist.
Status StripDecoder::prepare() {
    if (outWidth_ == 0) {
        Status whole = sample(Sampling());
        if (!whole) return whole;
    }
    const int bytes = decoder_.sampleBits() / 8;
    pixelBytes_ = static_cast<std::size_t>(4 * bytes);
    const std::int64_t width = decoder_.width(), height = decoder_.height();
    // The image buffers count their width in units of 4 bytes, so a 16-bit row takes twice its
    // pixel width. This bound keeps the narrowing casts below in range, also for out_, whose rows
    // are no longer than the source's.
    if (width * bytes > INT32_MAX)
        return Status::of(Failure::TooLarge, "rows of " + std::to_string(width) +
                                                 " pixels, wider than the library holds in one piece");
    batch_ = rowsPerStrip(width, height);
    const Status noMemory = Status::of(Failure::NoMemory, "not enough native memory for the rows");
    // An interlaced image needs no strip; nextSourceRows() allocates the whole of it instead.
    if (!decoder_.interlaced()) {
        strip_ = allocateRGBA(static_cast<std::int32_t>(width * bytes), static_cast<std::int32_t>(batch_));
        if (!strip_) return noMemory;
    }
    if (!identity()) {
        outBatch_ = rowsPerStrip(outWidth_, outHeight_);
        const auto w = static_cast<std::size_t>(outWidth_);
        if (floats()) {
            outFloats_ = allocateBuffer<float>(outBatch_ * w * 4);
            sums_ = allocateBuffer<std::uint64_t>(w * 4);
            if (!outFloats_ || !sums_) return noMemory;
            // take() sees from linearSums_ being non-null that a table is in use, so the table has
            // to be set before this point.
            if (colourTable_ != nullptr) {
                linearSums_ = allocateBuffer<double>(w * 3);
                if (!linearSums_) return noMemory;
            }
        } else {
            out_ = allocateRGBA(static_cast<std::int32_t>(outWidth_ * bytes), static_cast<std::int32_t>(outBatch_));
            if (!out_) return noMemory;
        }
    }
    prepared_ = true;
    return Status::ok();
}

// Points `rows` at the next `count` source rows, with `count` at most batch_. Without interlacing
// they lie in strip_, which the next call overwrites, so they must be used up before it.
Status StripDecoder::nextSourceRows(ByteSource& source, std::size_t count, std::uint8_t* const*& rows) {
    if (!decoder_.interlaced()) {
        rows = strip_.rows();
        return decoder_.readRows(source, strip_.rows(), count);
    }
    if (!whole_) {
        // An image's rows are complete only at its last pass: the whole of it
        // is decoded first, then handed over a strip at a time.
        const std::int64_t rowWords = std::int64_t{decoder_.width()} * (decoder_.sampleBits() / 8);
        if (pixelCount(rowWords, decoder_.height()) == 0)
            return Status::of(Failure::TooLarge, "an interlaced image of " +
                                                     sizeText(decoder_.width(), decoder_.height()) +
                                                     " is decoded whole, more than the library holds in one piece");
        whole_ = allocateRGBA(static_cast<std::int32_t>(rowWords), decoder_.height());
        if (!whole_) return Status::of(Failure::NoMemory, "not enough native memory for the interlaced image");
        Status status = decoder_.readImage(source, whole_);
        if (!status) return status;
    }
    // Relies on read() moving nextSource_ on only after the batch has been used.
    rows = whole_.rows() + nextSource_;
    return Status::ok();
}

// The count is reset even when the sink refuses, as read() then gives up for good.
bool StripDecoder::flush(std::size_t& filled, Sink& sink) {
    if (filled == 0) return true;
    const bool put = floats() ? sink.floats(outFloats_.get(), filled) : sink.samples(out_.rows(), filled);
    filled = 0;
    return put;
}

// Source row `row` (decoded at `pixels`) into the result rows it belongs to.
bool StripDecoder::take(std::int64_t row, const std::uint8_t* pixels, std::size_t& filled, Sink& sink) {
    // Rows above the rectangle are decoded and dropped here. For the rest, phase is the row's
    // place in its step: with y 10 and step 3, row 17 is 7 rows in, at phase 1.
    const std::int64_t inRegion = row - sampling_.y;
    if (inRegion < 0) return true;
    const auto step = static_cast<std::size_t>(sampling_.step);
    const std::size_t phase = static_cast<std::size_t>(inRegion) % step;
    const std::size_t pb = pixelBytes_, w = static_cast<std::size_t>(outWidth_);
    const std::uint8_t* first = pixels + static_cast<std::size_t>(sampling_.x) * pb;
    if (!floats()) {
        if (phase != 0) return true;
        std::uint8_t* to = out_.row(filled);
        if (step == 1) {
            std::memcpy(to, first, w * pb);
        } else {
            for (std::size_t c = 0; c < w; ++c) std::memcpy(to + c * pb, first + c * step * pb, pb);
        }
        return ++filled < outBatch_ || flush(filled, sink);
    }
    std::uint64_t* sums = sums_.get();
    double* linear = linearSums_.get();  // with a colour table: its values' sums, red, green, blue
    // A box's first row clears the sums. They are members because a box may span two decoded
    // batches, and so two calls of nextSourceRows().
    if (phase == 0) std::fill(sums, sums + 4 * w, std::uint64_t{0});
    if (phase == 0 && linear != nullptr) std::fill(linear, linear + 3 * w, 0.0);
    const auto width = static_cast<std::size_t>(sampling_.width);
    // px runs on from box to box, and the last box stops at the rectangle's edge: width 7 at step
    // 3 ends its boxes at 3, 6 and 7.
    for (std::size_t c = 0, px = 0; c < w; ++c) {
        std::uint64_t* sum = sums + 4 * c;
        for (const std::size_t end = std::min(width, px + step); px < end; ++px) {
            const std::uint8_t* p = first + px * pb;
            if (pb == 4) {
                sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
            } else {
                // 16-bit samples are stored high byte first.
                for (int k = 0; k < 4; ++k) sum[k] += (std::uint32_t{p[2 * k]} << 8) | p[2 * k + 1];
            }
            if (linear != nullptr) {
                for (int k = 0; k < 3; ++k)
                    linear[3 * c + k] += colourTable_[pb == 4 ? p[k] : (unsigned{p[2 * k]} << 8) | p[2 * k + 1]];
            }
        }
    }
    // A box is complete at its last row or at the rectangle's last, whichever comes first: with
    // height 7 and step 3, the third box closes after one row.
    if (phase + 1 != step && inRegion + 1 != sampling_.height) return true;
    // The box's mean: its exact integer sum over the number of its pixels
    // inside the region, in double, rounded once to float.
    const double maximum = pb == 4 ? 255.0 : 65535.0;
    const double rows = static_cast<double>(phase + 1);
    float* to = outFloats_.get() + filled * 4 * w;
    for (std::size_t c = 0; c < w; ++c) {
        const double columns = static_cast<double>(std::min(step, width - c * step));
        const double total = rows * columns * maximum;
        // For 8-bit samples 0, 255, 255 and 0 in a 2 x 2 box this is 510 / (2 * 2 * 255) = 0.5.
        // With a table, the three colours are overwritten below and only alpha keeps this value.
        for (int k = 0; k < 4; ++k) to[4 * c + k] = static_cast<float>(static_cast<double>(sums[4 * c + k]) / total);
        // Colour through a transfer is averaged in linear light: the mean of the table's values.
        if (linear != nullptr)
            for (int k = 0; k < 3; ++k) to[4 * c + k] = static_cast<float>(linear[3 * c + k] / (rows * columns));
    }
    return ++filled < outBatch_ || flush(filled, sink);
}

Status StripDecoder::read(ByteSource& source, std::size_t count, Sink& sink) {
    if (failed_) return Status::of(Failure::Invalid, "an earlier read of the image failed");
    // Until prepare() has run, the result's height may still be 0, so a first read is checked
    // after it instead.
    if (prepared_ && static_cast<std::int64_t>(count) > outHeight_ - nextOut_)
        return Status::of(Failure::Invalid, "rows the image does not have");
    failed_ = true;  // until the rows are handed over
    if (!prepared_) {
        Status status = prepare();
        if (!status) return status;
        if (static_cast<std::int64_t>(count) > outHeight_ - nextOut_)
            return Status::of(Failure::Invalid, "rows the image does not have");
    }
    const Status stopped = Status::of(Failure::NoMemory, "the rows could not be handed over");
    const std::int64_t lastOut = nextOut_ + static_cast<std::int64_t>(count);
    const std::int64_t step = sampling_.step;
    // The source row to stop before. Picking needs just the first row of the last step, a box all
    // its rows: with y 10, step 3 and lastOut 4, picking stops at 20 and a box at 22 or the
    // rectangle's end. A box therefore never straddles two reads, while the rows picking left over
    // are skipped by phase next time.
    const std::int64_t endSource =
        floats() ? std::min(sampling_.y + lastOut * step, sampling_.y + sampling_.height)
                 : sampling_.y + (lastOut - 1) * step + 1;
    const bool asDecoded = identity();
    std::size_t filled = 0;
    while (nextSource_ < endSource) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(batch_),
                                                                         endSource - nextSource_));
        std::uint8_t* const* rows = nullptr;
        Status status = nextSourceRows(source, n, rows);
        if (!status) return status;
        // Decoded rows go straight to the sink without a copy; take() could not serve here, as
        // prepare() made no result buffers.
        if (asDecoded) {
            if (!sink.samples(rows, n)) return stopped;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (!take(nextSource_ + static_cast<std::int64_t>(i), rows[i], filled, sink)) return stopped;
        }
        nextSource_ += static_cast<std::int64_t>(n);
    }
    // Hands over the last, partly filled batch; nothing is pending when the rows went out as
    // decoded.
    if (!flush(filled, sink)) return stopped;
    nextOut_ = lastOut;
    failed_ = false;
    return Status::ok();
}

}  // namespace vantrel
