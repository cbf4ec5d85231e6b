#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <limits>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "png_codec.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;

struct ByteCase {
    float value;
    int byte;
};

class ToByteTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ToByteTest, TruncatesClampsAboveAndWrapsBelow) {
    EXPECT_EQ(toByte(GetParam().value), GetParam().byte) << "value " << GetParam().value;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

const ByteCase kByteCases[] = {
    {0.0f, 0}, {-0.0f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255},
    // 1/255 as a float is a hair above 1/255, so the product is just over 1.
    {1.0f / 255.0f, 1}, {128.0f / 255.0f, 128},
    {1.5f, 255}, {kInf, 255}, {std::numeric_limits<float>::max(), 255},
    // No lower bound: the low eight bits of the truncated product.
    {-0.5f, 129}, {-0.1f, 231}, {-1.0f, 1}, {-2.0f, 2}, {-8421504.0f, 128},
    // Below the 32-bit signed range, and NaN, give 0.
    {-8421505.0f, 0}, {-1e30f, 0}, {-kInf, 0},
    {std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::quiet_NaN(), 0},
};

// Test names say the case, not a dump of its bytes.
void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.value << " gives " << c.byte; }

INSTANTIATE_TEST_SUITE_P(ByteRule, ToByteTest, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) {
                             return "case" + std::to_string(info.index) + "_gives_" +
                                    std::to_string(info.param.byte);
                         });

// The image conversion applies the byte rule to every sample, whatever the
// path it takes (several pixels at a time, or one by one for the rest).
TEST(PackRGBA, AppliesTheByteRuleToEverySample) {
    std::vector<float> values;
    for (const ByteCase& c : kByteCases) values.push_back(c.value);
    std::mt19937 random(7);
    for (int i = 0; i < 4099; ++i) {
        const std::uint32_t bits = random();
        float v;
        std::memcpy(&v, &bits, sizeof v);  // every kind of float: NaNs, infinities, huge, tiny
        values.push_back(i % 3 == 0 ? v : static_cast<float>(int(bits % 2001) - 1000) / 997.0f);
    }
    const int n = static_cast<int>(values.size()) / 4 * 4 - 1;  // odd, so the tail runs too
    std::vector<float> r(values.begin(), values.begin() + n), g(r.rbegin(), r.rend());
    std::vector<float> b(n), a(n);
    for (int i = 0; i < n; ++i) {
        b[i] = r[(i * 7) % n];
        a[i] = r[(i * 13 + 5) % n];
    }
    RGBAImage image = allocateRGBA(n, 1);
    ASSERT_TRUE(image);
    packRows(image, 0, 1, r.data(), g.data(), b.data(), a.data());
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(image.sample(i, 0), toByte(r[i])) << "red " << r[i];
        ASSERT_EQ(image.sample(i, 1), toByte(g[i])) << "green " << g[i];
        ASSERT_EQ(image.sample(i, 2), toByte(b[i])) << "blue " << b[i];
        ASSERT_EQ(image.sample(i, 3), toByte(a[i])) << "alpha " << a[i];
    }
}

TEST(PixelCount, AcceptsOnlyPositiveSizesThatFitAJavaArray) {
    EXPECT_EQ(pixelCount(3, 2), 6);
    EXPECT_EQ(pixelCount(INT32_MAX - 8, 1), INT32_MAX - 8);
    EXPECT_EQ(pixelCount(0, 5), 0);
    EXPECT_EQ(pixelCount(5, 0), 0);
    EXPECT_EQ(pixelCount(-1, 5), 0);
    EXPECT_EQ(pixelCount(5, -1), 0);
    EXPECT_EQ(pixelCount(INT32_MAX - 7, 1), 0);
    EXPECT_EQ(pixelCount(65536, 65536), 0);
    EXPECT_EQ(pixelCount(INT32_MAX, INT32_MAX), 0);
    EXPECT_EQ(pixelCount(INT32_MIN, INT32_MIN), 0);
}

// Four planes whose every sample differs, so a swapped channel, a flipped
// row or a transposed image shows.
struct Planes {
    int width, height;
    std::vector<float> r, g, b, a;
    Planes(int w, int h) : width(w), height(h), r(w * h), g(w * h), b(w * h), a(w * h) {
        for (int i = 0; i < w * h; ++i) {
            r[i] = static_cast<float>(i % 256) / 255.0f;
            g[i] = static_cast<float>((i * 7 + 3) % 256) / 255.0f;
            b[i] = static_cast<float>((255 - i) % 256) / 255.0f;
            a[i] = static_cast<float>((i * 13 + 100) % 256) / 255.0f;
        }
    }
    Status save(const std::string& path) const {
        return test::savePlanes(path, width, height, r.data(), g.data(), b.data(), a.data());
    }
};

TEST(Writer, FileDecodesToTheBytesOfThePlanesTopRowFirst) {
    test::ScratchDir dir;
    const Planes planes(7, 5);
    planes.save(dir.file("out.png"));

    const test::Decoded decoded = test::decodeIndependently(dir.file("out.png"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 7u);
    EXPECT_EQ(decoded.height, 5u);
    for (int i = 0; i < 35; ++i) {
        ASSERT_EQ(decoded.rgba[4 * i + 0], toByte(planes.r[i])) << "pixel " << i;
        ASSERT_EQ(decoded.rgba[4 * i + 1], toByte(planes.g[i])) << "pixel " << i;
        ASSERT_EQ(decoded.rgba[4 * i + 2], toByte(planes.b[i])) << "pixel " << i;
        ASSERT_EQ(decoded.rgba[4 * i + 3], toByte(planes.a[i])) << "pixel " << i;
    }
}

TEST(Writer, FileHoldsOnlyHeaderImageDataAndEnd) {
    test::ScratchDir dir;
    Planes(300, 200).save(dir.file("out.png"));
    const std::vector<std::string> types = test::chunkTypes(test::readFile(dir.file("out.png")));
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
    const Bytes file = test::readFile(dir.file("out.png"));
    EXPECT_EQ(file[8 + 8 + 8], 8) << "bit depth";
    EXPECT_EQ(file[8 + 8 + 9], 6) << "colour type RGBA";
    EXPECT_EQ(file[8 + 8 + 12], 0) << "not interlaced";
}

TEST(Writer, SavingAgainReplacesTheFile) {
    test::ScratchDir dir;
    Planes(40, 40).save(dir.file("out.png"));
    Planes(2, 3).save(dir.file("out.png"));
    const test::Decoded decoded = test::decodeIndependently(dir.file("out.png"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 2u);
    EXPECT_EQ(decoded.height, 3u);
}

// Sizes refused before anything is written leave what is at the path as it
// was: libpng refuses widths above its limit of a million pixels, and the
// codec refuses sizes that are not positive or exceed a Java array.
TEST(Writer, RefusedSizeLeavesAnExistingFileUntouched) {
    test::ScratchDir dir;
    const std::string path = dir.file("keep.png");
    const Bytes before = {'k', 'e', 'e', 'p'};
    const std::vector<float> plane(1000001, 0.5f);
    const float* p = plane.data();
    const std::pair<int, int> sizes[] = {{1000001, 1}, {1, 1000001}, {0, 1},
                                         {1, 0},       {-5, 3},      {65536, 65536}};
    for (auto [w, h] : sizes) {
        test::writeFile(path, before);
        const Status status = test::savePlanes(path, w, h, p, p, p, p);
        EXPECT_EQ(status.failure, Failure::Invalid) << w << " x " << h;
        EXPECT_EQ(test::readFile(path), before) << w << " x " << h;
    }
}

TEST(Writer, UnwritablePathsCreateNothing) {
    test::ScratchDir dir;
    const Planes planes(4, 4);
    // An empty path is resolved in the working folder, where a temporary
    // beside it would appear: that save runs in the scratch folder.
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));
    const Status empty = planes.save("");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(empty.failure, Failure::NoSuchFile);
    const Status status = planes.save(dir.file("no-such-folder/out.png"));
    EXPECT_EQ(status.failure, Failure::NoSuchFile);
    EXPECT_EQ(status.message, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-folder")));
    EXPECT_EQ(writeRGBA(nullptr, RGBAImage(), LibpngMessages::Capture).failure, Failure::Invalid);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("")));
}

// The bytes encoded in memory are the file's bytes; a size libpng refuses is
// reported with libpng's message and nothing printed.
TEST(Writer, EncodedBytesAreTheFilesAndARefusalIsReportedNotPrinted) {
    test::ScratchDir dir;
    const Planes planes(33, 17);
    ASSERT_TRUE(planes.save(dir.file("out.png")));
    RGBAImage image = allocateRGBA(33, 17);
    packRows(image, 0, 17, planes.r.data(), planes.g.data(), planes.b.data(), planes.a.data());
    ByteBuffer encoded;
    ASSERT_TRUE(encodeRGBA(image, encoded, LibpngMessages::Capture));
    EXPECT_EQ(Bytes(encoded.data(), encoded.data() + encoded.size()), test::readFile(dir.file("out.png")));

    RGBAImage wide = allocateRGBA(kMaxDimension + 1, 1);
    ASSERT_TRUE(wide);
    ByteBuffer refused;
    ::testing::internal::CaptureStderr();
    const Status status = encodeRGBA(wide, refused, LibpngMessages::Capture);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status.failure, Failure::Invalid);
    EXPECT_EQ(status.message, "Invalid IHDR data (Image width exceeds user limit in IHDR)");
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Out of memory for the encoded bytes is NoMemory, whether libpng's messages
// are captured or printed (it is known from the failed append, not from the
// message's text). Run in a child whose address space is then capped a few
// megabytes above what it uses, so only the growing output can fail.
TEST(Writer, NoMemoryForTheEncodedBytesIsReportedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the cap leaves";
#else
    if (test::kUnderEmulation) GTEST_SKIP() << "qemu-user does not hold the guest to the address-space cap";
    RGBAImage image = allocateRGBA(2048, 2048);
    ASSERT_TRUE(image);
    std::mt19937 random(11);
    for (std::size_t y = 0; y < 2048; ++y)
        for (std::size_t x = 0; x < 4 * 2048; ++x) image.row(y)[x] = static_cast<std::uint8_t>(random());
    for (LibpngMessages messages : {LibpngMessages::Capture, LibpngMessages::Print}) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen("/dev/null", "w", stderr);  // libpng's printed message
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (8u << 20);
            const rlimit limit{cap, cap};
            if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
            ByteBuffer out;
            const Status status = encodeRGBA(image, out, messages);
            _exit(static_cast<int>(status.failure));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Failure::NoMemory))
            << (messages == LibpngMessages::Capture ? "captured" : "printed");
    }
#endif
}

}  // namespace
}  // namespace vantrel
