// A deterministic damage sweep: valid files with one bit flipped, or cut
// short, at every position of their first bytes and at a stride over the
// rest. Each result must be a consistent image or a refusal, never a crash
// (the sanitizer build runs this too, so memory errors and leaks show), and
// the same answer from the whole-image decode and from the decode in strips
// under every combination of the read options and the colour information.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "png_codec.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;
using test::FloatImage;

void expectConsistent(const Bytes& file, const std::string& what) {
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(file.data()), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    FloatImage d;
    const bool ok = test::decodePNG(f, d);
    std::fclose(f);
    Status whole;
    ASSERT_EQ(test::decodesDisagree(file, &whole), "") << what;
    ASSERT_EQ(static_cast<bool>(whole), ok) << what;
    if (!ok) {
        ASSERT_TRUE(d.width == 0 && d.height == 0 && !d) << what;
        return;
    }
    ASSERT_TRUE(d.width > 0 && d.height > 0 && static_cast<bool>(d)) << what;
    const std::size_t n = std::size_t(d.width) * std::size_t(d.height);
    for (const float* plane : {d.red.get(), d.green.get(), d.blue.get(), d.alpha.get()})
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(plane[i] >= 0.0f && plane[i] <= 1.0f) << what << " sample " << i;
}

class DamageSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(DamageSweep, EveryDamagedCopyLoadsConsistentlyOrIsRefused) {
    const Bytes original = test::readFile(std::string(VANTREL_PNGSUITE_DIR) + "/" + GetParam());
    ASSERT_GT(original.size(), 100u);
    constexpr std::size_t kDense = 96;  // every position up to here
    const std::size_t stride = original.size() / 64 + 1;
    for (std::size_t at = 0; at < original.size(); at += at < kDense ? 1 : stride) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = original;
            damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
            expectConsistent(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
        }
        expectConsistent(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at)),
                         "cut at " + std::to_string(at));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamageSweep,
                         ::testing::Values("basn6a08.png", "basi3p04.png", "basn2c16.png",
                                           "tbrn2c08.png", "oi9n0g16.png"),
                         [](const auto& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.size() - 4);
                         });

}  // namespace
}  // namespace vantrel
