// The band encoder: libpng's filter choice, its one-band stream byte for
// byte libpng's, and any split into bands decoding to the same rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "band_encoder.h"
#include "png_codec.h"
#include "row_filter.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;

// Runs images through libpng's encoder and the band encoder and compares the results. libpngFile
// gives the reference; bandFile starts an encoder, encodes the bands on separate threads and
// assembles them once the threads have joined. A one-band file must equal libpng's bytes. For
// several bands inflateIdat reduces both files to their filtered rows, which must agree, and a
// separate decoder must give back the samples. Below that level, filterRow is held to
// filterRowScalar, and the last tests cover band counts, refused calls and images read from disk.
enum class Kind { Noise, Smooth, Flat };

const char* nameOf(Kind kind) { return kind == Kind::Noise ? "noise" : kind == Kind::Smooth ? "smooth" : "flat"; }

// An image of each kind: random bytes, a photo-like ramp with a little
// noise (where every filter wins somewhere), and flat areas with stripes.
RGBAImage makeImage(int width, int height, Kind kind, unsigned seed = 1) {
    RGBAImage image = allocateRGBA(width, height);
    // The generator is seeded from the argument, so equal arguments give the same image and a
    // failing case can be repeated.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(static_cast<std::size_t>(y));
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint8_t& v = row[4 * x + c];
                switch (kind) {
                    case Kind::Noise: v = static_cast<std::uint8_t>(random()); break;
                    case Kind::Smooth:
                        // At x 30, y 20, channel 1 the ramp is (60 + 40 + 600 / 64) / 3 = 109 / 3
                        // = 36, and the noise makes it 36 to 40. Larger images pass 255 and the
                        // cast wraps, which adds sharp edges to the ramp.
                        v = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c) + (x * y) / 64) / 3 + random() % 5);
                        break;
                    // Stripes three pixels wide stand at every 50th column in rows 0 to 36, then
                    // again from row 111, since y / 37 must be a multiple of 3. Elsewhere the four
                    // channels are the constants 0, 40, 80 and 120.
                    case Kind::Flat: v = static_cast<std::uint8_t>(((y / 37) % 3 == 0 && x % 50 < 3) ? 200 : 40 * c); break;
                }
            }
    }
    return image;
}

// Rows copied from an 8-bit image.
class ImageRows final : public RowSource {
public:
    explicit ImageRows(const RGBAImage& image) : image_(image) {}
    // Writes the rows packed, 4 * width bytes each and without a filter byte, so `out` needs room
    // for count times that. The range is not checked here: the caller must stay within the image's
    // height.
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        const std::size_t bytes = 4 * static_cast<std::size_t>(image_.width);
        for (std::size_t y = first; y < first + count; ++y, out += bytes) std::memcpy(out, image_.row(y), bytes);
        return true;
    }

private:
    // A reference, not a copy: the image must outlive this source and any encodeBand call that
    // uses it.
    const RGBAImage& image_;
};

Bytes bytesOf(const ByteBuffer& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.size()); }

Bytes libpngFile(const RGBAImage& image) {
    ByteBuffer out;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one. After a failure the test goes on with whatever the
    // buffer holds.
    EXPECT_TRUE(encodeRGBA(image, out, LibpngMessages::Capture));
    return bytesOf(out);
}

// The band encoder's file, its bands encoded on threads of their own, all
// at once, the last started first.
Bytes bandFile(const RGBAImage& image, std::size_t bands) {
    BandEncoder encoder;
    EXPECT_TRUE(encoder.start(image.width, image.height, bands));
    // Sized before the threads start, so that each thread writes an element of its own and the
    // vector needs no lock and does not move.
    std::vector<Status> results(bands);
    std::vector<std::thread> threads;
    // Counts an unsigned index down without passing below zero: 3 bands give 2, 1, 0. The lambda
    // takes b by value because the loop changes it while the threads run.
    for (std::size_t b = bands; b-- > 0;)
        threads.emplace_back([&, b] {
            ImageRows rows(image);
            results[b] = encoder.encodeBand(b, rows);
        });
    // The joins must come before the results are read and before assemble, which needs the bands
    // finished.
    for (std::thread& t : threads) t.join();
    for (const Status& s : results) EXPECT_TRUE(s) << s.message;
    ByteBuffer out;
    EXPECT_TRUE(encoder.assemble(out));
    return bytesOf(out);
}

std::uint32_t bigEndian(const std::uint8_t* p) {
    // The bytes are widened before the shift, since a first byte of 128 or more would otherwise be
    // shifted into the sign bit of an int. The bytes 0, 0, 32, 0 give 8192.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The inflated image data of a PNG file, checked on the way as a reader
// would: every chunk's CRC, IDAT chunks of 8 KiB but the last, and one zlib
// stream whose Adler-32 zlib checks, ending at the end of the data.
struct Inflated {
    // Set only after the last check has passed. Until then `problem` names the first fault found,
    // and `data` is not to be used.
    bool ok = false;
    std::string problem;
    Bytes data;
};

Inflated inflateIdat(const Bytes& png, std::size_t expectedSize) {
    Inflated result;
    Bytes stream;
    std::vector<std::uint32_t> idatSizes;
    // Starts after the 8-byte signature. A chunk is 12 bytes (length, type, CRC) plus its data: an
    // IHDR at 8 with 13 data bytes has its CRC at 29, and the next chunk starts at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian(&png[at]);
        // Must come before the CRC is computed, or a wrong length would make the reads below run
        // off the buffer. The comma form sets the problem and returns the result in one statement.
        if (at + 12 + length > png.size()) return result.problem = "chunk past the end", result;
        // A PNG chunk's CRC covers the type and the data but not the length field, hence the start
        // at at + 4 and the 4 + length bytes.
        const uLong crc = crc32(0, &png[at + 4], 4 + length);
        if (crc != bigEndian(&png[at + 8 + length])) return result.problem = "bad CRC at " + std::to_string(at), result;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), &png[at + 8], &png[at + 8 + length]);
            idatSizes.push_back(length);
        }
        at += 12 + length;
    }
    // Written as i + 1 < size so that an empty list does not underflow. A file without IDAT passes
    // this loop and is reported by inflate below, which cannot reach a stream end.
    for (std::size_t i = 0; i + 1 < idatSizes.size(); ++i)
        if (idatSizes[i] != 8192) return result.problem = "an IDAT chunk is not 8 KiB", result;
    // With one spare byte, data that is one byte too long comes back longer than expected, and
    // anything beyond that leaves inflate short of Z_STREAM_END.
    result.data.resize(expectedSize + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return result.problem = "inflateInit", result;
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = result.data.data();
    z.avail_out = static_cast<uInt>(result.data.size());
    const int status = inflate(&z, Z_FINISH);
    const std::size_t out = result.data.size() - z.avail_out;
    const bool consumed = z.avail_in == 0;
    // Comes before the status checks so that their early returns do not leak zlib's state.
    inflateEnd(&z);
    if (status != Z_STREAM_END) return result.problem = "inflate gave " + std::to_string(status), result;
    // This is what shows that the bands join into a single zlib stream: a second stream after the
    // first would be left unread here.
    if (!consumed) return result.problem = "data after the zlib stream", result;
    result.data.resize(out);
    result.ok = true;
    return result;
}

// ---- The filter choice

// Every pixel size a save's options give: 8-bit grey, grey+alpha and 16-bit
// grey, RGB, RGBA and 16-bit grey+alpha, 16-bit RGB, 16-bit RGBA.
const std::size_t kPixelSizes[] = {1, 2, 3, 4, 6, 8};

TEST(RowFilter, VectorCodeMakesTheByteRulesChoiceForEveryPixelSizeWidthAndFilterSet) {
    std::mt19937 random(3);
    for (std::size_t pixelBytes : kPixelSizes) {
        int chosen[5] = {};
        for (std::size_t width : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 101}) {
            const std::size_t bytes = pixelBytes * width;
            for (Kind kind : {Kind::Noise, Kind::Smooth, Kind::Flat}) {
                // Rows of the first `bytes` bytes of an RGBA image's rows.
                const RGBAImage image = makeImage(static_cast<int>((bytes + 3) / 4), 6, kind, static_cast<unsigned>(width));
                for (FilterSet filters : {kAllFilters, defaultFilters(width, 1), defaultFilters(1, 2), FilterSet{1u << kFilterPaeth},
                                          FilterSet{1u << kFilterAvg}, FilterSet{(1u << kFilterAvg) | (1u << kFilterSub)}}) {
                    std::vector<std::uint8_t> zeros(bytes, 0), vector(bytes + 1), scalar(bytes + 1);
                    for (std::size_t y = 0; y < 6; ++y) {
                        const std::uint8_t* prev = y == 0 ? zeros.data() : image.row(y - 1);
                        const RowFilter v = filterRow(image.row(y), prev, bytes, pixelBytes, filters, vector.data());
                        const RowFilter s = filterRowScalar(image.row(y), prev, bytes, pixelBytes, filters, scalar.data());
                        ASSERT_EQ(v, s) << pixelBytes << "-byte pixels, width " << width << " " << nameOf(kind) << " row " << y;
                        ASSERT_EQ(vector, scalar) << pixelBytes << "-byte pixels, width " << width << " " << nameOf(kind)
                                                  << " row " << y;
                        ASSERT_TRUE(filters & (1u << v));
                        ++chosen[v];
                    }
                }
            }
        }
        // Random rows with runs of equal bytes, where sums tie.
        for (int trial = 0; trial < 2000; ++trial) {
            const std::size_t bytes = pixelBytes * (1 + random() % 40);
            std::vector<std::uint8_t> row(bytes), prev(bytes), vector(bytes + 1), scalar(bytes + 1);
            const unsigned spread = 1u + random() % 256;
            for (std::size_t i = 0; i < bytes; ++i) {
                row[i] = static_cast<std::uint8_t>(random() % spread);
                prev[i] = static_cast<std::uint8_t>(random() % spread);
            }
            const RowFilter v = filterRow(row.data(), prev.data(), bytes, pixelBytes, kAllFilters, vector.data());
            ASSERT_EQ(v, filterRowScalar(row.data(), prev.data(), bytes, pixelBytes, kAllFilters, scalar.data()));
            ASSERT_EQ(vector, scalar) << pixelBytes << "-byte pixels, trial " << trial;
            ++chosen[v];
        }
        for (int f = 0; f < 5; ++f)
            EXPECT_GT(chosen[f], 0) << "filter " << f << " never chosen for " << pixelBytes << "-byte pixels: the cases miss it";
    }
}

// A set of one filter is used as it is, with no sums (libpng's "only" paths).
TEST(RowFilter, ASetOfOneFilterIsAlwaysThatFilter) {
    // 24 bytes: whole pixels of every size.
    std::uint8_t row[24], prev[24];
    for (int i = 0; i < 24; ++i) {
        row[i] = static_cast<std::uint8_t>(37 * i + 11);
        prev[i] = static_cast<std::uint8_t>(row[i] - 1);
    }
    for (std::size_t pixelBytes : kPixelSizes)
        for (int f = 0; f < 5; ++f) {
            std::uint8_t out[25], scalar[25];
            EXPECT_EQ(filterRow(row, prev, 24, pixelBytes, 1u << f, out), f);
            filterRowScalar(row, prev, 24, pixelBytes, 1u << f, scalar);
            EXPECT_EQ(std::memcmp(out, scalar, 25), 0) << pixelBytes << "-byte pixels, filter " << f;
        }
}

TEST(RowFilter, DefaultFiltersDropThoseANarrowOrOneRowImageCannotUse) {
    EXPECT_EQ(defaultFilters(5, 5), kAllFilters);
    // In a single row the row above is zeros, so Up equals None and Paeth equals Sub. In a single
    // column there is no left pixel, so Sub equals None and Paeth equals Up.
    EXPECT_EQ(defaultFilters(5, 1), (1u << kFilterNone) | (1u << kFilterSub));
    EXPECT_EQ(defaultFilters(1, 5), (1u << kFilterNone) | (1u << kFilterUp));
    EXPECT_EQ(defaultFilters(1, 1), 1u << kFilterNone);
}

TEST(RowFilter, UsableFiltersNarrowAChosenSetAndFallBackToNone) {
    const FilterSet avg = 1u << kFilterAvg, none = 1u << kFilterNone;
    EXPECT_EQ(usableFilters(avg, 5, 5), avg);
    EXPECT_EQ(usableFilters(avg, 5, 1), none);
    EXPECT_EQ(usableFilters(avg, 1, 5), none);
    EXPECT_EQ(usableFilters(none, 1, 1), none);
    EXPECT_EQ(usableFilters(avg | (1u << kFilterUp), 1, 5), 1u << kFilterUp);
    EXPECT_EQ(usableFilters(kAllFilters, 7, 3), defaultFilters(7, 3));
}

// ---- Streams

struct SizeCase {
    int width, height;
    Kind kind;
};

// GoogleTest finds this by its name and argument type and uses it to show the case in failure
// messages, in place of the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " " << nameOf(c.kind); }

// GoogleTest allows only letters, digits and underscores in these names and needs them unique in a
// suite, as in 5x4099_smooth.
std::string caseName(const SizeCase& c) { return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + nameOf(c.kind); }

// Tiny images (whose zlib window libpng shrinks), one row, one column, odd
// widths, a stream of exactly one IDAT chunk's size and more, tall narrow
// images with thousands of rows.
const SizeCase kSizes[] = {
    {1, 1, Kind::Noise},       {1, 7, Kind::Smooth},     {7, 1, Kind::Noise},     {2, 2, Kind::Flat},
    {3, 5, Kind::Noise},       {33, 17, Kind::Smooth},   {64, 64, Kind::Flat},    {127, 31, Kind::Noise},
    {257, 130, Kind::Smooth},  {1024, 64, Kind::Noise},  {1000, 40, Kind::Flat},  {5, 4099, Kind::Smooth},
    {1, 4096, Kind::Noise},    {4096, 3, Kind::Smooth},  {300, 300, Kind::Smooth}};

class OneBand : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OneBand, FileIsByteForByteLibpngs) {
    const SizeCase& c = GetParam();
    const RGBAImage image = makeImage(c.width, c.height, c.kind);
    const Bytes libpng = libpngFile(image);
    const Bytes ours = bandFile(image, 1);
    // Must stop the test on a difference: std::mismatch below is bounded by our file alone and
    // would read past the end of a shorter libpng file.
    ASSERT_EQ(ours.size(), libpng.size());
    EXPECT_TRUE(ours == libpng) << "first difference at byte "
                                << std::mismatch(ours.begin(), ours.end(), libpng.begin()).first - ours.begin();
}

INSTANTIATE_TEST_SUITE_P(Sizes, OneBand, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return caseName(info.param); });

struct BandCase {
    SizeCase size;
    std::size_t bands;
};

void PrintTo(const BandCase& c, std::ostream* os) {
    PrintTo(c.size, os);
    *os << " in " << c.bands << " bands";
}

class Bands : public ::testing::TestWithParam<BandCase> {};

// The split changes only how the rows are deflated: the inflated data is
// libpng's, row filters included, and the samples decode as the image's.
TEST_P(Bands, InflateToLibpngsRowsAndDecodeToTheImage) {
    const BandCase& c = GetParam();
    const RGBAImage image = makeImage(c.size.width, c.size.height, c.size.kind);
    // Each row is a filter byte and 4 bytes a pixel: 7 by 3 gives 3 * (28 + 1) = 87.
    const std::size_t rawSize = static_cast<std::size_t>(c.size.height) * (4 * static_cast<std::size_t>(c.size.width) + 1);
    const Bytes ours = bandFile(image, c.bands);
    const Inflated got = inflateIdat(ours, rawSize), expected = inflateIdat(libpngFile(image), rawSize);
    ASSERT_TRUE(got.ok) << got.problem;
    ASSERT_TRUE(expected.ok) << expected.problem;
    // The rows are compared still filtered, so a band whose first row was filtered as if no row
    // lay above it would normally show here, even though the decoded image could be right.
    EXPECT_TRUE(got.data == expected.data);
    const std::vector<std::string> types = test::chunkTypes(ours);
    // Three chunks at least, so that one or more IDAT chunks lie between the first and the last,
    // where the loop below accepts nothing else.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << "chunk " << i;

    test::ScratchDir dir;
    test::writeFile(dir.file("bands.png"), ours);
    const test::Decoded decoded = test::decodeIndependently(dir.file("bands.png"));
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.width, static_cast<std::uint32_t>(c.size.width));
    ASSERT_EQ(decoded.height, static_cast<std::uint32_t>(c.size.height));
    for (int y = 0; y < c.size.height; ++y)
        ASSERT_EQ(std::memcmp(&decoded.rgba[4 * static_cast<std::size_t>(y) * c.size.width], image.row(y),
                              4 * static_cast<std::size_t>(c.size.width)), 0) << "row " << y;
}

// Bands of one row, a band boundary within the context rows of the next (a
// narrow image, whose 32 KiB window spans thousands of rows), band counts
// that do not divide the height, and as many bands as rows.
const BandCase kBandCases[] = {
    {{1, 2, Kind::Noise}, 2},        {{7, 3, Kind::Smooth}, 3},      {{3, 5, Kind::Noise}, 2},
    {{127, 31, Kind::Noise}, 31},    {{257, 130, Kind::Smooth}, 3},  {{257, 130, Kind::Flat}, 8},
    {{1024, 64, Kind::Noise}, 5},    {{1000, 40, Kind::Flat}, 7},    {{5, 4099, Kind::Smooth}, 4},
    {{1, 4096, Kind::Noise}, 16},    {{4096, 3, Kind::Smooth}, 3},   {{300, 300, Kind::Smooth}, 8},
    {{512, 512, Kind::Smooth}, 2},   {{512, 512, Kind::Noise}, 8}};

INSTANTIATE_TEST_SUITE_P(Splits, Bands, ::testing::ValuesIn(kBandCases), [](const auto& info) {
    return caseName(info.param.size) + "_in_" + std::to_string(info.param.bands);
});

// pngcheck, a checker of its own (CRCs, the zlib stream, the chunk rules).
TEST(BandFile, PassesPngcheck) {
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "pngcheck is not installed";
    test::ScratchDir dir;
    for (Kind kind : {Kind::Noise, Kind::Smooth, Kind::Flat}) {
        const std::string path = dir.file(std::string(nameOf(kind)) + ".png");
        test::writeFile(path, bandFile(makeImage(600, 400, kind), 6));
        EXPECT_EQ(std::system(("pngcheck -q '" + path + "'").c_str()), 0) << nameOf(kind);
    }
}

// ---- Band counts and refusals

// One band per thread of at least 256 KiB of rows, and up to four per thread
// of at least 512 KiB each, for threads that finish early to take.
TEST(BandCount, UpToFourBandsPerThreadButNoneTooSmall) {
    struct Case {
        int width, height, parallelism;
        std::size_t bands;
    };
    const Case cases[] = {
        {4096, 4096, 8, 32}, {4096, 4096, 4, 16}, {2560, 1600, 8, 31}, {2560, 1600, 4, 16},
        {1024, 1024, 8, 8},  {1024, 1024, 1, 1},  {1024, 1024, 0, 1},  {256, 256, 8, 1},
        {512, 512, 8, 4},    {100000, 2, 8, 2},   {1000000, 20, 8, 20}, {1, 1, 8, 1},
        {0, 5, 8, 1},        {4096, 4096, 64, 128}};
    for (const Case& c : cases)
        EXPECT_EQ(BandEncoder::bandCount(c.width, c.height, c.parallelism), c.bands)
            << c.width << "x" << c.height << " on " << c.parallelism;
}

// Rows that cannot be had from row `failAt` on.
class FailingRows final : public RowSource {
public:
    explicit FailingRows(const RGBAImage& image, std::size_t failAt) : rows_(image), failAt_(failAt) {}
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        // A request that reaches past failAt_ is refused whole, with nothing written. With failAt
        // 15, rows 0 to 9 are given, while rows 10 to 19 are not, since 20 is over 15.
        return first + count <= failAt_ && rows_.rows(first, count, out);
    }

private:
    ImageRows rows_;
    std::size_t failAt_;
};

TEST(BandEncoder, RefusesWhatItCannotTakeAndNeverAssemblesAnIncompleteImage) {
    BandEncoder encoder;
    // The four refusals are an empty width, no bands, more bands than rows, and a width just over
    // libpng's default limit of 1,000,000. The same encoder must then still accept a valid start.
    EXPECT_EQ(encoder.start(0, 5, 1).failure, Failure::Invalid);
    EXPECT_EQ(encoder.start(5, 5, 0).failure, Failure::Invalid);
    EXPECT_EQ(encoder.start(5, 5, 6).failure, Failure::Invalid);
    EXPECT_EQ(encoder.start(1000001, 1, 1).failure, Failure::Invalid);

    const RGBAImage image = makeImage(40, 30, Kind::Smooth);
    ASSERT_TRUE(encoder.start(40, 30, 3));
    ImageRows rows(image);
    FailingRows failing(image, 15);
    ByteBuffer out;
    EXPECT_EQ(encoder.assemble(out).failure, Failure::Invalid);
    EXPECT_TRUE(encoder.encodeBand(0, rows));
    EXPECT_EQ(encoder.encodeBand(0, rows).failure, Failure::Invalid) << "a band encoded twice";
    EXPECT_EQ(encoder.encodeBand(3, rows).failure, Failure::Invalid) << "no band 3";
    // A row source that returns false is reported as NoMemory, which tells it apart from the
    // Invalid of a wrong call. 30 rows in 3 bands are 10 rows each.
    EXPECT_EQ(encoder.encodeBand(1, failing).failure, Failure::NoMemory) << "band 1 reads rows 10 to 19";
    // A failed band does not stop the others from being encoded; it is assemble that must refuse
    // the image.
    EXPECT_TRUE(encoder.encodeBand(2, rows));
    EXPECT_EQ(encoder.assemble(out).failure, Failure::Invalid) << "band 1 failed";
    // The refused assemblies must leave the buffer empty, so a caller cannot take a partial file
    // for a whole one.
    EXPECT_EQ(out.size(), 0u);
}

// Orders in which the bands of a strip save finish.
struct FinishOrder {
    const char* name;
    std::vector<std::size_t> (*order)(std::size_t bands);
};

const FinishOrder kFinishOrders[] = {
    {"in_order", [](std::size_t n) {
         std::vector<std::size_t> o(n);
         for (std::size_t b = 0; b < n; ++b) o[b] = b;
         return o;
     }},
    {"pairs_swapped", [](std::size_t n) {
         std::vector<std::size_t> o(n);
         for (std::size_t b = 0; b < n; ++b) o[b] = b % 2 == 0 ? (b + 1 < n ? b + 1 : b) : b - 1;
         return o;
     }},
    {"last_first", [](std::size_t n) {
         std::vector<std::size_t> o{n - 1};
         for (std::size_t b = 0; b + 1 < n; ++b) o.push_back(b);
         return o;
     }},
};

class FinishOrders : public ::testing::TestWithParam<FinishOrder> {};

// Bands written as they finish: the encoder holds only bands that finished
// before one above them, never the file, and the bytes are those of the
// file assembled at the end, byte for byte.
TEST_P(FinishOrders, BandsWrittenAsTheyFinishAreNotHeldAndMakeTheSameFile) {
    const RGBAImage image = makeImage(256, 512, Kind::Noise);
    const std::size_t bands = 64, bandRows = 8;
    BandEncoder whole;
    ASSERT_TRUE(whole.start(image.width, image.height, bands, WriteOptions(), bandRows));
    ImageRows rows(image);
    for (std::size_t b = 0; b < bands; ++b) ASSERT_TRUE(whole.encodeBand(b, rows));
    ByteBuffer expected;
    ASSERT_TRUE(whole.assemble(expected));

    BandEncoder encoder;
    ASSERT_TRUE(encoder.start(image.width, image.height, bands, WriteOptions(), bandRows));
    ByteBuffer out;
    BufferSink sink(out);
    std::vector<bool> done(bands, false);
    std::size_t most = 0;
    for (const std::size_t b : GetParam().order(bands)) {
        ASSERT_TRUE(encoder.encodeBand(b, rows));
        done[b] = true;
        const std::size_t before = out.size();
        ASSERT_TRUE(encoder.writeReady(sink));
        std::size_t prefix = 0;
        while (prefix < bands && done[prefix]) ++prefix;
        const bool onlyPrefix = std::count(done.begin(), done.end(), true) == static_cast<long>(prefix);
        if (onlyPrefix) {
            EXPECT_EQ(encoder.heldBytes(), 0u) << "after band " << b;
            EXPECT_GT(out.size(), before) << "band " << b << " (over 8 KiB of noise) was not written";
        } else {
            EXPECT_GT(encoder.heldBytes(), 0u) << "band " << b << " finished out of order";
        }
        most = std::max(most, encoder.heldBytes());
    }
    EXPECT_LT(most, 2 * expected.size() / bands) << "at most one band waits, of about 1/64 of the file";
    ASSERT_TRUE(encoder.finish(sink));
    EXPECT_EQ(bytesOf(out), bytesOf(expected));
    EXPECT_EQ(encoder.finish(sink).failure, Failure::Invalid) << "finished twice";
}

INSTANTIATE_TEST_SUITE_P(Orders, FinishOrders, ::testing::ValuesIn(kFinishOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that refuses everything after its first `room` bytes.
class FullSink final : public ByteSink {
public:
    explicit FullSink(std::size_t room) : room_(room) {}
    Status put(const std::uint8_t*, std::size_t n) noexcept override {
        if (n > room_) return Status::fromErrno(ENOSPC);
        room_ -= n;
        return Status::ok();
    }

private:
    std::size_t room_;
};

TEST(BandEncoder, ASinksFailureEndsTheFile) {
    const RGBAImage image = makeImage(64, 64, Kind::Noise);
    BandEncoder encoder;
    ASSERT_TRUE(encoder.start(image.width, image.height, 4, WriteOptions(), 16));
    ImageRows rows(image);
    FullSink sink(100);
    ASSERT_TRUE(encoder.encodeBand(0, rows));
    EXPECT_TRUE(encoder.writeReady(sink)) << "the header and band 0's first 8 KiB wait for more";
    for (std::size_t b = 1; b < 4; ++b) ASSERT_TRUE(encoder.encodeBand(b, rows));
    EXPECT_EQ(encoder.writeReady(sink).error, ENOSPC);
    EXPECT_EQ(encoder.finish(sink).error, ENOSPC) << "no file after a lost piece";
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Real images of every kind: each PngSuite file and fuzz seed that decodes,
// saved in one band, gives libpng's file byte for byte.
TEST(OneBandOnRealImages, EveryPngSuiteAndCorpusImageGivesLibpngsFile) {
    int compared = 0;
    for (const char* folder : {VANTREL_PNGSUITE_DIR, VANTREL_CORPUS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".png") continue;
            RGBAImage image;
            if (!decodeFile(entry.path().c_str(), image, LibpngMessages::Capture)) continue;  // the damaged ones
            // Both sides encode the decoded RGBA samples; the file on disk is just a source of
            // pixels and is not itself compared.
            EXPECT_TRUE(bandFile(image, 1) == libpngFile(image)) << entry.path();
            ++compared;
        }
    }
    // Without this floor, an empty folder or a decoder that refused nearly everything would let
    // the test pass having compared next to nothing.
    EXPECT_GT(compared, 150);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// ---- Every save's options

struct OptionCase {
    int bitDepth;
    Layout layout;
    int level;
    ColourChunk chunk;
    int intent;
    int rowFilter = -1;  // one filter for every row, -1 the level's choice
};

const char* layoutName(Layout layout) {
    switch (layout) {
        case Layout::RGB: return "RGB";
        case Layout::Grey: return "Grey";
        case Layout::GreyAlpha: return "GreyAlpha";
        case Layout::Palette: return "Palette";
        case Layout::Smallest: return "Smallest";
        case Layout::RGBA: break;
    }
    return "RGBA";
}

std::string optionName(const OptionCase& c) {
    std::string name = std::to_string(c.bitDepth) + "bit_" + layoutName(c.layout) + "_level" +
                       (c.level < 0 ? std::string("Default") : std::to_string(c.level));
    if (c.chunk == ColourChunk::SRGB) name += "_sRGB" + std::to_string(c.intent);
    if (c.chunk == ColourChunk::Gamma) name += "_gAMA";
    if (c.rowFilter >= 0) name += "_rowFilter" + std::to_string(c.rowFilter);
    return name;
}

void PrintTo(const OptionCase& c, std::ostream* os) { *os << optionName(c); }

WriteOptions optionsOf(const OptionCase& c) {
    WriteOptions options;
    options.bitDepth = c.bitDepth;
    options.layout = c.layout;
    options.level = c.level;
    options.chunk = c.chunk;
    options.srgbIntent = c.intent;
    options.gamma = 0.45455;
    options.rowFilter = c.rowFilter;
    return options;
}

// Every bit depth, layout, level (libpng's default, stored, the Average
// filter with runs, a zlib-ng medium level, 6 given and the slowest) and
// colour chunk (sRGB with two intents, gAMA of 1/2.2).
std::vector<OptionCase> allOptions() {
    std::vector<OptionCase> cases;
    for (int depth : {8, 16})
        for (Layout layout : {Layout::RGBA, Layout::RGB, Layout::Grey, Layout::GreyAlpha})
            for (int level : {-1, 0, 1, 3, 6, 9})
                for (auto [chunk, intent] : {std::pair{ColourChunk::None, 0}, std::pair{ColourChunk::SRGB, 0},
                                             std::pair{ColourChunk::SRGB, 3}, std::pair{ColourChunk::Gamma, 0}})
                    cases.push_back({depth, layout, level, chunk, intent});
    // One row filter for every row (each of the five) at the default level, the run level,
    // the stored one and a medium one, with and without alpha and at 16 bits.
    for (int filter = 0; filter <= 4; ++filter)
        for (auto [depth, layout] : {std::pair{8, Layout::RGBA}, std::pair{8, Layout::RGB}, std::pair{16, Layout::RGBA},
                                     std::pair{8, Layout::Grey}})
            for (int level : {-1, 0, 1, 4}) cases.push_back({depth, layout, level, ColourChunk::None, 0, filter});
    return cases;
}

enum class Fixture { Photo, Flat, OneWide, OneRow, Large };

struct FixtureCase {
    Fixture fixture;
    int width, height;
    std::size_t bands;  // for the split; 1 when the image has one row
};

const char* fixtureName(Fixture f) {
    switch (f) {
        case Fixture::Photo: return "photo";
        case Fixture::Flat: return "flat";
        case Fixture::OneWide: return "one pixel wide";
        case Fixture::OneRow: return "one row";
        case Fixture::Large: return "large";
    }
    return "?";
}

// A photo-like image with noise, a flat one with stripes, a column, a row,
// and one of several bands' worth of rows at every depth.
const FixtureCase kFixtures[] = {{Fixture::Photo, 67, 41, 3},   {Fixture::Flat, 90, 60, 4},
                                 {Fixture::OneWide, 1, 57, 5},  {Fixture::OneRow, 83, 1, 1},
                                 {Fixture::Large, 300, 700, 8}};

// Packed rows for the options filled sample by sample (big-endian at 16
// bits): a smooth ramp per channel plus noise for the photo-like images
// (the low byte of a 16-bit sample noisier still), runs of one value with
// stripes for the flat one.
SampleRows packedFixture(const FixtureCase& f, const WriteOptions& options) {
    SampleRows rows;
    EXPECT_TRUE(allocateSampleRows(f.width, f.height, options, rows));
    std::mt19937 random(static_cast<unsigned>(f.width * 131 + f.height));
    const int bytesPerSample = options.bitDepth / 8;
    for (int y = 0; y < f.height; ++y) {
        std::uint8_t* row = rows.rows[y];
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < rows.channels; ++c) {
                unsigned v;
                if (f.fixture == Fixture::Flat)
                    v = ((y / 13) % 3 == 0 && x % 20 < 3) ? 0xC8C8u : 0x2828u * static_cast<unsigned>(c + 1);
                else
                    v = static_cast<unsigned>((x * (c + 1) + y * (3 - c % 3) + (x * y) / 64) * 97 % 65536) +
                        random() % 1200;
                std::uint8_t* at = row + (static_cast<std::size_t>(x) * rows.channels + c) * bytesPerSample;
                if (bytesPerSample == 2) {
                    at[0] = static_cast<std::uint8_t>(v >> 8);
                    at[1] = static_cast<std::uint8_t>(v);
                } else {
                    at[0] = static_cast<std::uint8_t>(v >> 8);
                }
            }
    }
    return rows;
}

Bytes sampleBandFile(const SampleRows& rows, const WriteOptions& options, std::size_t bands) {
    BandEncoder encoder;
    const Status started = encoder.start(rows.width, rows.height, bands, options);
    EXPECT_TRUE(started) << started.message;
    if (!started) return {};
    EXPECT_EQ(encoder.rowBytes(), rows.rowBytes);
    std::vector<Status> results(bands);
    std::vector<std::thread> threads;
    for (std::size_t b = bands; b-- > 0;)
        threads.emplace_back([&, b] {
            SampleRowSource source(rows);
            results[b] = encoder.encodeBand(b, source);
        });
    for (std::thread& t : threads) t.join();
    for (const Status& s : results) EXPECT_TRUE(s) << s.message;
    ByteBuffer out;
    EXPECT_TRUE(encoder.assemble(out));
    return bytesOf(out);
}

// The bytes before the first IDAT chunk: signature and header chunks.
Bytes beforeIdat(const Bytes& png) {
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + bigEndian(&png[at]))
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return Bytes(png.begin(), png.begin() + static_cast<long>(at));
    return png;
}

class EveryOption : public ::testing::TestWithParam<OptionCase> {};

// One band is libpng's file byte for byte; a split holds libpng's header
// chunks and libpng's filtered rows, and decodes (through libpng) to
// libpng's file's samples and colour information.
TEST_P(EveryOption, OneBandIsLibpngsFileAndBandsDecodeToItsSamples) {
    const WriteOptions options = optionsOf(GetParam());
    ASSERT_EQ(checkWriteOptions(options), "");
    for (const FixtureCase& f : kFixtures) {
        SCOPED_TRACE(fixtureName(f.fixture));
        const SampleRows rows = packedFixture(f, options);
        ByteBuffer reference;
        const Status encoded = encodeSampleRows(rows, options, reference, LibpngMessages::Capture);
        ASSERT_TRUE(encoded) << encoded.message;
        const Bytes libpng = bytesOf(reference);

        const Bytes one = sampleBandFile(rows, options, 1);
        ASSERT_EQ(one.size(), libpng.size());
        ASSERT_TRUE(one == libpng) << "first difference at byte "
                                   << std::mismatch(one.begin(), one.end(), libpng.begin()).first - one.begin();
        if (options.rowFilter >= 0) {
            // Every row has the filter asked for, or None where the image's shape leaves it
            // no row above (Up, Average, Paeth) or no pixel to the left (Sub, Average, Paeth).
            const std::size_t rowSize = rows.rowBytes + 1;
            const Inflated raw = inflateIdat(libpng, f.height * rowSize);
            ASSERT_TRUE(raw.ok) << raw.problem;
            const bool needsAbove = options.rowFilter >= 2, needsLeft = options.rowFilter % 2 == 1 || options.rowFilter == 4;
            const bool givesWay = (f.height == 1 && needsAbove) || (f.width == 1 && needsLeft);
            const int expectedFilter = givesWay ? 0 : options.rowFilter;
            for (int y = 0; y < f.height; ++y) ASSERT_EQ(raw.data[y * rowSize], expectedFilter) << "row " << y;
        }
        if (f.bands == 1) continue;

        const Bytes split = sampleBandFile(rows, options, f.bands);
        EXPECT_TRUE(beforeIdat(split) == beforeIdat(libpng));
        const std::size_t rawSize = static_cast<std::size_t>(f.height) * (rows.rowBytes + 1);
        const Inflated got = inflateIdat(split, rawSize), expected = inflateIdat(libpng, rawSize);
        ASSERT_TRUE(got.ok) << got.problem;
        ASSERT_TRUE(expected.ok) << expected.problem;
        EXPECT_TRUE(got.data == expected.data);

        ReadOptions stored;
        stored.fullPrecision = true;
        stored.gammaCorrection = false;
        const test::StripDecode ours = test::decodeInStrips(split, stored, true);
        const test::StripDecode theirs = test::decodeInStrips(libpng, stored, true);
        ASSERT_TRUE(ours) << ours.status.message;
        ASSERT_TRUE(theirs) << theirs.status.message;
        ASSERT_EQ(ours.width, f.width);
        ASSERT_EQ(ours.height, f.height);
        ASSERT_EQ(ours.sampleBits, options.bitDepth);
        EXPECT_EQ(ours.colour.bitDepth, options.bitDepth);
        EXPECT_EQ(ours.colour.srgbIntent, theirs.colour.srgbIntent);
        EXPECT_EQ(ours.colour.hasGamma, theirs.colour.hasGamma);
        EXPECT_EQ(ours.colour.gamma, theirs.colour.gamma);
        for (int y = 0; y < f.height; ++y)
            ASSERT_EQ(std::memcmp(ours.rows.row(y), theirs.rows.row(y), ours.rowBytes()), 0) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Options, EveryOption, ::testing::ValuesIn(allOptions()),
                         [](const auto& info) { return optionName(info.param); });

TEST(BandEncoder, RefusesOptionsTheWriterRefuses) {
    struct Case {
        const char* what;
        WriteOptions options;
    };
    std::vector<Case> cases(5);
    cases[0] = {"a bit depth of 4", WriteOptions()};
    cases[0].options.bitDepth = 4;
    cases[1] = {"level 10", WriteOptions()};
    cases[1].options.level = 10;
    cases[2] = {"level -2", WriteOptions()};
    cases[2].options.level = -2;
    cases[3] = {"intent 4", WriteOptions()};
    cases[3].options.chunk = ColourChunk::SRGB;
    cases[3].options.srgbIntent = 4;
    cases[4] = {"a gamma of 0", WriteOptions()};
    cases[4].options.chunk = ColourChunk::Gamma;
    cases[4].options.gamma = 0.0;
    cases.push_back({"row filter 5", WriteOptions()});
    cases.back().options.rowFilter = 5;
    cases.push_back({"row filter -2", WriteOptions()});
    cases.back().options.rowFilter = -2;
    for (const Case& c : cases) {
        BandEncoder encoder;
        EXPECT_EQ(encoder.start(10, 10, 1, c.options).failure, Failure::Invalid) << c.what;
        EXPECT_EQ(encoder.bands(), 0u) << c.what;
    }
}

TEST(BandEncoder, RowBytesAndBandCountsFollowTheStoredForm) {
    struct Case {
        int bitDepth;
        Layout layout;
        std::size_t rowBytes;  // of a 512-pixel row
        std::size_t bands;     // of 512 x 512 on 8 threads
    };
    const Case cases[] = {{8, Layout::RGBA, 2048, 4},   {16, Layout::RGBA, 4096, 8}, {8, Layout::RGB, 1536, 3},
                          {16, Layout::RGB, 3072, 6},   {8, Layout::Grey, 512, 1},   {16, Layout::Grey, 1024, 2},
                          {8, Layout::GreyAlpha, 1024, 2}, {16, Layout::GreyAlpha, 2048, 4}};
    for (const Case& c : cases) {
        WriteOptions options;
        options.bitDepth = c.bitDepth;
        options.layout = c.layout;
        BandEncoder encoder;
        ASSERT_TRUE(encoder.start(512, 512, 1, options));
        EXPECT_EQ(encoder.rowBytes(), c.rowBytes) << c.bitDepth << " " << layoutName(c.layout);
        EXPECT_EQ(BandEncoder::bandCount(512, 512, 8, options), c.bands) << c.bitDepth << " " << layoutName(c.layout);
    }
}

TEST(SampleRowSource, GivesThePackedRowsAndRefusesRowsPastTheEnd) {
    WriteOptions options;
    options.bitDepth = 16;
    options.layout = Layout::RGB;
    const SampleRows rows = packedFixture({Fixture::Photo, 5, 4, 1}, options);
    SampleRowSource source(rows);
    std::vector<std::uint8_t> out(3 * rows.rowBytes);
    ASSERT_TRUE(source.rows(1, 3, out.data()));
    EXPECT_EQ(std::memcmp(out.data(), rows.rows[1], 3 * rows.rowBytes), 0);
    EXPECT_FALSE(source.rows(2, 3, out.data()));
}

}  // namespace
}  // namespace vantrel
