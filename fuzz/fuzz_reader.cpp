// Fuzz target for the reader: arbitrary bytes as a PNG file through
// loadPNGFile, then the hand-over of the planes as getLoadData does it.
// A successful load must hold width * height samples per plane, each exactly
// a byte over 255; a failed load must report 0 x 0 and hold nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "png_codec.h"

using vantrel::LoadData;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = vantrel::fuzz::scratchFile("in.png");
    vantrel::fuzz::writeBytes(path, data, size);
    vantrel::loadPNGFile(path.c_str());

    const vantrel::ImageSize reported = vantrel::loadedSize();
    const std::int64_t n = vantrel::pixelCount(reported.width, reported.height);
    std::vector<float> planes[4];
    const bool delivered = vantrel::takeLoadData([&](const LoadData& d) {
        FUZZ_CHECK(d.width == reported.width && d.height == reported.height);
        FUZZ_CHECK(n > 0);
        for (int c = 0; c < 4; ++c) {
            const float* plane = c == 0 ? d.red.get() : c == 1 ? d.green.get() : c == 2 ? d.blue.get() : d.alpha.get();
            FUZZ_CHECK(plane != nullptr);
            planes[c].assign(plane, plane + n);  // reads every sample the planes must hold
        }
        return true;
    });
    if (!delivered) {
        FUZZ_CHECK(reported.width == 0 && reported.height == 0);
        return 0;
    }
    for (const std::vector<float>& plane : planes)
        for (float v : plane) FUZZ_CHECK(vantrel::fuzz::isSample(v));
    FUZZ_CHECK(!vantrel::takeLoadData([](const LoadData&) { return true; }));
    return 0;
}
