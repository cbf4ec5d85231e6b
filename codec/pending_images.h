// The pending images of the raw natives loadPNG and getLoadData: the decoded
// samples each thread's last load left for a fetch to take, one image per
// thread at most, with the hand-over rule between threads (docs/contract.md,
// "Threads", states it for callers).
//
// Only that two-call protocol uses these; a decode that reports its outcome
// (png_codec.h) owns its image and needs none of this.
#pragma once

#include <cstdint>

#include "rgba_image.h"

namespace vantrel {

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Decodes the file at `path` (null counts as a missing file), with libpng's
// own message handlers, and makes the result the calling thread's pending
// image, replacing the one it held; a failed load leaves the thread with
// none. An image of more than `pixelLimit` pixels (the most the caller could
// ever fetch) fails at its header, before any image data is inflated.
// Decoding runs outside any lock shared between threads. A thread's pending
// image is recycled at its next load, when it is taken, or when the thread
// ends. Returns the size of the image just loaded, 0 x 0 after a failure.
ImageSize loadPNGFile(const char* path, std::int64_t pixelLimit = INT64_MAX);

// Takes a pending image out of the library: the calling thread's own, or
// when it has none, the most recently loaded image still pending on another
// thread, provided it was loaded after the calling thread's last load. When
// there is none, or the image has more than `capacity` pixels, nothing is
// taken (an image too large for the caller's planes stays pending) and the
// result is empty. The caller converts and releases what it takes, outside
// any lock.
RGBAImage takeLoadData(std::int64_t capacity);

}  // namespace vantrel
