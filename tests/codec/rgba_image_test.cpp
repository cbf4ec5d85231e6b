// The pixel-row image's memory: blocks recycled through one cache for the
// whole process, within its bound, and given back to the system beyond it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "png_codec.h"
#include "rgba_image.h"
#include "test_support.h"

namespace vantrel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Sets the cache's bound for one test, starting from an empty cache, and
// puts the default back after it.
class CacheBound {
public:
    explicit CacheBound(std::size_t bytes) {
        setImageCacheBytes(0);
        setImageCacheBytes(bytes);
    }
    ~CacheBound() { setImageCacheBytes(kDefaultImageCacheBytes); }
};

void touch(const RGBAImage& image) {
    for (std::int32_t y = 0; y < image.height; ++y)
        std::memset(image.row(static_cast<std::size_t>(y)), y & 0xFF, static_cast<std::size_t>(image.width) * 4);
}

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The next image of the size of one just recycled gets its rows back, in
// order, on whichever thread it is allocated; an image allocated while those
// rows are in use gets others.
TEST(ImageMemory, ARecycledImagesRowsGoToTheNextImageOfItsSizeOnAnyThread) {
    CacheBound bound(kDefaultImageCacheBytes);
    const std::uint8_t* first = nullptr;
    const std::uint8_t* last = nullptr;
    {
        RGBAImage image = allocateRGBA(1024, 600);
        ASSERT_TRUE(image);
        first = image.row(0);
        last = image.row(599);
    }
    std::thread([&] {
        RGBAImage again = allocateRGBA(1024, 600);
        ASSERT_TRUE(again);
        EXPECT_EQ(again.row(0), first);
        EXPECT_EQ(again.row(599), last);
        RGBAImage other = allocateRGBA(1024, 601);
        ASSERT_TRUE(other);
        EXPECT_NE(other.row(0), first);
    }).join();
    RGBAImage differentSize = allocateRGBA(1000, 600);
    ASSERT_TRUE(differentSize);
    EXPECT_EQ(differentSize.width, 1000);
    EXPECT_EQ(differentSize.height, 600);
}

// Each row lies inside its block and rows do not overlap, for rows that
// share blocks and rows wider than a block (which get mappings of their own
// and are never cached).
TEST(ImageMemory, RowsAreDisjointAndWideRowsAreNeverCached) {
    CacheBound bound(64 * kMiB);
    struct Case {
        std::int32_t width, height;
        std::size_t cachedAfter;
    };
    const Case cases[] = {
        {1, 1, kMiB},                                 // one block, mostly unused
        {1000, 300, 2 * kMiB},                        // 262 rows per block
        {262144, 3, 3 * kMiB},                        // a row is exactly a block
        {262145, 2, 0},                               // a row over a block: its own mapping
        {1000000, 3, 0},
    };
    for (const Case& c : cases) {
        setImageCacheBytes(0);
        setImageCacheBytes(64 * kMiB);
        {
            RGBAImage image = allocateRGBA(c.width, c.height);
            ASSERT_TRUE(image) << c.width << " x " << c.height;
            touch(image);
            const std::size_t rowBytes = std::size_t(c.width) * 4;
            for (std::int32_t y = 1; y < c.height; ++y) {
                const std::uint8_t* a = image.row(std::size_t(y) - 1);
                const std::uint8_t* b = image.row(std::size_t(y));
                EXPECT_TRUE(b >= a + rowBytes || a >= b + rowBytes) << c.width << " x " << c.height << " row " << y;
            }
            for (std::int32_t y = 0; y < c.height; ++y)
                EXPECT_EQ(image.row(std::size_t(y))[rowBytes - 1], y & 0xFF) << "row " << y << " overwritten";
        }
        EXPECT_EQ(cachedImageBytes(), c.cachedAfter) << c.width << " x " << c.height;
    }
}

// The cache never holds more than its bound: recycling beyond it, or
// lowering it, gives blocks back; free() keeps nothing.
TEST(ImageMemory, TheCacheKeepsNoMoreThanItsBound) {
    CacheBound bound(3 * kMiB);
    {
        RGBAImage a = allocateRGBA(1024, 1024);  // 4 MiB
        RGBAImage b = allocateRGBA(1024, 256);   // 1 MiB
        ASSERT_TRUE(a && b);
        b.free();
        EXPECT_FALSE(b);
        EXPECT_EQ(cachedImageBytes(), 0u) << "free() keeps nothing";
        a.recycle();
        EXPECT_FALSE(a);
        EXPECT_EQ(cachedImageBytes(), 3 * kMiB);
    }
    setImageCacheBytes(kMiB + 1);
    EXPECT_EQ(cachedImageBytes(), kMiB) << "a lower bound gives back what is over it";
    EXPECT_EQ(imageCacheBytes(), kMiB + 1);
    setImageCacheBytes(0);
    EXPECT_EQ(cachedImageBytes(), 0u);
    { RGBAImage c = allocateRGBA(10, 10); }
    EXPECT_EQ(cachedImageBytes(), 0u) << "a bound of 0 keeps nothing";
}

// 64 threads holding a 4 MiB image each at once, then idle: the process keeps
// the bound, not an image per thread; the rest is back with the system.
TEST(ImageMemory, APoolOfThreadsLeftIdleKeepsTheBoundNotAnImageEach) {
    if (test::kUnderEmulation) GTEST_SKIP() << "qemu-user counts its own memory for the threads in the resident set";
    CacheBound bound(16 * kMiB);
    constexpr int kThreads = 64;
    const std::size_t before = residentBytes();
    std::vector<std::thread> pool;
    std::atomic<int> holding{0};
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
            RGBAImage image = allocateRGBA(1024, 1024);
            ASSERT_TRUE(image);
            touch(image);
            ++holding;
            while (holding < kThreads) std::this_thread::yield();  // all held at once
        });
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(cachedImageBytes(), 16 * kMiB);
    const std::size_t after = residentBytes();
    const std::size_t grown = after > before ? after - before : 0;
    // 256 MiB were resident at the peak; what stays is the bound plus what
    // the allocator keeps of the threads' small allocations.
    EXPECT_LT(grown, 16 * kMiB + 24 * kMiB) << "resident grew by " << (grown >> 20) << " MiB";
}

// A loop of same-size decodes on one thread takes its rows from the cache:
// after the first, loads fault in few pages (an uncached 1024 x 1024 image is
// 1024 pages a load).
TEST(ImageMemory, ALoopOfSameSizeLoadsTakesFewPageFaults) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator gives each malloc fresh memory (its "
                    "quarantine) and faults in shadow pages, so faults are not the library's";
#endif
    CacheBound bound(kDefaultImageCacheBytes);
    test::ScratchDir dir;
    const std::string path = dir.file("loop.png");
    {
        RGBAImage image = allocateRGBA(1024, 1024);
        ASSERT_TRUE(image);
        for (std::size_t i = 0; i < 1024 * 1024; ++i)
            for (int c = 0; c < 4; ++c) image.sample(i, c) = static_cast<std::uint8_t>(i * (c + 3) >> 4);
        ASSERT_TRUE(writeRGBA(path.c_str(), image, LibpngMessages::Capture));
    }
    for (int warm = 0; warm < 2; ++warm) {
        RGBAImage image;
        ASSERT_TRUE(decodeFile(path.c_str(), image, LibpngMessages::Capture));
    }
    constexpr int kLoads = 10;
    const long start = minorFaults();
    for (int i = 0; i < kLoads; ++i) {
        RGBAImage image;
        ASSERT_TRUE(decodeFile(path.c_str(), image, LibpngMessages::Capture));
    }
    const long faults = minorFaults() - start;
    EXPECT_LT(faults, 10 * kLoads) << faults << " page faults in " << kLoads << " loads";
}

}  // namespace
}  // namespace vantrel
