// StripDecoder against the rows of a whole decode: every region, step and box
// reduction of the table, read in strips of 1 and 4 rows, gives the decoded
// pixels it picks (byte for byte) or their box means (computed here from the
// integer samples); a band encoder laid out in bands of fixed rows (a strip
// save's) encodes the rows it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "band_encoder.h"
#include "strip_decoder.h"
#include "test_support.h"

namespace vantrel {
namespace {

// Compares StripDecoder's output with an expectation computed separately from a full decode of the
// same PNG. A table pairs image files with Samplings; for each pair the parameterized test builds
// the expected bytes or means, then reads the choice through a Collect sink and compares. Each
// strip read follows one order: open the RowDecoder on a source, call sample, then read from the
// top row down. Two further tests check that unusable Samplings are refused, and that an image
// encoded by BandEncoder in separate bands decodes to its packed rows.
struct Choice {
    const char* file;
    Sampling sampling;
};

std::string nameOf(const ::testing::TestParamInfo<Choice>& info) {
    const Sampling& s = info.param.sampling;
    // Dropping ".png" leaves only characters that gtest accepts in a test name. The numbers keep
    // choices of the same file apart, as in basn6a08_5_3_10x7_step1.
    std::string name = std::string(info.param.file).substr(0, 8) + "_" + std::to_string(s.x) + "_" +
                       std::to_string(s.y) + "_" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                       (s.box ? "_box" : "_step") + std::to_string(s.step);
    return name;
}

Sampling sampling(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t step, bool box) {
    Sampling s;
    s.x = x, s.y = y, s.width = w, s.height = h, s.step = step, s.box = box;
    return s;
}

// Collects what a read hands over: sample rows as bytes, or floats.
struct Collect final : StripDecoder::Sink {
    // Both must be set before the first read: rowBytes bounds the copy in samples, and width, in
    // pixels, the one in floats.
    std::size_t rowBytes = 0, width = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<float> means;
    // Rows arrive as separate pointers, so each is copied on its own. Appending joins successive
    // strips into one image, whatever the strip size.
    bool samples(std::uint8_t* const* rows, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), rows[i], rows[i] + rowBytes);
        return true;
    }
    // Means arrive as one contiguous block of four floats per pixel, with no padding between rows.
    bool floats(const float* rows, std::size_t count) override {
        means.insert(means.end(), rows, rows + count * width * 4);
        return true;
    }
};

class StripChoices : public ::testing::TestWithParam<Choice> {};

TEST_P(StripChoices, AreThePixelsOfTheWholeDecode) {
    const std::string path = std::string(VANTREL_PNGSUITE_DIR) + "/" + GetParam().file;
    for (const bool full : {false, true}) {
        ReadOptions options;
        options.fullPrecision = full;
        // Gamma correction is on only in the run without full precision. The same options go to
        // the whole decode and to the strips, so the two stay comparable.
        options.gammaCorrection = !full;
        const test::StripDecode whole = test::decodeFileInStrips(path, options, false, 1000);
        ASSERT_TRUE(whole) << whole.status.message;
        // Bytes per pixel: four samples of sampleBits / 8 bytes each, so 8 bits give 4 and 16 bits
        // give 8.
        const std::size_t pb = static_cast<std::size_t>(whole.sampleBits / 2);
        const std::int64_t W = whole.width;
        const Sampling& s = GetParam().sampling;
        // A width of 0 means up to the right edge, and a larger one is cut there: x 20 with width
        // 100 in a 32-pixel row leaves 12.
        const std::int64_t w = std::min(s.width == 0 ? W - s.x : s.width, W - s.x);
        const std::int64_t h = std::min<std::int64_t>(s.height == 0 ? whole.height - s.y : s.height, whole.height - s.y);
        // Rounds up, so a partial last step still yields a pixel: 13 rows at step 4 give 4.
        const std::int64_t ow = (w + s.step - 1) / s.step, oh = (h + s.step - 1) / s.step;
        const bool floats = s.box && s.step > 1;
        // The expectation, from the whole decode's rows.
        std::vector<std::uint8_t> bytes;
        std::vector<float> means;
        // Sixteen-bit samples are stored high byte first.
        auto sample = [&](std::int64_t x, std::int64_t y, int c) -> std::uint64_t {
            const std::uint8_t* p = whole.rows.row(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x) * pb;
            return pb == 4 ? p[c] : (std::uint64_t{p[2 * c]} << 8) | p[2 * c + 1];
        };
        for (std::int64_t j = 0; j < oh; ++j)
            for (std::int64_t i = 0; i < ow; ++i) {
                const std::int64_t x = s.x + i * s.step, y = s.y + j * s.step;
                if (!floats) {
                    const std::uint8_t* p = whole.rows.row(static_cast<std::size_t>(y)) + x * pb;
                    bytes.insert(bytes.end(), p, p + pb);
                    continue;
                }
                // Boxes at the right and bottom edges shrink to the pixels that remain. With 32
                // columns and step 5, the seventh box starts at column 30 and averages 2 columns,
                // not 5.
                const std::int64_t rows = std::min(s.step, h - j * s.step), cols = std::min(s.step, w - i * s.step);
                for (int c = 0; c < 4; ++c) {
                    std::uint64_t sum = 0;
                    for (std::int64_t dy = 0; dy < rows; ++dy)
                        for (std::int64_t dx = 0; dx < cols; ++dx) sum += sample(x + dx, y + dy, c);
                    // The sum stays an integer and is rounded to float once, after the division;
                    // the means are later compared for exact equality.
                    means.push_back(static_cast<float>(double(sum) / (double(rows * cols) * (pb == 4 ? 255.0 : 65535.0))));
                }
            }
        for (const std::size_t strip : {std::size_t{1}, std::size_t{4}}) {
            const test::Bytes png = test::readFile(path);
            MemorySource source(png.data(), png.size());
            RowDecoder decoder(LibpngMessages::Capture, options);
            ASSERT_TRUE(decoder.open(source));
            StripDecoder strips(decoder);
            ASSERT_TRUE(strips.sample(s));
            ASSERT_EQ(strips.width(), ow);
            ASSERT_EQ(strips.height(), oh);
            Collect got;
            got.rowBytes = static_cast<std::size_t>(ow) * pb;
            got.width = static_cast<std::size_t>(ow);
            for (std::int64_t y = 0; y < oh; y += static_cast<std::int64_t>(strip)) {
                // The last strip is cut to the rows left, since asking for more must fail: 7 rows
                // in strips of 4 are read as 4, then 3.
                const Status status = strips.read(source, std::min<std::size_t>(strip, oh - y), got);
                ASSERT_TRUE(status) << status.message;
            }
            EXPECT_FALSE(strips.read(source, 1, got)) << "no row past the last";
            // Both buffers are compared for every choice. The kind not expected is empty, so rows
            // handed to the wrong callback also fail the test.
            EXPECT_EQ(got.bytes, bytes) << "strips of " << strip << ", full precision " << full;
            EXPECT_EQ(got.means, means) << "strips of " << strip << ", full precision " << full;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StripChoices,
    ::testing::Values(Choice{"basn6a08.png", sampling(0, 0, 0, 0, 1, false)},
                      Choice{"basn6a08.png", sampling(5, 3, 10, 7, 1, false)},
                      Choice{"basn6a08.png", sampling(20, 25, 100, 100, 1, false)},
                      Choice{"basn6a08.png", sampling(2, 1, 20, 13, 4, false)},
                      Choice{"basn6a08.png", sampling(0, 0, 0, 0, 5, true)},
                      Choice{"basn6a08.png", sampling(3, 2, 17, 11, 3, true)},
                      Choice{"basn6a08.png", sampling(0, 0, 0, 0, 64, true)},
                      Choice{"basi6a16.png", sampling(1, 2, 25, 20, 1, false)},
                      Choice{"basi6a16.png", sampling(0, 0, 0, 0, 3, true)},
                      Choice{"basn2c16.png", sampling(0, 0, 0, 0, 6, true)},
                      Choice{"basn3p02.png", sampling(0, 0, 0, 0, 7, true)},
                      Choice{"basn0g01.png", sampling(3, 5, 9, 9, 2, false)}),
    nameOf);

TEST(StripDecoder, RefusesChoicesOutsideTheImage) {
    const test::Bytes png = test::readFile(std::string(VANTREL_PNGSUITE_DIR) + "/basn6a08.png");  // 32 x 32
    // Only a start outside the image, a negative width or a zero step is refused here; a region
    // that merely overhangs the edge is valid, as the table's 100 x 100 choice shows.
    for (const Sampling& s : {sampling(32, 0, 0, 0, 1, false), sampling(0, 32, 0, 0, 1, false),
                              sampling(-1, 0, 0, 0, 1, false), sampling(0, 0, 0, 0, 0, false),
                              sampling(0, 0, -5, 0, 1, false)}) {
        MemorySource source(png.data(), png.size());
        RowDecoder decoder(LibpngMessages::Capture);
        ASSERT_TRUE(decoder.open(source));
        StripDecoder strips(decoder);
        EXPECT_EQ(strips.sample(s).failure, Failure::Invalid);
    }
}

// Bands of fixed rows, as a strip save lays them out, and the rows above each
// band that it reads.
TEST(BandEncoder, BandsOfFixedRowsEncodeTheImage) {
    const int w = 40, h = 1000;
    std::vector<float> plane(std::size_t(w) * h);
    // The pattern repeats every 251 pixels, out of step with the 40-pixel rows, so bands starting
    // 300 rows apart hold different values.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % 251) / 250.0f;
    WriteOptions options;
    SampleRows rows;
    ASSERT_TRUE(packPlanes(w, h, plane.data(), plane.data(), plane.data(), plane.data(), options, rows));
    BandEncoder encoder;
    EXPECT_EQ(encoder.start(w, h, 3, options, 300).failure, Failure::Invalid) << "1000 rows are 4 bands of 300";
    ASSERT_TRUE(encoder.start(w, h, 4, options, 300));
    EXPECT_EQ(encoder.firstRow(3), 900u);
    EXPECT_EQ(encoder.rowCount(3), 100u);
    EXPECT_EQ(encoder.rowsAbove(0), 0u);
    // A row is 40 pixels of 4 bytes plus its filter byte, 161 in all. Covering the 32768-byte
    // window takes 204 rows, and one more makes 205.
    EXPECT_EQ(encoder.rowsAbove(1), (32768u + 160u) / 161u + 1u) << "the window's rows and the row above them";
    SampleRowSource source(rows);
    // Encodes bands 3, 2, 1, 0, so no band can depend on an earlier one being encoded first. All
    // four are done before assemble.
    for (std::size_t b = 4; b-- > 0;) ASSERT_TRUE(encoder.encodeBand(b, source));
    ByteBuffer out;
    ASSERT_TRUE(encoder.assemble(out));
    const test::Bytes png(out.data(), out.data() + out.size());
    const test::StripDecode back = test::decodeInStrips(png, ReadOptions());
    ASSERT_TRUE(back) << back.status.message;
    // Compares with the packed samples rather than the float plane, so rounding during packing
    // plays no part.
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(back.rows.row(y), rows.rows[y], rows.rowBytes)) << "row " << y;
}

}  // namespace
}  // namespace vantrel
