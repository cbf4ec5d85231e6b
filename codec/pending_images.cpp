// The pending images: the decoded samples each thread's last load left for
// getLoadData to take, one image per thread at most.
//
// A load decodes with no lock held and then, under the registry's lock, only
// swaps the new image in for its thread's old one; a fetch only picks an
// image out under the lock. Decoding, conversion and freeing all run outside
// it, so loads on many threads run in parallel.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "libpng_owners.h"
#include "pending_images.h"
#include "platform.h"
#include "png_codec.h"

namespace vantrel {

namespace {

struct ThreadSlot;

// One pending image and whose it is.
struct LoadData {
    const ThreadSlot* owner = nullptr;
    std::uint64_t sequence = 0;  // of the load that decoded it: later loads have larger ones
    RGBAImage samples;
};

struct Registry {
    std::mutex guard;
    std::uint64_t lastSequence = 0;  // of the most recent load on any thread
    std::vector<LoadData> images;    // at most one per owner, in no order

    std::vector<LoadData>::iterator find(const ThreadSlot* owner) {
        auto it = images.begin();
        while (it != images.end() && it->owner != owner) ++it;
        return it;
    }

    // Removes the image at `it`, handing its samples to the caller to free
    // once the lock is released.
    RGBAImage remove(std::vector<LoadData>::iterator it) {
        RGBAImage samples = std::move(it->samples);
        if (it != images.end() - 1) *it = std::move(images.back());
        images.pop_back();
        return samples;
    }
};

// Created on first use and never destroyed: a thread may end, and release
// its image here, after the static objects of the library are gone at exit.
Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

// Each thread's place in the registry: the sequence number of its last load,
// and the identity its image is registered under. Its destructor runs when
// the thread ends (Java threads are native threads) and releases the image
// the thread still holds; a later thread may then be given the same address.
struct ThreadSlot {
    std::uint64_t lastLoad = 0;  // 0 before the thread's first load

    ~ThreadSlot() {
        Registry& r = registry();
        RGBAImage released;
        std::lock_guard<std::mutex> lock(r.guard);
        const auto it = r.find(this);
        if (it != r.images.end()) released = r.remove(it);
        // Freed after the lock is released: `released` was declared first.
    }
};

thread_local ThreadSlot thisThread;

}  // namespace

namespace {

// The whole image of the file at `path`, empty on any failure; nothing is
// inflated for an image of more than `pixelLimit` pixels.
RGBAImage decodeWithin(const char* path, std::int64_t pixelLimit) {
    if (path == nullptr) return RGBAImage();
    Status failure;
    File file(openForReading(path, failure));
    if (!file) return RGBAImage();
    FileSource source(file.get());
    RowDecoder decoder(LibpngMessages::Print);
    if (!decoder.open(source) || pixelCount(decoder.width(), decoder.height()) > pixelLimit)
        return RGBAImage();
    RGBAImage image = allocateRGBA(decoder.width(), decoder.height());
    if (!image || !decoder.readImage(source, image)) return RGBAImage();
    return image;
}

}  // namespace

ImageSize loadPNGFile(const char* path, std::int64_t pixelLimit) {
    RGBAImage samples = decodeWithin(path, pixelLimit);
    const ImageSize size{samples.width, samples.height};

    ThreadSlot& slot = thisThread;
    Registry& r = registry();
    RGBAImage replaced;  // freed after the lock is released
    {
        std::lock_guard<std::mutex> lock(r.guard);
        slot.lastLoad = ++r.lastSequence;
        const auto own = r.find(&slot);
        if (own != r.images.end()) {
            replaced = std::move(own->samples);
            if (samples) {
                own->samples = std::move(samples);
                own->sequence = slot.lastLoad;
            } else {
                r.remove(own);
            }
        } else if (samples) {
            r.images.push_back(LoadData{&slot, slot.lastLoad, std::move(samples)});
        }
    }
    // The image this load replaced is recycled here, outside the lock.
    return size;
}

RGBAImage takeLoadData(std::int64_t capacity) {
    const ThreadSlot& slot = thisThread;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.guard);
    auto chosen = r.find(&slot);
    if (chosen == r.images.end()) {
        // A load on one thread fetched on another: the latest image loaded
        // after this thread's own last load, so that a thread whose load has
        // just failed never receives an image loaded before it.
        for (auto it = r.images.begin(); it != r.images.end(); ++it)
            if (it->sequence > slot.lastLoad &&
                (chosen == r.images.end() || it->sequence > chosen->sequence))
                chosen = it;
    }
    if (chosen == r.images.end() ||
        pixelCount(chosen->samples.width, chosen->samples.height) > capacity)
        return RGBAImage();
    return r.remove(chosen);
}

}  // namespace vantrel
