#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "pending_images.h"
#include "png_codec.h"
#include "png_options.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;
using test::FloatImage;

// The 8-bit sample a plane value stands for; fails the test unless the value
// is exactly that sample divided by 255 as a float.
int sampleOf(float v) {
    const long b = std::lround(v * 255.0f);
    EXPECT_TRUE(b >= 0 && b <= 255 && v == static_cast<float>(b) / 255.0f) << "value " << v;
    return static_cast<int>(b);
}

Bytes interleaved(const FloatImage& d) {
    const std::size_t n = std::size_t(d.width) * std::size_t(d.height);
    Bytes out(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[4 * i + 0] = static_cast<std::uint8_t>(sampleOf(d.red[i]));
        out[4 * i + 1] = static_cast<std::uint8_t>(sampleOf(d.green[i]));
        out[4 * i + 2] = static_cast<std::uint8_t>(sampleOf(d.blue[i]));
        out[4 * i + 3] = static_cast<std::uint8_t>(sampleOf(d.alpha[i]));
    }
    return out;
}

void expectRefused(const FloatImage& d) {
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
    EXPECT_FALSE(d);
}

// ---- PngSuite and the fuzz seed corpus: every valid file to its reference,
// every corrupt one refused. PngSuite's table comes from PngSuite's own
// reference samples; the corpus's from the build with zlib 1.2.13, so that
// a build with zlib-ng in its place is held to the same decoded samples.

struct SuiteFile {
    std::string dir;
    std::string name;
    int width = 0, height = 0;
    std::string digest;  // "refused" for the corrupt files
};

std::vector<SuiteFile> referenceTable(const std::string& dir, const std::string& table) {
    std::vector<SuiteFile> files;
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        SuiteFile f;
        f.dir = dir;
        fields >> f.name >> f.width >> f.height >> f.digest;
        files.push_back(f);
    }
    return files;
}

std::vector<SuiteFile> suiteFiles() {
    return referenceTable(VANTREL_PNGSUITE_DIR, VANTREL_PNGSUITE_REFERENCE);
}

std::vector<SuiteFile> corpusFiles() {
    return referenceTable(VANTREL_CORPUS_DIR, VANTREL_CORPUS_REFERENCE);
}

class PngSuite : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(PngSuite, DecodesToReferenceOrIsRefused) {
    const SuiteFile& f = GetParam();
    FloatImage d;
    const bool ok = test::decodePNGFile((f.dir + "/" + f.name).c_str(), d);
    if (f.digest == "refused") {
        EXPECT_FALSE(ok);
        expectRefused(d);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(d.width, f.width);
    EXPECT_EQ(d.height, f.height);
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(test::fnv1a(interleaved(d))));
    EXPECT_EQ(digest, f.digest);
}

// The decode in steps gives the same bytes as the whole decode: rows in
// strips of three (the last one shorter) for a plain image, the whole image
// for an interlaced one; a file the whole decode refuses is refused by a
// step too, and no step works after a failed one.
TEST_P(PngSuite, StepsGiveTheWholeDecodesBytes) {
    const SuiteFile& f = GetParam();
    const Bytes file = test::readFile(f.dir + "/" + f.name);
    RGBAImage whole;
    MemorySource wholeSource(file.data(), file.size());
    const bool ok = static_cast<bool>(decodeRGBA(wholeSource, whole, LibpngMessages::Capture));

    MemorySource source(file.data(), file.size());
    RowDecoder decoder(LibpngMessages::Capture);
    Status status = decoder.open(source);
    RGBAImage stepped;
    if (status) {
        stepped = allocateRGBA(decoder.width(), decoder.height());
        ASSERT_TRUE(stepped);
        if (decoder.interlaced()) {
            status = decoder.readImage(source, stepped);
        } else {
            for (std::size_t y = 0; status && y < std::size_t(decoder.height()); y += 3) {
                const std::size_t count = std::min<std::size_t>(3, std::size_t(decoder.height()) - y);
                status = decoder.readRows(source, stepped.rows() + y, count);
            }
            EXPECT_FALSE(decoder.readRows(source, stepped.rows(), 1)) << "no row past the last";
        }
    }
    ASSERT_EQ(static_cast<bool>(status), ok) << status.message;
    if (!ok) {
        EXPECT_FALSE(decoder.readRows(source, nullptr, 0)) << "a step after a failure";
        return;
    }
    ASSERT_EQ(stepped.width, whole.width);
    ASSERT_EQ(stepped.height, whole.height);
    for (std::int32_t y = 0; y < whole.height; ++y)
        ASSERT_EQ(std::memcmp(stepped.row(std::size_t(y)), whole.row(std::size_t(y)), std::size_t(whole.width) * 4), 0)
            << "row " << y;
    EXPECT_FALSE(decoder.readImage(source, stepped)) << "an image is read once";
}

// Test names say the file, not a dump of the struct's bytes.
void PrintTo(const SuiteFile& f, std::ostream* os) { *os << f.name; }

std::string testName(const ::testing::TestParamInfo<SuiteFile>& info) {
    std::string name = info.param.name.substr(0, info.param.name.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllFiles, PngSuite, ::testing::ValuesIn(suiteFiles()), testName);
INSTANTIATE_TEST_SUITE_P(SeedCorpus, PngSuite, ::testing::ValuesIn(corpusFiles()), testName);

TEST(PngSuiteTable, CoversTheCorpusToo) {
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_CORPUS_DIR))
        seeds += entry.path().extension() == ".png";
    EXPECT_GT(seeds, 0u);
    EXPECT_EQ(corpusFiles().size(), seeds);
}

TEST(PngSuiteTable, CoversTheWholeSuite) { EXPECT_EQ(suiteFiles().size(), 175u); }

// ---- Round trips through the writer.

TEST(Reader, SavedPlanesReadBackAsTruncatedBytesOver255) {
    test::ScratchDir dir;
    const int w = 64, h = 64;
    std::vector<float> v(w * h), zero(w * h, 0.0f), one(w * h, 1.0f);
    for (int i = 0; i < w * h; ++i) v[i] = static_cast<float>(i) / (w * h - 1);
    ASSERT_TRUE(test::savePlanes(dir.file("a.png"), w, h, v.data(), zero.data(), one.data(), v.data()));

    FloatImage d;
    ASSERT_TRUE(test::decodePNGFile(dir.file("a.png").c_str(), d));
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    for (int i = 0; i < w * h; ++i) {
        const float expected = std::trunc(static_cast<double>(v[i]) * 255.0) / 255.0f;
        ASSERT_EQ(d.red[i], expected) << "element " << i;
        ASSERT_EQ(d.alpha[i], expected) << "element " << i;
        ASSERT_EQ(d.green[i], 0.0f);
        ASSERT_EQ(d.blue[i], 1.0f);
    }
    EXPECT_EQ(d.red[2056], 0.501960814f) << "sample 128";
}

TEST(Reader, LoadThenSaveReproducesEveryByte) {
    test::ScratchDir dir;
    // 16 x 16 pixels: each channel runs through all 256 values, in a
    // different order per channel.
    Bytes raw;
    for (int y = 0; y < 16; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < 16; ++x) {
            const int i = y * 16 + x;
            raw.insert(raw.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7),
                                   std::uint8_t(i * 13 + 5)});
        }
    }
    test::writeFile(dir.file("in.png"),
                    test::concat({test::pngSignature(), test::ihdr(16, 16, 8, 6),
                                  test::chunk("IDAT", test::idatPayload(raw)),
                                  test::chunk("IEND", {})}));
    FloatImage d;
    ASSERT_TRUE(test::decodePNGFile(dir.file("in.png").c_str(), d));
    ASSERT_TRUE(test::savePlanes(dir.file("out.png"), d.width, d.height, d.red.get(), d.green.get(),
                                 d.blue.get(), d.alpha.get()));

    const test::Decoded in = test::decodeIndependently(dir.file("in.png"));
    const test::Decoded out = test::decodeIndependently(dir.file("out.png"));
    ASSERT_TRUE(in.ok && out.ok);
    EXPECT_EQ(out.rgba, in.rgba);
    EXPECT_EQ(interleaved(d), in.rgba);
}

TEST(Reader, EverySampleIsTheNearestFloatToItsByteOver255) {
    RGBAImage image = allocateRGBA(256, 1);
    for (int b = 0; b < 256; ++b)
        for (int c = 0; c < 4; ++c)
            image.sample(b, c) = static_cast<std::uint8_t>(c == 1 ? 255 - b : b);
    std::vector<float> r(256), g(256), bl(256), a(256);
    unpackRGBA(image, 0, 100, r.data(), g.data(), bl.data(), a.data());
    unpackRGBA(image, 100, 156, r.data(), g.data(), bl.data(), a.data());
    for (int b = 0; b < 256; ++b) {
        const double exact = b / 255.0;
        const float v = r[b];
        // Neither neighbouring float lies closer to b / 255.
        EXPECT_LE(std::abs(v - exact), std::abs(std::nextafter(v, -1.0f) - exact)) << b;
        EXPECT_LE(std::abs(v - exact), std::abs(std::nextafter(v, 2.0f) - exact)) << b;
        EXPECT_EQ(g[255 - b], v) << b;
        EXPECT_EQ(bl[b], v) << b;
        EXPECT_EQ(a[b], v) << b;
    }
    EXPECT_EQ(r[128], 0.501960814f);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[255], 1.0f);
}

// A large hand-over, in two calls as getLoadData makes them in strips, gives
// the same values at any alignment of the planes a JVM may hand over, and
// writes nothing past them.
TEST(Reader, LargeHandOversGiveTheSameSamplesAtAnyAlignment) {
    const int w = 1024, h = 300;  // over a million samples per conversion
    const std::size_t n = std::size_t(w) * h;
    RGBAImage image = allocateRGBA(w, h);
    std::mt19937 random(3);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) image.sample(i, c) = static_cast<std::uint8_t>(random());
    for (std::size_t offset : {0, 1, 2, 3}) {
        std::vector<float> planes[4];
        for (auto& p : planes) p.assign(n + 8, -1.0f);
        float* r = planes[0].data() + offset;
        float* g = planes[1].data() + (offset + 2) % 4;
        float* b = planes[2].data() + 1;
        float* a = planes[3].data() + offset;
        unpackRGBA(image, 0, 5, r, g, b, a);
        unpackRGBA(image, 5, n - 5, r, g, b, a);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(r[i], image.sample(i, 0) / 255.0f) << "offset " << offset << " pixel " << i;
            ASSERT_EQ(g[i], image.sample(i, 1) / 255.0f) << "offset " << offset << " pixel " << i;
            ASSERT_EQ(b[i], image.sample(i, 2) / 255.0f) << "offset " << offset << " pixel " << i;
            ASSERT_EQ(a[i], image.sample(i, 3) / 255.0f) << "offset " << offset << " pixel " << i;
        }
        EXPECT_EQ(r[n], -1.0f) << "nothing past the image is written";
    }
}

// ---- Hostile files: each is refused, and the next good load still works.

Bytes rawRows(int width, int height, int bytesPerPixel) {
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width * bytesPerPixel; ++x) raw.push_back(std::uint8_t(x * 31 + y));
    }
    return raw;
}

Bytes goodFile() {
    return test::concat({test::pngSignature(), test::ihdr(8, 8, 8, 6),
                         test::chunk("IDAT", test::idatPayload(rawRows(8, 8, 4))),
                         test::chunk("IEND", {})});
}

Bytes truncated(std::size_t size) {
    Bytes b = goodFile();
    b.resize(size);
    return b;
}

Bytes flipped(std::size_t at) {
    Bytes b = goodFile();
    b[at] ^= 0x40;
    return b;
}

Bytes withHeader(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
                 const Bytes& raw) {
    return test::concat({test::pngSignature(), test::ihdr(w, h, depth, type),
                         test::chunk("IDAT", test::idatPayload(raw)), test::chunk("IEND", {})});
}

// goodFile's rows in a zlib stream whose Adler-32 (its last 4 bytes) is
// wrong, in an IDAT chunk whose CRC is right; with `split`, the checksum in
// an IDAT chunk of its own, read after the last row is complete.
Bytes withWrongAdler(bool split) {
    Bytes stream = test::idatPayload(rawRows(8, 8, 4));
    stream[stream.size() - 1] ^= 0x01;
    const auto checksum = static_cast<std::ptrdiff_t>(stream.size() - 4);
    if (!split)
        return test::concat({test::pngSignature(), test::ihdr(8, 8, 8, 6), test::chunk("IDAT", stream),
                             test::chunk("IEND", {})});
    return test::concat({test::pngSignature(), test::ihdr(8, 8, 8, 6),
                         test::chunk("IDAT", Bytes(stream.begin(), stream.begin() + checksum)),
                         test::chunk("IDAT", Bytes(stream.begin() + checksum, stream.end())),
                         test::chunk("IEND", {})});
}

// goodFile with `chunk` between the signature and IHDR.
Bytes withFirstChunk(const Bytes& chunk) {
    Bytes b = goodFile();
    b.insert(b.begin() + 8, chunk.begin(), chunk.end());
    return b;
}

// goodFile with IHDR's type replaced (its CRC then wrong too).
Bytes withFirstChunkType(const char* type) {
    Bytes b = goodFile();
    std::copy_n(type, 4, b.begin() + 12);
    return b;
}

struct Hostile {
    const char* what;
    Bytes file;
    Failure failure;   // what the decode reports
    const char* cause;  // its cause, libpng's message where libpng refused
};

std::vector<Hostile> hostileFiles() {
    const std::size_t idatStart = 8 + 25;
    const std::size_t size = goodFile().size();
    constexpr auto NotPNG = Failure::NotPNG, TooLarge = Failure::TooLarge, Damaged = Failure::Damaged;
    const char* const noSignature = "it does not start with the PNG signature";
    const char* const kEnd = "unexpected end of data";
    return {
        {"empty", {}, NotPNG, noSignature},
        {"signature only, cut", truncated(5), NotPNG, noSignature},
        {"signature only", truncated(8), Damaged, kEnd},
        {"cut in IHDR", truncated(20), Damaged, kEnd},
        {"cut before IDAT", truncated(idatStart), Damaged, kEnd},
        {"cut in IDAT data", truncated(idatStart + 20), Damaged, kEnd},
        {"cut before IDAT CRC", truncated(size - 16), Damaged, kEnd},
        {"not a PNG signature", flipped(1), NotPNG, noSignature},
        {"bad IHDR CRC", flipped(8 + 12), Damaged, "IHDR: CRC error"},
        {"bad IDAT CRC", flipped(size - 14), Damaged, "IDAT: CRC error"},
        {"bad zlib header",
         test::concat({test::pngSignature(), test::ihdr(8, 8, 8, 6),
                       test::chunk("IDAT", Bytes(40, 0xAB)), test::chunk("IEND", {})}),
         Damaged, "IDAT: invalid window size (libpng)"},
        {"zero width", withHeader(0, 8, 8, 6, rawRows(1, 8, 4)), Damaged,
         "Invalid IHDR data (Image width is zero in IHDR)"},
        {"zero height", withHeader(8, 0, 8, 6, rawRows(8, 1, 4)), Damaged,
         "Invalid IHDR data (Image height is zero in IHDR)"},
        {"width over 2^31", withHeader(0x80000000u, 1, 8, 6, rawRows(1, 1, 4)), Damaged,
         "PNG unsigned integer out of range"},
        {"over libpng's size limit", withHeader(2000000, 1, 8, 6, rawRows(8, 1, 4)), TooLarge,
         "2000000 x 1 pixels, a side over libpng's limit of 1000000"},
        {"more pixels than a Java array", withHeader(1000000, 1000000, 8, 6, rawRows(8, 1, 4)), TooLarge,
         "1000000 x 1000000 pixels, more than the limit of 2147483639 pixels"},
        {"far more pixels than the data", withHeader(20000, 20000, 8, 6, rawRows(8, 8, 4)), Damaged,
         "too little data for its 20000 x 20000 pixels"},
        {"more rows than the data", withHeader(8, 64, 8, 6, rawRows(8, 8, 4)), Damaged, "Not enough image data"},
        {"palette without PLTE", withHeader(8, 8, 8, 3, rawRows(8, 8, 1)), Damaged,
         "IDAT: Missing PLTE before IDAT"},
        {"bad bit depth", withHeader(8, 8, 7, 6, rawRows(8, 8, 4)), Damaged,
         "Invalid IHDR data (Invalid color type/bit depth combination in IHDR)"},
        {"bad colour type", withHeader(8, 8, 8, 5, rawRows(8, 8, 4)), Damaged,
         "Invalid IHDR data (Invalid color type in IHDR)"},
        {"unknown filter byte", withHeader(2, 1, 8, 6, Bytes{9, 1, 2, 3, 4, 5, 6, 7, 8}), Damaged,
         "bad adaptive filter value"},
        {"wrong Adler-32", withWrongAdler(false), Damaged, "IDAT: incorrect data check"},
        {"wrong Adler-32 in an IDAT of its own", withWrongAdler(true), Damaged, "IDAT: incorrect data check"},
        // The image data is checked to its end, whole decode or strips.
        {"bytes after the zlib stream",
         test::concat({test::pngSignature(), test::ihdr(8, 8, 8, 6),
                       test::chunk("IDAT", test::concat({test::idatPayload(rawRows(8, 8, 4)), Bytes(5, 0)})),
                       test::chunk("IEND", {})}),
         Damaged,
         "IDAT: Extra compressed data"},
        {"more rows in the stream than the image", withHeader(8, 4, 8, 6, rawRows(8, 8, 4)), Damaged,
         "IDAT: Too much image data"},
        // IHDR comes first: what precedes it is refused whether a decode
        // would keep that chunk (iCCP, with colour information) or skip it.
        {"iCCP before IHDR", withFirstChunk(test::chunk("iCCP", Bytes(130, 0))), Damaged,
         "the first chunk is iCCP, not IHDR"},
        {"tEXt before IHDR", withFirstChunk(test::chunk("tEXt", {'a', 0, 'b'})), Damaged,
         "the first chunk is tEXt, not IHDR"},
        {"IDAT before IHDR", withFirstChunk(test::chunk("IDAT", test::idatPayload(rawRows(8, 8, 4)))), Damaged,
         "the first chunk is IDAT, not IHDR"},
        {"IHDR's type damaged", flipped(12), Damaged, "the first chunk is not IHDR"},
        {"IHDR's type in lower case", withFirstChunkType("Ihdr"), Damaged, "the first chunk is Ihdr, not IHDR"},
    };
}

// Each hostile file is refused with its cause, the same from a file and from
// memory, with nothing printed; the raw load of it reports 0 x 0, and the
// next good load still works.
TEST(Reader, HostileFilesAreRefusedWithTheirCauseAndTheNextLoadWorks) {
    test::ScratchDir dir;
    const std::string good = dir.file("good.png");
    test::writeFile(good, goodFile());
    for (const Hostile& h : hostileFiles()) {
        SCOPED_TRACE(h.what);
        test::writeFile(dir.file("bad.png"), h.file);
        RGBAImage image;
        ::testing::internal::CaptureStderr();
        const Status fromFile = decodeFile(dir.file("bad.png").c_str(), image, LibpngMessages::Capture);
        MemorySource memory(h.file.data(), h.file.size());
        const Status fromMemory = decodeRGBA(memory, image, LibpngMessages::Capture);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(image);
        EXPECT_EQ(static_cast<int>(fromFile.failure), static_cast<int>(h.failure));
        EXPECT_EQ(fromFile.message, h.cause);
        EXPECT_EQ(fromMemory.failure, fromFile.failure);
        EXPECT_EQ(fromMemory.message, fromFile.message);
        // In strips, with every option and with colour information or
        // without, the same refusal.
        EXPECT_EQ(test::decodesDisagree(h.file), "");
        const test::StripDecode fromStrips = test::decodeFileInStrips(dir.file("bad.png"), ReadOptions(), true);
        EXPECT_EQ(fromStrips.status.failure, fromFile.failure);
        EXPECT_EQ(fromStrips.status.message, fromFile.message);

        loadPNGFile(good.c_str());
        EXPECT_EQ(loadPNGFile(dir.file("bad.png").c_str()).width, 0);
        EXPECT_FALSE(takeLoadData(kMaxPixels));

        EXPECT_EQ(loadPNGFile(good.c_str()).width, 8);
        EXPECT_TRUE(takeLoadData(kMaxPixels));
    }
}

// A file that cannot be read gives the system's cause.
TEST(Reader, UnreadableFilesGiveTheSystemsCause) {
    test::ScratchDir dir;
    RGBAImage image;
    Status s = decodeFile(dir.file("missing.png").c_str(), image, LibpngMessages::Capture);
    EXPECT_EQ(s.failure, Failure::NoSuchFile);
    EXPECT_EQ(s.message, "No such file or directory");
    s = decodeFile(dir.file("").c_str(), image, LibpngMessages::Capture);
    EXPECT_EQ(s.failure, Failure::System);
    EXPECT_EQ(s.message, "Is a directory");
}

// Peak resident memory of this process since the last reset, in bytes; -1
// where Linux's /proc does not tell.
long long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// A few hundred bytes must not cost gigabytes: neither a header claiming a
// huge image over a tiny stream nor an ancillary chunk claiming 2 GB.
TEST(Reader, TinyFilesClaimingHugeSizesCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory distorts resident memory";
#endif
    if (!resetPeakResident() || peakResidentBytes() < 0) GTEST_SKIP() << "no /proc peak memory";
    Bytes hugeText = goodFile();
    const Bytes text = test::chunk("zTXt", Bytes(64, 'x'));
    hugeText.insert(hugeText.begin() + 33, text.begin(), text.end());
    for (int i = 0; i < 4; ++i) hugeText[33 + i] = i == 0 ? 0x7F : 0xF0;  // claims ~2 GB

    const std::pair<const char*, Bytes> files[] = {
        {"huge header", withHeader(1000000, 2000, 8, 6, rawRows(8, 8, 4))},
        {"huge header, 16-bit", withHeader(40000, 40000, 16, 6, rawRows(8, 8, 8))},
        {"huge text chunk", hugeText},
    };
    test::ScratchDir dir;
    for (const auto& [what, bytes] : files) {
        test::writeFile(dir.file("f.png"), bytes);
        ASSERT_TRUE(resetPeakResident());
        const long long before = peakResidentBytes();
        FloatImage d;
        EXPECT_FALSE(test::decodePNGFile(dir.file("f.png").c_str(), d)) << what;
        EXPECT_LT(peakResidentBytes() - before, 16LL << 20) << what;
    }
}

TEST(Reader, GoodFileOfTheHostileTableLoads) {
    test::ScratchDir dir;
    test::writeFile(dir.file("good.png"), goodFile());
    FloatImage d;
    ASSERT_TRUE(test::decodePNGFile(dir.file("good.png").c_str(), d));
    EXPECT_EQ(interleaved(d)[4 * 9 + 1], std::uint8_t(5 * 31 + 1)) << "pixel (1, 1), green";
}

}  // namespace
}  // namespace vantrel
