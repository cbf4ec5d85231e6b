// 16-bit files: the row unfilters for 6- and 8-byte pixels (16-bit RGB and
// RGBA), and the Paeth ones for 3- and 4-byte pixels, give the bytes of the
// scalar definition, which libpng's own loops
// follow; files with every filter decode to their samples; and the strip to
// 8 bits gives each sample's high byte whatever the file's colour type,
// transparency and interlacing.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "png_codec.h"
#include "png_options.h"
#include "test_support.h"

#if defined(VANTREL_WIDE_UNFILTER)
#include "libpng_wide_unfilter.h"
#endif

namespace vantrel {
namespace {

using test::Bytes;

// The predictor of `filter` for a byte from a (left), b (above) and c
// (above-left), as the PNG format defines it.
int predict(int filter, int a, int b, int c) {
    switch (filter) {
        case PNG_FILTER_VALUE_SUB: return a;
        case PNG_FILTER_VALUE_UP: return b;
        case PNG_FILTER_VALUE_AVG: return (a + b) >> 1;
        case PNG_FILTER_VALUE_PAETH: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        default: return 0;
    }
}

// Filters `row` (unfiltered samples) into `out` against the unfiltered row above.
void filterScalar(int filter, std::size_t bpp, const std::uint8_t* row, const std::uint8_t* prev,
                  std::size_t bytes, std::uint8_t* out) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - predict(filter, a, prev[i], c));
    }
}

#if defined(VANTREL_WIDE_UNFILTER)

// Unfilters `row` in place, a byte at a time, over the unfiltered row above.
void unfilterScalar(int filter, std::size_t bpp, std::uint8_t* row, const std::uint8_t* prev,
                    std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? prev[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + predict(filter, a, prev[i], c));
    }
}

// Byte patterns for a row and the row above: the edges of the arithmetic
// (sums over 255, differences of 255, ties between predictors) and noise.
enum class Pattern { Random, Extremes, AllFF, AllZero, Alternating };

std::vector<std::uint8_t> bytesOf(Pattern pattern, std::size_t n, std::mt19937& random, int phase) {
    static constexpr std::uint8_t kExtremes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case Pattern::Random: out[i] = static_cast<std::uint8_t>(random()); break;
            case Pattern::Extremes: out[i] = kExtremes[random() % sizeof kExtremes]; break;
            case Pattern::AllFF: out[i] = 0xFF; break;
            case Pattern::AllZero: out[i] = 0; break;
            case Pattern::Alternating: out[i] = ((i / 2 + static_cast<std::size_t>(phase)) & 1) ? 0xFF : 0; break;
        }
    }
    return out;
}

struct RoutineCase {
    unsigned bpp;
    int filter;
};

std::string routineName(const ::testing::TestParamInfo<RoutineCase>& info) {
    static const char* const kNames[] = {"None", "Sub", "Up", "Avg", "Paeth"};
    return std::string(kNames[info.param.filter]) + std::to_string(info.param.bpp) + "BytePixels";
}

class WideUnfilter : public ::testing::TestWithParam<RoutineCase> {};

// Every pattern pair over rows of 1 to 37 pixels (libpng hands interlaced
// passes of any width): the routine's bytes are the definition's, the row
// above is not written and nothing past the row's end is touched.
TEST_P(WideUnfilter, GivesTheScalarBytesAndTouchesOnlyTheRow) {
    const RoutineCase& routineCase = GetParam();
    vantrel_unfilter_fn routine = nullptr;
    ASSERT_EQ(vantrel_wide_unfilter(routineCase.bpp, routineCase.filter, &routine), 1);
    constexpr std::size_t kGuard = 16;
    constexpr std::uint8_t kGuardByte = 0xA5;
    const Pattern patterns[] = {Pattern::Random, Pattern::Extremes, Pattern::AllFF, Pattern::AllZero,
                                Pattern::Alternating};
    std::mt19937 random(1234 + routineCase.bpp * 10 + static_cast<unsigned>(routineCase.filter));
    for (std::size_t pixels = 1; pixels <= 37; ++pixels) {
        const std::size_t bytes = pixels * routineCase.bpp;
        for (Pattern rowPattern : patterns) {
            for (Pattern prevPattern : patterns) {
                SCOPED_TRACE(::testing::Message() << pixels << " pixels, row pattern "
                                                  << static_cast<int>(rowPattern) << ", row above "
                                                  << static_cast<int>(prevPattern));
                std::vector<std::uint8_t> row = bytesOf(rowPattern, bytes, random, 0);
                const std::vector<std::uint8_t> prev = bytesOf(prevPattern, bytes, random, 1);
                std::vector<std::uint8_t> expected = row;
                unfilterScalar(routineCase.filter, routineCase.bpp, expected.data(), prev.data(), bytes);

                std::vector<std::uint8_t> buffer(bytes + kGuard, kGuardByte);
                std::copy(row.begin(), row.end(), buffer.begin());
                std::vector<std::uint8_t> above(prev);
                above.resize(bytes + kGuard, kGuardByte);
                png_row_info info{};
                info.width = static_cast<png_uint_32>(pixels);
                info.rowbytes = bytes;
                const bool sixteen = routineCase.bpp >= 6;
                info.channels = static_cast<png_byte>(sixteen ? routineCase.bpp / 2 : routineCase.bpp);
                info.bit_depth = sixteen ? 16 : 8;
                info.pixel_depth = static_cast<png_byte>(routineCase.bpp * 8);
                info.color_type = routineCase.bpp % 4 == 0 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
                routine(&info, buffer.data(), above.data());

                ASSERT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + bytes), expected);
                for (std::size_t i = bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuardByte) << i;
                ASSERT_EQ(std::vector<std::uint8_t>(above.begin(), above.begin() + bytes), prev);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routines, WideUnfilter,
                         ::testing::Values(RoutineCase{6, PNG_FILTER_VALUE_SUB}, RoutineCase{6, PNG_FILTER_VALUE_AVG},
                                           RoutineCase{6, PNG_FILTER_VALUE_PAETH}, RoutineCase{8, PNG_FILTER_VALUE_SUB},
                                           RoutineCase{8, PNG_FILTER_VALUE_AVG},
                                           RoutineCase{8, PNG_FILTER_VALUE_PAETH}),
                         routineName);

#if defined(__SSE2__)
// 8-bit RGB and RGBA: the Paeth routine that replaces libpng's SSE2 one. The
// 3-byte routine reads a 4th byte of every pixel but the last, in the row
// and the row above: the guard bytes after the row show it stays inside.
INSTANTIATE_TEST_SUITE_P(EightBitRoutines, WideUnfilter,
                         ::testing::Values(RoutineCase{3, PNG_FILTER_VALUE_PAETH},
                                           RoutineCase{4, PNG_FILTER_VALUE_PAETH}),
                         routineName);
#endif

// The rule stb_image uses for Paeth's predictor (the routines' paethStep), against the
// PNG format's for every a, b and c.
TEST(PaethRule, ShortChainFormGivesTheDefinitionsPredictorForEveryTriple) {
    long differing = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (int c = 0; c < 256; ++c) {
                const int t = 3 * c - a - b, lo = std::min(a, b), hi = std::max(a, b);
                const int shortChain = t <= lo ? hi : hi <= t ? lo : c;
                differing += shortChain != predict(PNG_FILTER_VALUE_PAETH, a, b, c);
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

#endif  // VANTREL_WIDE_UNFILTER

// A 16-bit file whose rows take the filters in turn (None, Sub, Up, Avg,
// Paeth, ...), samples random with runs of 0 and 65535, as a PNG: the
// samples, big-endian as stored, in `samples`.
Bytes sixteenBitFile(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, Bytes& samples) {
    const std::size_t bpp = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 8 : 6;
    const std::size_t rowBytes = width * bpp;
    std::mt19937 random(width * 31 + height + colorType);
    samples.assign(rowBytes * height, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned run = (i / 24) % 5;
        samples[i] = run == 1 ? 0 : run == 3 ? 0xFF : static_cast<std::uint8_t>(random());
    }
    Bytes raw;
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const int filter = static_cast<int>(y % 5);
        const std::uint8_t* row = samples.data() + y * rowBytes;
        const std::uint8_t* prev = y == 0 ? zeros.data() : row - rowBytes;
        raw.push_back(static_cast<std::uint8_t>(filter));
        const std::size_t at = raw.size();
        raw.resize(at + rowBytes);
        filterScalar(filter, bpp, row, prev, rowBytes, raw.data() + at);
    }
    return test::concat({test::pngSignature(), test::ihdr(width, height, 16, colorType),
                         test::chunk("IDAT", test::idatPayload(raw)), test::chunk("IEND", {})});
}

struct FileCase {
    std::uint32_t width;
    std::uint8_t colorType;
};

class SixteenBitFilters : public ::testing::TestWithParam<FileCase> {};

// At full precision the decode gives every stored sample; stripped to 8 bits,
// each sample's high byte (and an opaque alpha for RGB).
TEST_P(SixteenBitFilters, DecodeToTheirSamplesAtSixteenAndEightBits) {
    const FileCase& fileCase = GetParam();
    const std::uint32_t height = 10;
    const std::size_t channels = fileCase.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    Bytes samples;
    const Bytes file = sixteenBitFile(fileCase.width, height, fileCase.colorType, samples);

    ReadOptions full;
    full.fullPrecision = true;
    const test::StripDecode wide = test::decodeInStrips(file, full);
    ASSERT_TRUE(wide) << static_cast<int>(wide.status.failure) << " " << wide.status.message;
    ASSERT_EQ(wide.sampleBits, 16);
    const test::StripDecode narrow = test::decodeInStrips(file, ReadOptions{});
    ASSERT_TRUE(narrow) << static_cast<int>(narrow.status.failure) << " " << narrow.status.message;
    ASSERT_EQ(narrow.sampleBits, 8);

    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* stored = samples.data() + y * fileCase.width * channels * 2;
        const std::uint8_t* sixteen = wide.rows.row(y);
        const std::uint8_t* eight = narrow.rows.row(y);
        for (std::uint32_t x = 0; x < fileCase.width; ++x) {
            for (std::size_t k = 0; k < 4; ++k) {
                const bool filler = k == channels;
                const std::size_t at = (x * channels + k) * 2;
                const int high = filler ? 0xFF : stored[at], low = filler ? 0xFF : stored[at + 1];
                ASSERT_EQ(sixteen[(x * 4 + k) * 2], high) << "row " << y << " pixel " << x << " sample " << k;
                ASSERT_EQ(sixteen[(x * 4 + k) * 2 + 1], low) << "row " << y << " pixel " << x << " sample " << k;
                ASSERT_EQ(eight[x * 4 + k], high) << "row " << y << " pixel " << x << " sample " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SixteenBitFilters,
                         ::testing::Values(FileCase{1, PNG_COLOR_TYPE_RGB_ALPHA}, FileCase{37, PNG_COLOR_TYPE_RGB_ALPHA},
                                           FileCase{1, PNG_COLOR_TYPE_RGB}, FileCase{37, PNG_COLOR_TYPE_RGB}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.colorType == PNG_COLOR_TYPE_RGB ? "Rgb" : "Rgba") +
                                    std::to_string(info.param.width) + "Wide";
                         });

std::vector<std::string> sixteenBitSuiteFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_PNGSUITE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "16.png") == 0 && name[0] != 'x')
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

class SixteenBitSuite : public ::testing::TestWithParam<std::string> {};

// Without gamma correction the 8-bit decode is the high bytes of the 16-bit
// one: grey, grey with alpha, RGB and RGBA, with tRNS, interlaced or not.
TEST_P(SixteenBitSuite, EightBitDecodeIsTheHighBytesOfTheSixteenBitOne) {
    const std::string path = std::string(VANTREL_PNGSUITE_DIR) + "/" + GetParam();
    ReadOptions stored;
    stored.gammaCorrection = false;
    ReadOptions storedWide = stored;
    storedWide.fullPrecision = true;
    const test::StripDecode eight = test::decodeFileInStrips(path, stored);
    const test::StripDecode sixteen = test::decodeFileInStrips(path, storedWide);
    ASSERT_TRUE(eight) << eight.status.message;
    ASSERT_TRUE(sixteen) << sixteen.status.message;
    ASSERT_EQ(eight.sampleBits, 8);
    ASSERT_EQ(sixteen.sampleBits, 16);
    ASSERT_EQ(eight.width, sixteen.width);
    ASSERT_EQ(eight.height, sixteen.height);
    const auto samples = static_cast<std::size_t>(eight.width) * 4;
    for (std::int32_t y = 0; y < eight.height; ++y) {
        const std::uint8_t* narrow = eight.rows.row(static_cast<std::size_t>(y));
        const std::uint8_t* wide = sixteen.rows.row(static_cast<std::size_t>(y));
        for (std::size_t i = 0; i < samples; ++i)
            ASSERT_EQ(narrow[i], wide[2 * i]) << "row " << y << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, SixteenBitSuite, ::testing::ValuesIn(sixteenBitSuiteFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param.substr(0, info.param.size() - 4);
                         });

TEST(SixteenBitSuiteFiles, AreFound) { EXPECT_EQ(sixteenBitSuiteFiles().size(), 33u); }

}  // namespace
}  // namespace vantrel
