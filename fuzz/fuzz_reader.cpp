// Fuzz target for the reader: arbitrary bytes as a PNG file through
// loadPNGFile, then the hand-over of the planes as getLoadData does it.
// A successful load must hold width * height samples, each of which arrives
// in the planes as exactly a byte over 255; a failed load must report 0 x 0
// and hold nothing. The same bytes decoded from memory, as PNG.read of a
// byte array does, must give the same outcome and the same samples; so must
// a load at full precision without gamma correction, in its own samples.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pending_images.h"
#include "png_codec.h"
#include "png_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = vantrel::fuzz::scratchFile("in.png");
    vantrel::fuzz::writeBytes(path, data, size);
    const vantrel::ImageSize reported = vantrel::loadPNGFile(path.c_str());
    const std::int64_t n = vantrel::pixelCount(reported.width, reported.height);
    const vantrel::RGBAImage samples = vantrel::takeLoadData(vantrel::kMaxPixels);
    vantrel::RGBAImage fromMemory;
    vantrel::MemorySource source(data, size);
    const vantrel::Status status =
        vantrel::decodeRGBA(source, fromMemory, vantrel::LibpngMessages::Capture);
    FUZZ_CHECK(static_cast<bool>(status) == static_cast<bool>(samples));
    FUZZ_CHECK(status || !status.message.empty());
    {
        vantrel::ReadOptions options;
        options.fullPrecision = true;
        options.gammaCorrection = false;
        vantrel::DecodedImage stored;
        vantrel::MemorySource again(data, size);
        const vantrel::Status storedStatus =
            vantrel::decodeWithOptions(again, options, stored, vantrel::LibpngMessages::Capture);
        FUZZ_CHECK(static_cast<bool>(storedStatus) == static_cast<bool>(status));
        if (storedStatus) {
            FUZZ_CHECK(stored.width == fromMemory.width && stored.height == fromMemory.height);
            const std::size_t pixels = static_cast<std::size_t>(stored.width) * static_cast<std::size_t>(stored.height);
            std::vector<float> p[4];
            for (std::vector<float>& plane : p) plane.assign(pixels, -1.0f);
            vantrel::unpackDecoded(stored, 0, pixels, p[0].data(), p[1].data(), p[2].data(), p[3].data());
            for (const std::vector<float>& plane : p)
                for (float v : plane) FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
        }
    }
    for (std::size_t y = 0; samples && y < static_cast<std::size_t>(samples.height); ++y)
        FUZZ_CHECK(std::memcmp(samples.row(y), fromMemory.row(y), 4 * static_cast<std::size_t>(samples.width)) == 0);
    if (!samples) {
        FUZZ_CHECK(reported.width == 0 && reported.height == 0);
        return 0;
    }
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(samples.width == reported.width && samples.height == reported.height);
    // As getLoadData does: in strips, into the caller's planes.
    std::vector<float> planes[4];
    for (std::vector<float>& plane : planes) plane.assign(static_cast<std::size_t>(n), -1.0f);
    const auto pixels = static_cast<std::size_t>(n);
    for (std::size_t first = 0; first < pixels; first += 1000)
        vantrel::unpackRGBA(samples, first, std::min<std::size_t>(1000, pixels - first),
                            planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data());
    for (const std::vector<float>& plane : planes)
        for (float v : plane) FUZZ_CHECK(vantrel::fuzz::isSample(v));
    FUZZ_CHECK(!vantrel::takeLoadData(vantrel::kMaxPixels));
    return 0;
}
