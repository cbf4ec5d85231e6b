// Loads and saves with options: the 16-bit rule and round trip, layouts and
// levels that decode to the same samples, the colour chunks written, the
// refusals, and the colour information a load reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "colour_chunks.h"
#include "png_options.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;

struct Planes {
    int width, height;
    std::vector<float> r, g, b, a;
    Planes(int w, int h) : width(w), height(h), r(n()), g(n()), b(n()), a(n(), 1.0f) {}
    std::size_t n() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

Status encodeWith(const Planes& p, const WriteOptions& options, Bytes& png) {
    SampleRows rows;
    Status status = packPlanes(p.width, p.height, p.r.data(), p.g.data(), p.b.data(), p.a.data(), options, rows);
    ByteBuffer out;
    if (status) status = encodeSampleRows(rows, options, out, LibpngMessages::Capture);
    png.assign(out.data(), out.data() + out.size());
    return status;
}

// The decoded planes of `png` under `options`, decoded in strips as the
// loads decode it; fails the test on an error.
Planes decodeWith(const Bytes& png, const ReadOptions& options, ColourInfo* colour = nullptr) {
    const test::StripDecode image = test::decodeInStrips(png, options, colour != nullptr);
    EXPECT_TRUE(image) << image.status.message;
    Planes p(image.width, image.height);
    test::unpackStrips(image, p.r.data(), p.g.data(), p.b.data(), p.a.data());
    if (colour != nullptr) *colour = image.colour;
    return p;
}

ReadOptions fullPrecision() {
    ReadOptions options;
    options.fullPrecision = true;
    return options;
}

void expectSamePlanes(const Planes& expected, const Planes& actual, const std::string& what) {
    ASSERT_EQ(expected.width, actual.width) << what;
    ASSERT_EQ(expected.height, actual.height) << what;
    for (std::size_t i = 0; i < expected.n(); ++i) {
        ASSERT_EQ(expected.r[i], actual.r[i]) << what << ", red of pixel " << i;
        ASSERT_EQ(expected.g[i], actual.g[i]) << what << ", green of pixel " << i;
        ASSERT_EQ(expected.b[i], actual.b[i]) << what << ", blue of pixel " << i;
        ASSERT_EQ(expected.a[i], actual.a[i]) << what << ", alpha of pixel " << i;
    }
}

// The payload of the first chunk of `type`, found by walking the chunks by
// hand, independently of libpng; empty when there is none.
Bytes chunkPayload(const Bytes& png, const std::string& type) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type)
            return Bytes(png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    return Bytes();
}

std::uint32_t bigEndian32(const Bytes& b) {
    return (std::uint32_t{b.at(0)} << 24) | (std::uint32_t{b.at(1)} << 16) | (std::uint32_t{b.at(2)} << 8) | b.at(3);
}

struct SixteenCase {
    float value;
    int sample;
};

TEST(SixteenBitRule, ClampsRoundsToNearestAndTakesNaNAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const SixteenCase cases[] = {
        {0.0f, 0}, {-0.0f, 0}, {1.0f, 65535}, {0.5f, 32768},  // 32767.5 rounds up
        {1.0f / 65535.0f, 1}, {0.49f / 65535.0f, 0}, {0.51f / 65535.0f, 1},
        {65534.0f / 65535.0f, 65534}, {-0.5f, 0}, {-inf, 0}, {1.5f, 65535}, {inf, 65535},
        {nan, 0}, {-nan, 0},
    };
    for (const SixteenCase& c : cases) EXPECT_EQ(to16(c.value), c.sample) << "value " << c.value;
}

// Every 16-bit value in every channel, each channel in another order, saved
// at 16 bits and loaded at full precision, comes back as exactly the float
// nearest k / 65535; the default load of the same file keeps its high bytes.
TEST(SixteenBitRoundTrip, EveryValueOfEveryChannelIsExact) {
    Planes p(256, 256);
    auto value = [](std::size_t k) { return static_cast<float>(k) / 65535.0f; };
    for (std::size_t k = 0; k < p.n(); ++k) {
        p.r[k] = value(k);
        p.g[k] = value(65535 - k);
        p.b[k] = value((k * 7919) % 65536);  // odd multipliers permute 0 .. 65535
        p.a[k] = value((k * 40503 + 11) % 65536);
    }
    WriteOptions options;
    options.bitDepth = 16;
    Bytes png;
    ASSERT_TRUE(encodeWith(p, options, png));
    EXPECT_EQ(png.at(24), 16) << "IHDR's bit depth";
    expectSamePlanes(p, decodeWith(png, fullPrecision()), "full-precision load");

    const Planes eight = decodeWith(png, ReadOptions());
    for (std::size_t k = 0; k < p.n(); ++k)
        ASSERT_EQ(eight.b[k], static_cast<float>(to16(p.b[k]) >> 8) / 255.0f) << "default load, pixel " << k;
}

// A picture whose colour and alpha each layout can hold, saved as RGBA and in
// the layout, decodes to the same samples at both depths.
struct LayoutCase {
    const char* name;
    Layout layout;
    bool grey;    // red, green and blue equal
    bool opaque;  // alpha 1
    int colourType;
};

class LayoutTest : public ::testing::TestWithParam<std::tuple<LayoutCase, int>> {};

TEST_P(LayoutTest, DecodesToTheSamplesOfTheRGBASave) {
    const LayoutCase& c = std::get<0>(GetParam());
    const int depth = std::get<1>(GetParam());
    Planes p(37, 23);
    for (std::size_t i = 0; i < p.n(); ++i) {
        p.r[i] = static_cast<float>(i % 101) / 100.0f;
        p.g[i] = c.grey ? p.r[i] : static_cast<float>(i % 7) / 6.0f;
        p.b[i] = c.grey ? p.r[i] : 1.0f - p.r[i];
        p.a[i] = c.opaque ? 1.0f : static_cast<float>(i % 13) / 12.0f;
    }
    WriteOptions rgba, layout;
    rgba.bitDepth = layout.bitDepth = depth;
    layout.layout = c.layout;
    Bytes reference, png;
    ASSERT_TRUE(encodeWith(p, rgba, reference));
    const Status status = encodeWith(p, layout, png);
    ASSERT_TRUE(status) << status.message;
    EXPECT_EQ(png.at(25), c.colourType) << "IHDR's colour type";
    EXPECT_LT(png.size(), reference.size()) << "fewer channels, fewer bytes";
    for (const ReadOptions& read : {ReadOptions(), fullPrecision()})
        expectSamePlanes(decodeWith(reference, read), decodeWith(png, read), c.name);
}

const LayoutCase kLayouts[] = {
    {"RGB", Layout::RGB, false, true, 2},
    {"Grey", Layout::Grey, true, true, 0},
    {"GreyAlpha", Layout::GreyAlpha, true, false, 4},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Values(8, 16)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "bit";
                         });

// A noisy gradient: every level of zlib decodes to the same samples, level
// -1 gives the default save's bytes, and the levels are all different
// encodings (the option reaches zlib).
TEST(CompressionLevel, EveryLevelDecodesTheSameAndTheDefaultIsTheDefaultSave) {
    Planes p(97, 61);
    for (std::size_t i = 0; i < p.n(); ++i) {
        p.r[i] = static_cast<float>(i % 97) / 96.0f;
        p.g[i] = static_cast<float>((i * 2654435761u) % 251) / 250.0f;
        p.b[i] = static_cast<float>(i / 97) / 60.0f;
        p.a[i] = static_cast<float>((i * 31) % 256) / 255.0f;
    }
    RGBAImage image = allocateRGBA(p.width, p.height);
    ASSERT_TRUE(image);
    packRows(image, 0, static_cast<std::size_t>(p.height), p.r.data(), p.g.data(), p.b.data(), p.a.data());
    ByteBuffer defaultSave;
    ASSERT_TRUE(encodeRGBA(image, defaultSave, LibpngMessages::Capture));
    const Bytes reference(defaultSave.data(), defaultSave.data() + defaultSave.size());

    const Planes expected = decodeWith(reference, ReadOptions());
    std::vector<std::size_t> sizes;
    for (int level = -1; level <= 9; ++level) {
        WriteOptions options;
        options.level = level;
        Bytes png;
        ASSERT_TRUE(encodeWith(p, options, png)) << "level " << level;
        if (level == -1) {
            EXPECT_EQ(png, reference) << "libpng's default level is the default save";
        }
        expectSamePlanes(expected, decodeWith(png, ReadOptions()), "level " + std::to_string(level));
        sizes.push_back(png.size());
    }
    EXPECT_GT(sizes[1], sizes[10]) << "level 0 stores, level 9 compresses";
    EXPECT_GT(sizes[1], sizes[2]) << "level 0 is larger than level 1";
}

// The chunks each colour option writes, read from the bytes by hand, and
// read back by a load as the file's colour information.
TEST(ColourChunks, AreWrittenAsAskedAndReportedByALoad) {
    struct Case {
        const char* name;
        ColourChunk chunk;
        int intent;
        double gamma;
        std::uint32_t gAMA;  // 0: no gAMA chunk
        int sRGB;            // -1: no sRGB chunk
    };
    const Case cases[] = {
        {"none", ColourChunk::None, 0, 1.0, 0, -1},
        {"linear", ColourChunk::Gamma, 0, 1.0, 100000, -1},
        {"gamma 1/2.2", ColourChunk::Gamma, 0, 1.0 / 2.2, 45455, -1},
        {"sRGB perceptual", ColourChunk::SRGB, 0, 0.0, 45455, 0},
        {"sRGB absolute", ColourChunk::SRGB, 3, 0.0, 45455, 3},
    };
    Planes p(5, 3);
    for (const Case& c : cases) {
        WriteOptions options;
        options.chunk = c.chunk;
        options.srgbIntent = c.intent;
        options.gamma = c.gamma;
        Bytes png;
        ASSERT_TRUE(encodeWith(p, options, png)) << c.name;
        const Bytes gAMA = chunkPayload(png, "gAMA"), sRGB = chunkPayload(png, "sRGB");
        if (c.gAMA == 0) {
            EXPECT_TRUE(gAMA.empty()) << c.name;
            EXPECT_EQ(test::chunkTypes(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << c.name;
        } else {
            EXPECT_EQ(bigEndian32(gAMA), c.gAMA) << c.name;
        }
        if (c.sRGB < 0) {
            EXPECT_TRUE(sRGB.empty()) << c.name;
        } else {
            ASSERT_EQ(sRGB.size(), 1u) << c.name;
            EXPECT_EQ(sRGB[0], c.sRGB) << c.name;
            EXPECT_EQ(chunkPayload(png, "cHRM").size(), 32u) << c.name << ": sRGB's chromaticities";
        }
        ColourInfo colour;
        decodeWith(png, ReadOptions(), &colour);
        EXPECT_EQ(colour.hasGamma, c.gAMA != 0) << c.name;
        if (c.gAMA != 0) {
            EXPECT_NEAR(colour.gamma, c.gAMA / 100000.0, 1e-9) << c.name;
        }
        EXPECT_EQ(colour.srgbIntent, c.sRGB) << c.name;
        EXPECT_EQ(colour.colourType, 6) << c.name;
        EXPECT_EQ(colour.bitDepth, 8) << c.name;
    }
}

// Options or images that cannot be saved as asked are refused with a reason
// that names the fault, and nothing is written.
TEST(BadOptions, AreRefusedWithAReasonAndWriteNothing) {
    struct Case {
        const char* name;
        WriteOptions options;
        bool opaque, grey;
        const char* reason;
    };
    auto with = [](auto change) {
        WriteOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"16-bit grey of an image with alpha", with([](WriteOptions& o) { o.bitDepth = 16; o.layout = Layout::Grey; }),
         false, true, "pixel (1, 0) is not opaque"},
        {"RGB of an image with alpha", with([](WriteOptions& o) { o.layout = Layout::RGB; }), false, true,
         "an 8-bit save without alpha would drop its alpha (WriteOptions.withDropAlpha(true) allows it)"},
        {"grey of a colour image", with([](WriteOptions& o) { o.layout = Layout::GreyAlpha; }), true, false,
         "pixel (0, 0) has colour: an 8-bit grey save would drop it (WriteOptions.withDropColour(true)"},
        {"level 10", with([](WriteOptions& o) { o.level = 10; }), true, true, "compression level of 10"},
        {"level -2", with([](WriteOptions& o) { o.level = -2; }), true, true, "compression level of -2"},
        {"depth 12", with([](WriteOptions& o) { o.bitDepth = 12; }), true, true, "bit depth of 12"},
        {"intent 4", with([](WriteOptions& o) { o.chunk = ColourChunk::SRGB; o.srgbIntent = 4; }), true, true,
         "intent of 4"},
        {"gamma 0", with([](WriteOptions& o) { o.chunk = ColourChunk::Gamma; o.gamma = 0.0; }), true, true,
         "a gamma of"},
        {"gamma NaN", with([](WriteOptions& o) { o.chunk = ColourChunk::Gamma; o.gamma = std::nan(""); }), true,
         true, "a gamma of"},
    };
    test::ScratchDir dir;
    for (const Case& c : cases) {
        Planes p(3, 2);
        for (std::size_t i = 0; i < p.n(); ++i) {
            p.r[i] = 0.25f;
            p.g[i] = c.grey ? 0.25f : 0.75f;
            p.b[i] = 0.25f;
            p.a[i] = c.opaque || i == 0 ? 1.0f : 0.5f;
        }
        SampleRows rows;
        Status status = packPlanes(p.width, p.height, p.r.data(), p.g.data(), p.b.data(), p.a.data(), c.options, rows);
        const std::string path = dir.file("refused.png");
        if (status) status = writeSampleRows(path.c_str(), rows, c.options, LibpngMessages::Capture);
        EXPECT_EQ(status.failure, Failure::Invalid) << c.name;
        EXPECT_NE(status.message.find(c.reason), std::string::npos) << c.name << ": " << status.message;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

// With leave to drop, the same images save: alpha ignored, colour as luma.
TEST(DroppingOptions, SaveWhatTheLayoutHolds) {
    Planes p(2, 1);
    p.r = {1.0f, 0.0f};
    p.g = {0.0f, 1.0f};
    p.b = {0.0f, 0.0f};
    p.a = {0.5f, 0.0f};
    WriteOptions options;
    options.layout = Layout::Grey;
    options.bitDepth = 16;
    options.dropAlpha = options.dropColour = true;
    Bytes png;
    ASSERT_TRUE(encodeWith(p, options, png));
    const Planes back = decodeWith(png, fullPrecision());
    EXPECT_EQ(back.r[0], static_cast<float>(to16(0.2126f)) / 65535.0f);
    EXPECT_EQ(back.g[1], static_cast<float>(to16(0.7152f)) / 65535.0f);
    EXPECT_EQ(back.a[0], 1.0f);
    EXPECT_EQ(back.a[1], 1.0f);
}

// The file's own samples: a 16-bit file at full precision and without gamma
// gives each stored sample / 65535, and a load with default options is the
// default load, sample for sample, on every PngSuite file.
TEST(ReadOptionsOnPngSuite, DefaultsAreTheDefaultLoadAndStoredSamplesAreTheFiles) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_PNGSUITE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png" || name[0] == 'x') continue;  // x*: damaged on purpose
        ++files;
        const Bytes png = test::readFile(entry.path().string());
        test::FloatImage reference;
        ASSERT_TRUE(test::decodePNGFile(entry.path().string().c_str(), reference)) << name;
        Planes expected(reference.width, reference.height);
        for (std::size_t i = 0; i < expected.n(); ++i) {
            expected.r[i] = reference.red[i];
            expected.g[i] = reference.green[i];
            expected.b[i] = reference.blue[i];
            expected.a[i] = reference.alpha[i];
        }
        expectSamePlanes(expected, decodeWith(png, ReadOptions()), name + " with default options");
    }
    EXPECT_GT(files, 150);
}

TEST(ReadOptionsOnPngSuite, ColourInformationOfKnownFiles) {
    struct Case {
        const char* file;
        int colourType, bitDepth;
        double gamma;  // 0: none
        int sbit0;
        double whiteX = 0.0;  // cHRM's white point x; 0: no cHRM
    };
    const Case cases[] = {
        {"g25n2c08.png", 2, 8, 2.5, 0},   {"g03n0g16.png", 0, 16, 0.35, 0}, {"basn0g16.png", 0, 16, 1.0, 0},
        {"cs3n2c16.png", 2, 16, 1.0, 13}, {"cs5n3p08.png", 3, 8, 1.0, 5},   {"basn3p02.png", 3, 2, 1.0, 1},
        {"ccwn2c08.png", 2, 8, 1.0, 0, 0.3127},
    };
    for (const Case& c : cases) {
        ColourInfo colour;
        decodeWith(test::readFile(std::string(VANTREL_PNGSUITE_DIR) + "/" + c.file), ReadOptions(), &colour);
        EXPECT_EQ(colour.colourType, c.colourType) << c.file;
        EXPECT_EQ(colour.bitDepth, c.bitDepth) << c.file;
        EXPECT_EQ(colour.hasGamma, c.gamma != 0.0) << c.file;
        if (c.gamma != 0.0) {
            EXPECT_NEAR(colour.gamma, c.gamma, 1e-9) << c.file;
        }
        EXPECT_EQ(colour.significantBits[0], c.sbit0) << c.file;
        EXPECT_EQ(colour.hasChromaticities, c.whiteX != 0.0) << c.file;
        EXPECT_NEAR(colour.chromaticities[0], c.whiteX, 1e-9) << c.file;
        EXPECT_FALSE(colour.hasIcc) << c.file;
    }
}

// A display-class RGB profile with an XYZ connection space, the D50
// illuminant and no tags: the least profile libpng takes.
Bytes minimalProfile() {
    Bytes p(132, 0);
    auto put = [&p](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(0, 132);
    put(8, 0x02100000);
    const std::string classes = "mntrRGB XYZ ";
    std::copy(classes.begin(), classes.end(), p.begin() + 12);
    const std::string magic = "acsp";
    std::copy(magic.begin(), magic.end(), p.begin() + 36);
    put(68, 0x0000F6D6);
    put(72, 0x00010000);
    put(76, 0x0000D32D);
    return p;
}

// `data` as a zlib stream of stored blocks: libpng takes an iCCP chunk only
// when it is longer than the 81 bytes it reads first plus 11, which the
// compressed minimal profile is not.
Bytes storedStream(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 0), Z_OK);
    out.resize(size);
    return out;
}

// An iCCP payload: the name, the compression method and the zlib stream.
Bytes iccpPayload(const std::string& name, const Bytes& stream) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    data.push_back(0);
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

// A 4 x 4 RGB image whose samples gamma correction changes, with `chunks`
// between IHDR and IDAT.
Bytes rgbWith(std::initializer_list<Bytes> chunks) {
    Bytes raw;
    for (int y = 0; y < 4; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 12; ++x) raw.push_back(static_cast<std::uint8_t>(40 + 16 * x + y));
    }
    Bytes png = test::concat({test::pngSignature(), test::ihdr(4, 4, 8, 2)});
    for (const Bytes& c : chunks) png.insert(png.end(), c.begin(), c.end());
    const Bytes rest = test::concat({test::chunk("IDAT", test::idatPayload(raw)), test::chunk("IEND", {})});
    png.insert(png.end(), rest.begin(), rest.end());
    return png;
}

// iCCP is taken alike by a load that reports the colour information and one
// that does not: a good profile is reported and changes no sample; one libpng
// refuses is dropped with a warning, in both. Where libpng then holds the
// colour space invalid (a profile whose header is wrong), a gAMA before the
// profile still counts and one after it does not; the colour information
// reports the gAMA as stored and says in its transfer whether it was
// applied. A profile before IHDR is refused by both.
TEST(IccProfiles, AreTakenAlikeWithColourInformationOrWithout) {
    const Bytes gAMA = test::chunk("gAMA", {0, 0, 0xB1, 0x8F});  // 1/2.2
    const Bytes good = test::chunk("iCCP", iccpPayload("test profile", storedStream(minimalProfile())));
    Bytes cut = storedStream(minimalProfile());
    cut.resize(cut.size() / 2);
    Bytes wrongLength = minimalProfile();
    wrongLength[3] = 200;  // the header claims 200 bytes, the profile holds 132
    const Bytes sRGB = test::chunk("sRGB", {0});
    const Bytes plain = rgbWith({});
    struct Case {
        const char* name;
        Bytes png;
        bool accepted, hasIcc, gammaApplied;
    };
    const Case cases[] = {
        {"good profile", rgbWith({gAMA, good}), true, true, true},
        {"good profile before gAMA", rgbWith({good, gAMA}), true, true, true},
        {"cut profile", rgbWith({gAMA, test::chunk("iCCP", iccpPayload("cut", cut))}), true, false, true},
        {"cut profile before gAMA", rgbWith({test::chunk("iCCP", iccpPayload("cut", cut)), gAMA}), true, false,
         true},
        {"profile of the wrong length",
         rgbWith({gAMA, test::chunk("iCCP", iccpPayload("long", storedStream(wrongLength)))}), true, false, true},
        {"profile of the wrong length before gAMA",
         rgbWith({test::chunk("iCCP", iccpPayload("long", storedStream(wrongLength))), gAMA}), true, false, false},
        {"profile that is no zlib stream", rgbWith({gAMA, test::chunk("iCCP", iccpPayload("bad", Bytes(120, 7)))}),
         true, false, true},
        {"profile, then sRGB (dropped)", rgbWith({gAMA, good, sRGB}), true, true, true},
        {"profile with a bad CRC (libpng warns and keeps it)",
         [&] {
             Bytes b = rgbWith({gAMA, good});
             b[33 + gAMA.size() + good.size() - 1] ^= 1;
             return b;
         }(),
         true, true, true},
        {"profile before IHDR", test::concat({test::pngSignature(), good, Bytes(plain.begin() + 8, plain.end())}),
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& png = c.png;
        Status outcome;
        EXPECT_EQ(test::decodesDisagree(png, &outcome), "");
        ASSERT_EQ(static_cast<bool>(outcome), c.accepted) << outcome.message;
        if (!c.accepted) {
            EXPECT_EQ(outcome.message, "the first chunk is iCCP, not IHDR");
            continue;
        }
        const test::StripDecode d = test::decodeInStrips(png, ReadOptions(), true);
        ASSERT_TRUE(d) << d.status.message;
        EXPECT_EQ(d.colour.hasIcc, c.hasIcc);
        EXPECT_TRUE(d.colour.hasGamma);
        EXPECT_EQ(d.colour.applied.kind == TransferKind::Gamma, c.gammaApplied);
        if (c.hasIcc) {
            EXPECT_EQ(d.colour.icc, minimalProfile());
            EXPECT_EQ(d.colour.iccName, "test profile");
        }
        // The samples are those of the same file without the profile when
        // its gamma stands, of the file without gAMA when it does not.
        const Bytes reference = c.gammaApplied ? rgbWith({gAMA}) : rgbWith({});
        const test::StripDecode expected = test::decodeInStrips(reference, ReadOptions());
        ASSERT_TRUE(expected);
        for (std::size_t y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(d.rows.row(y), expected.rows.row(y), 16), 0) << "row " << y;
    }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Published values of sRGB's transfer function (IEC 61966-2-1): a save that
// encodes linear planes stores them, within one 16-bit step, with the sRGB
// chunk; alpha is stored as it is.
TEST(SRGBEncoding, StoresSRGBValuesOfLinearPlanesWithTheSRGBChunk) {
    struct Case {
        float linear;
        double encoded;
    };
    const Case cases[] = {
        {0.0f, 0.0},         {0.001f, 0.01292},       {0.0031308f, 0.040449936}, {0.18f, 0.46135613},
        {0.21404114f, 0.5},  {0.5f, 0.73535698},      {1.0f, 1.0},               {2.0f, 1.0},
        {-1.0f, 0.0},        {std::numeric_limits<float>::quiet_NaN(), 0.0},
    };
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    Planes p(n, 1);
    for (int i = 0; i < n; ++i) {
        p.r[i] = p.g[i] = p.b[i] = cases[i].linear;
        p.a[i] = 0.5f;
    }
    WriteOptions options;
    options.bitDepth = 16;
    options.chunk = ColourChunk::SRGB;
    options.encodeSRGB = true;
    Bytes png;
    ASSERT_TRUE(encodeWith(p, options, png));
    EXPECT_EQ(chunkPayload(png, "sRGB").size(), 1u);
    ReadOptions stored = fullPrecision();
    stored.gammaCorrection = false;
    const Planes back = decodeWith(png, stored);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(back.r[i] * 65535.0, cases[i].encoded * 65535.0, 1.0) << "linear " << cases[i].linear;
        EXPECT_EQ(back.g[i], back.r[i]);
        EXPECT_EQ(back.a[i], static_cast<float>(to16(0.5f)) / 65535.0f) << "alpha is not encoded";
    }
    // Without the sRGB chunk the conversion is not applied.
    options.chunk = ColourChunk::None;
    ASSERT_TRUE(encodeWith(p, options, png));
    EXPECT_EQ(decodeWith(png, stored).r[5], static_cast<float>(to16(0.5f)) / 65535.0f);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// An exact-linear load's floats, encoded again by the save's functions and
// quantised by its rules (16 bits: to16; 8 bits: clamped and rounded), give
// back every stored sample of every depth: the round trip a load-edit-save
// cycle relies on.
TEST(ExactTransfers, EncodeBackToEveryStoredSample) {
    struct Case {
        const char* name;
        Transfer transfer;
    };
    const Case cases[] = {
        {"sRGB", Transfer{TransferKind::SRGB, 1.0, true}},
        {"gamma 1/2.2", Transfer{TransferKind::Gamma, 0.45455, true}},
        {"gamma 1/1.8", Transfer{TransferKind::Gamma, 0.55556, true}},
        {"gamma 2.5", Transfer{TransferKind::Gamma, 2.5, true}},
    };
    for (const Case& c : cases) {
        for (int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bits) + " bits");
            const std::vector<float> table = transferTable(c.transfer, bits);
            const unsigned max = (1u << bits) - 1;
            ASSERT_EQ(table.size(), std::size_t{max} + 1);
            unsigned wrong = 0;
            for (unsigned s = 0; s <= max; ++s) {
                const float encoded = c.transfer.kind == TransferKind::SRGB
                                          ? linearToSRGB(table[s])
                                          : linearToPower(table[s], c.transfer.gamma);
                const unsigned back = bits == 16 ? to16(encoded)
                                                 : static_cast<unsigned>(static_cast<double>(encoded) * 255.0 + 0.5);
                if (back != s && ++wrong < 5) ADD_FAILURE() << "sample " << s << " came back as " << back;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
    EXPECT_NEAR(srgbToLinear(0.5), 0.21404114, 1e-8);  // IEC 61966-2-1's value
}

// The watcher reads the same chunks whatever pieces the stream arrives in,
// and keeps only the first well-formed chunk of each type before PLTE.
TEST(ColourChunkWatcher, ReadsTheStoredChunksInAnyPieces) {
    Bytes bad = test::chunk("gAMA", {0, 0, 0x27, 0x10});
    bad.back() ^= 1;  // a CRC error: not counted
    const Bytes stream = test::concat({
        test::chunk("IHDR", Bytes(13, 1)), bad, test::chunk("gAMA", {0, 0, 0xB1, 0x8F}),
        test::chunk("gAMA", {0, 1, 0x86, 0xA0}), test::chunk("sRGB", {2}), test::chunk("PLTE", Bytes(6, 0)),
        test::chunk("cHRM", Bytes(32, 1)), test::chunk("IDAT", Bytes(5, 0)), test::chunk("sRGB", {0})});
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{13}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ColourChunkWatcher watcher;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            watcher.feed(stream.data() + at, std::min(piece, stream.size() - at));
        const StoredColourChunks& c = watcher.chunks();
        EXPECT_TRUE(c.hasGamma);
        EXPECT_EQ(c.gamma, 45455u);
        EXPECT_EQ(c.srgbIntent, 2);
        EXPECT_FALSE(c.hasChromaticities) << "cHRM after PLTE";
    }
}

}  // namespace
}  // namespace vantrel
