// Fuzz target for the reader: arbitrary bytes as a PNG file through
// loadPNGFile, then the hand-over of the planes as getLoadData does it.
// A successful load must hold width * height samples, each of which arrives
// in the planes as exactly a byte over 255; a failed load must report 0 x 0
// and hold nothing. The same bytes decoded from memory, as PNG.read of a
// byte array does, must give the same outcome and the same samples. And
// every decode must give the same answer (test::decodesDisagree): the
// whole-image decodeRGBA and the decode in strips through RowDecoder, as the
// loads make it, with every combination of full precision, gamma correction
// and colour information accept and refuse alike, and agree on the samples.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pending_images.h"
#include "png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantrel::fuzz::checkDecodesAgree(data, size);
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
