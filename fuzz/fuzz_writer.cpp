// Fuzz target for the writer: the input gives a size (1 to 64 square) and the
// raw bits of the samples, NaN, infinities and negatives included; what is
// written must decode to exactly toByte of every sample.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = data[0] % 64 + 1;
    const int height = data[1] % 64 + 1;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<float> planes(4 * n, 0.0f);
    std::memcpy(planes.data(), data + 2, std::min(size - 2, planes.size() * sizeof(float)));
    const float* red = planes.data();
    const float* green = red + n;
    const float* blue = green + n;
    const float* alpha = blue + n;

    const std::string& path = vantrel::fuzz::scratchFile("out.png");
    // The bridge's save sequence: pack, then encode and replace the file.
    vantrel::RGBAImage image = vantrel::allocateRGBA(width, height);
    FUZZ_CHECK(image);
    vantrel::packRows(image, 0, static_cast<std::size_t>(height), red, green, blue, alpha);
    FUZZ_CHECK(vantrel::writeRGBA(path.c_str(), image, vantrel::LibpngMessages::Capture));
    const vantrel::RGBAImage d = vantrel::fuzz::decodeFile(path);
    FUZZ_CHECK(d.width == width && d.height == height);
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(d.sample(i, 0) == vantrel::toByte(red[i]));
        FUZZ_CHECK(d.sample(i, 1) == vantrel::toByte(green[i]));
        FUZZ_CHECK(d.sample(i, 2) == vantrel::toByte(blue[i]));
        FUZZ_CHECK(d.sample(i, 3) == vantrel::toByte(alpha[i]));
    }
    return 0;
}
