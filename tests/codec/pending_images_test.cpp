// The pending images of the raw natives: on one thread, a load replaces the
// last and a fetch takes once; on many, each thread's load is its own, a load may
// be fetched on another thread, and a thread's image goes when the thread
// does.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pending_images.h"
#include "png_codec.h"
#include "test_support.h"

namespace vantrel {
namespace {

// The sample of pixel i, channel c, of pattern `seed`: distinct per seed in
// every channel, so any image delivered to the wrong thread shows.
std::uint8_t patternSample(int seed, std::size_t i, int c) {
    return static_cast<std::uint8_t>(i * (2 * c + 1) + 41 * seed + 7 * c);
}

// Writes a width x height image of pattern `seed` to `path`.
void writePattern(const std::string& path, int width, int height, int seed) {
    RGBAImage image = allocateRGBA(width, height);
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i)
        for (int c = 0; c < 4; ++c) image.sample(i, c) = patternSample(seed, i, c);
    ASSERT_TRUE(writeRGBA(path.c_str(), image, LibpngMessages::Capture));
}

bool isPattern(const RGBAImage& image, int width, int height, int seed) {
    if (!image || image.width != width || image.height != height) return false;
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i)
        for (int c = 0; c < 4; ++c)
            if (image.sample(i, c) != patternSample(seed, i, c)) return false;
    return true;
}

// A thread that runs the steps it is given one at a time, so that a test can
// order loads and fetches across threads exactly. Destroying it ends the
// thread.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Runs `step` on the worker's thread and returns its result.
    template <class Step>
    auto run(Step step) -> decltype(step()) {
        std::packaged_task<decltype(step())()> task(std::move(step));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            step_ = [&task] { task(); };
        }
        wake_.notify_all();
        return result.get();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return done_ || step_; });
                if (!step_) return;
                step = std::exchange(step_, nullptr);
            }
            step();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> step_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

TEST(Threads, PairsMadeAtOnceOnEightThreadsEachGetTheirOwnImage) {
    constexpr int kThreads = 8, kRounds = 150;
    test::ScratchDir dir;
    for (int t = 0; t < kThreads; ++t)
        writePattern(dir.file(std::to_string(t) + ".png"), 20 + 7 * t, 30 - 3 * t, t);

    std::atomic<int> ready{0};
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = dir.file(std::to_string(t) + ".png");
            const int width = 20 + 7 * t, height = 30 - 3 * t;
            ++ready;
            while (ready < kThreads) std::this_thread::yield();  // start together
            for (int round = 0; round < kRounds; ++round) {
                const ImageSize size = loadPNGFile(path.c_str());
                std::this_thread::yield();  // let other threads' loads land in between
                const RGBAImage image = takeLoadData(kMaxPixels);
                if (size.width != width || size.height != height ||
                    !isPattern(image, width, height, t))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Threads, ALoadCanBeFetchedOnAnotherThreadThatHasNotLoadedSince) {
    test::ScratchDir dir;
    writePattern(dir.file("a.png"), 5, 4, 1);
    writePattern(dir.file("b.png"), 3, 6, 2);
    Worker loader, fetcher;

    fetcher.run([&] { loadPNGFile(dir.file("a.png").c_str()); });
    EXPECT_TRUE(isPattern(fetcher.run([] { return takeLoadData(kMaxPixels); }), 5, 4, 1));

    // The loader holds its image until the fetcher, whose last load came
    // earlier, takes it.
    loader.run([&] { loadPNGFile(dir.file("b.png").c_str()); });
    EXPECT_FALSE(fetcher.run([] { return takeLoadData(17); })) << "too short: stays pending";
    EXPECT_TRUE(isPattern(fetcher.run([] { return takeLoadData(18); }), 3, 6, 2));
    EXPECT_FALSE(loader.run([] { return takeLoadData(kMaxPixels); })) << "taken once only";
}

TEST(Threads, AThreadWhoseLoadFailedCannotTakeAnEarlierImage) {
    test::ScratchDir dir;
    writePattern(dir.file("a.png"), 5, 4, 1);
    writePattern(dir.file("b.png"), 3, 6, 2);
    Worker holder, failer;

    holder.run([&] { loadPNGFile(dir.file("a.png").c_str()); });
    EXPECT_EQ(failer.run([&] { return loadPNGFile(dir.file("missing.png").c_str()); }).width, 0);
    EXPECT_FALSE(failer.run([] { return takeLoadData(kMaxPixels); }))
        << "the holder's image was loaded before the failed load";

    // The most recent image loaded after the failure is eligible, and the
    // older one stays with its holder.
    Worker later;
    later.run([&] { loadPNGFile(dir.file("b.png").c_str()); });
    EXPECT_TRUE(isPattern(failer.run([] { return takeLoadData(kMaxPixels); }), 3, 6, 2));
    EXPECT_TRUE(isPattern(holder.run([] { return takeLoadData(kMaxPixels); }), 5, 4, 1));
}

TEST(Threads, AThreadThatEndsReleasesItsPendingImage) {
    test::ScratchDir dir;
    writePattern(dir.file("a.png"), 5, 4, 1);
    for (int i = 0; i < 3; ++i) {
        Worker().run([&] { loadPNGFile(dir.file("a.png").c_str()); });
        // A fresh thread has loaded nothing, so it would take any image still
        // pending: there must be none.
        EXPECT_FALSE(Worker().run([] { return takeLoadData(kMaxPixels); })) << "round " << i;
    }
}

// One thread: a load replaces the last, a fetch takes once, a failed load
// leaves nothing pending.
TEST(PendingImage, FollowsLoadsFetchesAndFailures) {
    test::ScratchDir dir;
    const std::vector<float> p(6, 0.25f);
    ASSERT_TRUE(test::savePlanes(dir.file("3x2.png"), 3, 2, p.data(), p.data(), p.data(), p.data()));
    ASSERT_TRUE(test::savePlanes(dir.file("1x4.png"), 1, 4, p.data(), p.data(), p.data(), p.data()));
    const auto size = [](ImageSize s) { return std::make_pair(s.width, s.height); };
    const auto fetched = [](const RGBAImage& d) { return d && d.sample(0, 0) == 63; };

    EXPECT_EQ(size(loadPNGFile(dir.file("missing.png").c_str())), std::make_pair(0, 0));
    EXPECT_FALSE(takeLoadData(kMaxPixels)) << "nothing pending";

    loadPNGFile(dir.file("3x2.png").c_str());
    EXPECT_EQ(size(loadPNGFile(dir.file("1x4.png").c_str())), std::make_pair(1, 4))
        << "each load reports its own size";
    EXPECT_FALSE(takeLoadData(3)) << "planes too short for the image";
    const RGBAImage taken = takeLoadData(4);
    EXPECT_TRUE(fetched(taken) && taken.width == 1 && taken.height == 4)
        << "the second load replaced the first, and short planes left it pending";
    EXPECT_FALSE(takeLoadData(kMaxPixels)) << "fetched once only";

    loadPNGFile(dir.file("3x2.png").c_str());
    EXPECT_EQ(size(loadPNGFile(nullptr)), std::make_pair(0, 0)) << "a failed load reports 0 x 0";
    EXPECT_FALSE(takeLoadData(kMaxPixels)) << "and releases what was pending";
}

// What a pending image held goes to the process's cache when the image is
// taken, replaced or left by a thread that ends, and the cache keeps no more
// than its bound: a pool of threads that each loaded once keeps the bound,
// not an image per thread.
TEST(Threads, PendingImagesGoToTheBoundedCacheWhenTakenReplacedOrLeft) {
    test::ScratchDir dir;
    writePattern(dir.file("big.png"), 1024, 512, 1);  // 2 MiB of rows: two blocks
    writePattern(dir.file("small.png"), 5, 4, 2);
    setImageCacheBytes(0);
    setImageCacheBytes(std::size_t{8} << 20);
    Worker loader;
    loader.run([&] { loadPNGFile(dir.file("big.png").c_str()); });
    EXPECT_EQ(cachedImageBytes(), 0u) << "the pending image is the loader's";
    loader.run([&] { loadPNGFile(dir.file("small.png").c_str()); });
    EXPECT_EQ(cachedImageBytes(), std::size_t{2} << 20) << "the replaced image is recycled";
    loader.run([&] { loadPNGFile(dir.file("big.png").c_str()); });
    EXPECT_EQ(cachedImageBytes(), std::size_t{1} << 20) << "the small one's block back, the big one's taken";
    EXPECT_TRUE(isPattern(loader.run([] { return takeLoadData(kMaxPixels); }), 1024, 512, 1));
    EXPECT_EQ(cachedImageBytes(), std::size_t{3} << 20) << "the taken image is recycled once converted";

    // The cache keeps only blocks given back to it, and a load takes its
    // blocks from it first: threads that ran one after another would hand the
    // same few blocks along (as a loaded machine, running each thread to its
    // end before starting the next, did), leaving no more than were live at
    // once. So every thread holds its image until all 16 have loaded: 32 MiB
    // live at once, given back as the threads end, of which the cache keeps
    // exactly its bound.
    std::mutex mutex;
    std::condition_variable allLoaded;
    int loaded = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t)
        pool.emplace_back([&] {
            loadPNGFile(dir.file("big.png").c_str());
            std::unique_lock<std::mutex> lock(mutex);
            if (++loaded == 16) allLoaded.notify_all();
            allLoaded.wait(lock, [&] { return loaded == 16; });
        });
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(cachedImageBytes(), std::size_t{8} << 20) << "the bound is 8 MiB, and 32 MiB were left";
    EXPECT_FALSE(Worker().run([] { return takeLoadData(kMaxPixels); })) << "no image outlived its thread";
    setImageCacheBytes(kDefaultImageCacheBytes);
}

}  // namespace
}  // namespace vantrel
