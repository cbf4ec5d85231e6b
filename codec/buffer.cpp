#include "buffer.h"

#include <sys/mman.h>

namespace vantrel {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocateBytes(std::size_t bytes) noexcept {
    if (bytes == 0) return nullptr;
    if (bytes < kHugePage) return std::malloc(bytes);
    // Large buffers start on a huge-page boundary and cover whole huge pages,
    // so the kernel can back them with 2 MiB pages where it allows that.
    std::size_t rounded = bytes + (kHugePage - 1);
    if (rounded < bytes) return nullptr;
    rounded -= rounded % kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

}  // namespace vantrel
