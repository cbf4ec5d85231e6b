#include "buffer.h"

namespace vantrel {

// Plain malloc. Advising transparent huge pages for large buffers was
// measured and dropped: a 4096 x 4096 load in a JVM that churns its heap took
// 0.91 of plain libpng's time in one run and 1.20 in the next (the kernel
// compacts memory on the page fault to find huge pages), against 0.99 in both
// runs with ordinary pages.
void* allocateBytes(std::size_t bytes) noexcept { return bytes == 0 ? nullptr : std::malloc(bytes); }

}  // namespace vantrel
