// Palette and low-bit-depth saves at the codec: the first pass, the choice of
// the smallest exact form, and the band encoder's file against libpng's own
// for every indexed depth.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_encoder.h"
#include "palette.h"
#include "png_codec.h"
#include "png_options.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;

// Builds small synthetic images as float planes and drives them through the indexed save path,
// checking each stage and then the finished file. The planes are scanned row by row into an
// IndexedForm, which resolveIndexed uses to settle the layout and bit depth in the WriteOptions.
// Those options then govern how packIndexed turns pixels into one byte each. From there the rows
// go either to the band encoder or, packed to their bits, to libpng, and the two files are
// compared. A palette save must be resolved before its rows are packed, while the grey saves set
// layout and depth directly.
struct Planes {
    std::int32_t width = 0, height = 0;
    std::vector<float> r, g, b, a;
};

// `colours` distinct colours in runs; grey levels of `bits` bits when grey.
Planes image(std::int32_t width, std::int32_t height, int colours, bool grey, int bits = 8) {
    Planes p;
    p.width = width;
    p.height = height;
    const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    p.r.resize(n), p.g.resize(n), p.b.resize(n), p.a.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The colour number advances every three pixels and once more at each row start, so rows
        // are not copies of each other. At width 30, pixel 29 has number 9 and pixel 30 has 10 + 1
        // = 11, before the remainder by `colours`.
        const int c = static_cast<int>((i / 3 + i / static_cast<std::size_t>(width)) % static_cast<std::size_t>(colours));
        if (grey) {
            // Levels are spread evenly from 0 to 1, so each is exact at the given depth: 2 bits
            // give 0, 1/3, 2/3 and 1.
            const float v = static_cast<float>(c % (1 << bits)) / static_cast<float>((1 << bits) - 1);
            p.r[i] = p.g[i] = p.b[i] = v;
            p.a[i] = 1.0f;
        } else {
            // Red alone keeps up to 256 colours distinct. Alpha cycles through 255, 155 and 55, so
            // two of every three consecutive colours are not opaque.
            p.r[i] = static_cast<float>(c % 256) / 255.0f;
            p.g[i] = static_cast<float>((c * 91) % 256) / 255.0f;
            p.b[i] = static_cast<float>((c * 13) % 256) / 255.0f;
            p.a[i] = static_cast<float>(255 - (c % 3) * 100) / 255.0f;
        }
    }
    return p;
}

// Feeds whole rows from top to bottom, then calls finish() before the form is read. `limit` is the
// number of colours the palette may hold.
IndexedForm scanned(const Planes& p, int limit) {
    IndexedForm form;
    const auto w = static_cast<std::size_t>(p.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y)
        form.scan(y, 0, w, &p.r[y * w], &p.g[y * w], &p.b[y * w], &p.a[y * w], limit);
    form.finish();
    return form;
}

TEST(IndexedForm, OrdersAlphaFirstAndFindsEveryColour) {
    const Planes p = image(30, 20, 40, false);
    const IndexedForm form = scanned(p, 256);
    ASSERT_EQ(form.count, 40);
    EXPECT_FALSE(form.overflow);
    // Comparing the two conditions catches errors both ways: an opaque entry among the first
    // `transparent` ones, or a translucent entry after them.
    for (int i = 0; i < form.count; ++i) EXPECT_EQ(form.entries[i][3] != 255, i < form.transparent) << i;
    for (int i = 0; i < form.count; ++i) {
        const std::uint8_t* e = form.entries[i];
        // The key has red in the lowest byte and alpha in the highest.
        EXPECT_EQ(form.find(e[0] | (e[1] << 8) | (e[2] << 16) | (std::uint32_t{e[3]} << 24)), i);
    }
    // This key asks for alpha 0x12, or 18, which the image never uses, so no entry can match.
    EXPECT_EQ(form.find(0x12345678u), -1);
}

TEST(IndexedForm, NamesTheFirstPixelBeyondTheDepth) {
    const Planes p = image(30, 20, 40, false);
    const IndexedForm form = scanned(p, 16);
    ASSERT_TRUE(form.firstRefusal.found);
    EXPECT_EQ(form.firstRefusal.kind, PackRefusal::Kind::PaletteFull);
    // Row 0 holds colours 0 to 9 in runs of three, row 1 colours 11 on: the
    // 17th colour seen is 17, at x = 6 * 3 of row 1.
    EXPECT_EQ(form.firstRefusal.x, 18);
    EXPECT_EQ(form.firstRefusal.y, 1);
    // Asking for 4 bits allows 16 colours, the limit used in the scan, so the explicit request is
    // refused and the message must carry the pixel the scan recorded.
    WriteOptions options;
    options.layout = Layout::Palette;
    options.bitDepth = 4;
    const Status status = resolveIndexed(form, options);
    EXPECT_EQ(status.failure, Failure::Invalid);
    EXPECT_NE(status.message.find("pixel (18, 1)"), std::string::npos) << status.message;
}

struct SmallestCase {
    const char* what;
    Planes planes;
    Layout layout;
    int bitDepth;
};

TEST(ResolveIndexed, TheSmallestExactFormIsTheLeastThatHoldsTheImage) {
    // One colour gives a black, opaque base. The loop then makes 1600 distinct colours, since red
    // repeats every 256 pixels and green counts the repeats: too many for a palette, and not grey.
    Planes opaquePhoto = image(40, 40, 1, false);
    for (std::size_t i = 0; i < opaquePhoto.r.size(); ++i) {
        opaquePhoto.r[i] = static_cast<float>(i % 256) / 255.0f;
        opaquePhoto.g[i] = static_cast<float>(i / 256) / 255.0f;
        opaquePhoto.a[i] = 1.0f;
    }
    Planes photo = opaquePhoto;
    // A single translucent pixel is enough to require RGBA instead of RGB.
    photo.a[7] = 0.5f;
    const SmallestCase cases[] = {
        {"a mask", image(20, 10, 2, true, 1), Layout::Grey, 1},
        {"4 greys", image(20, 10, 4, true, 2), Layout::Grey, 2},
        {"16 greys", image(20, 10, 16, true, 4), Layout::Grey, 4},
        {"256 greys", image(64, 64, 256, true, 8), Layout::Grey, 8},
        {"2 colours", image(20, 10, 2, false), Layout::Palette, 1},
        {"3 colours", image(20, 10, 3, false), Layout::Palette, 2},
        {"16 colours", image(20, 10, 16, false), Layout::Palette, 4},
        {"256 colours", image(64, 64, 256, false), Layout::Palette, 8},
        {"an opaque photo", opaquePhoto, Layout::RGB, 8},
        {"a photo", photo, Layout::RGBA, 8},
    };
    for (const SmallestCase& c : cases) {
        WriteOptions options;
        // The request names no depth. Both layout and depth are read back from the options, and a
        // palette is attached only when the palette layout wins.
        options.layout = Layout::Smallest;
        ASSERT_TRUE(resolveIndexed(scanned(c.planes, 256), options)) << c.what;
        EXPECT_EQ(options.layout, c.layout) << c.what;
        EXPECT_EQ(options.bitDepth, c.bitDepth) << c.what;
        EXPECT_EQ(options.indexed != nullptr, c.layout == Layout::Palette) << c.what;
    }
}

TEST(PackBits, PutsTheLeftmostPixelInTheHighBits) {
    const std::uint8_t in[] = {1, 0, 1, 1, 0, 0, 0, 1, 1};
    std::uint8_t out[2];
    // The first eight pixels read as 10110001, which is 0xB1. The ninth fills only the top bit of
    // the next byte, and the unused bits must be zero.
    packBits(in, 9, 1, out);
    EXPECT_EQ(out[0], 0xB1);
    EXPECT_EQ(out[1], 0x80);
    const std::uint8_t twos[] = {3, 0, 2, 1, 2};
    // The pairs 11 00 10 01 make 0xC9, and the last 2 becomes 10 followed by zeros, 0x80.
    packBits(twos, 5, 2, out);
    EXPECT_EQ(out[0], 0xC9);
    EXPECT_EQ(out[1], 0x80);
    const std::uint8_t fours[] = {0xA, 0x5, 0xF};
    packBits(fours, 3, 4, out);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[1], 0xF0);
}

// Rows from planes packed as a band reads them: a byte a pixel.
class IndexedRows final : public RowSource {
public:
    // Keeps references only, so the planes and options must outlive this object.
    IndexedRows(const Planes& p, const WriteOptions& options) : p_(p), options_(options) {}
    bool rows(std::size_t first, std::size_t count, std::uint8_t* out) noexcept override {
        const auto w = static_cast<std::size_t>(p_.width);
        // `out` moves on by the full width per row even below 8 bits, and a pixel that cannot be
        // packed stops the band with false.
        for (std::size_t y = first; y < first + count; ++y, out += w)
            if (packIndexed(out, options_, y, 0, w, &p_.r[y * w], &p_.g[y * w], &p_.b[y * w], &p_.a[y * w]).found)
                return false;
        return true;
    }

private:
    const Planes& p_;
    const WriteOptions& options_;
};

Bytes bandFile(const Planes& p, const WriteOptions& options, std::size_t bands) {
    BandEncoder encoder;
    EXPECT_TRUE(encoder.start(p.width, p.height, bands, options));
    IndexedRows rows(p, options);
    // Every band is encoded before assemble() joins them into one file.
    for (std::size_t b = 0; b < bands; ++b) EXPECT_TRUE(encoder.encodeBand(b, rows));
    ByteBuffer out;
    EXPECT_TRUE(encoder.assemble(out));
    return Bytes(out.data(), out.data() + out.size());
}

// libpng's own file of the same rows, packed to their bits here.
Bytes libpngFile(const Planes& p, const WriteOptions& options) {
    SampleRows rows;
    EXPECT_TRUE(allocateSampleRows(p.width, p.height, options, rows));
    const auto w = static_cast<std::size_t>(p.width);
    std::vector<std::uint8_t> bytes(w);
    for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
        EXPECT_FALSE(packIndexed(bytes.data(), options, y, 0, w, &p.r[y * w], &p.g[y * w], &p.b[y * w], &p.a[y * w]).found);
        // Below 8 bits the byte-per-pixel row must be squeezed to its bits; at 8 bits the two
        // forms are the same and a copy suffices.
        if (options.bitDepth < 8)
            packBits(bytes.data(), w, options.bitDepth, rows.rows[y]);
        else
            std::memcpy(rows.rows[y], bytes.data(), w);
    }
    ByteBuffer out;
    EXPECT_TRUE(encodeSampleRows(rows, options, out, LibpngMessages::Capture));
    return Bytes(out.data(), out.data() + out.size());
}

TEST(IndexedSave, OneBandIsLibpngsFileAndBandsDecodeToTheRgbaSamples) {
    for (bool palette : {true, false})
        for (int bits : {1, 2, 4, 8})
            for (int level : {-1, 0, 1, 9}) {
                if (!palette && bits == 8) continue;  // 8-bit grey is the Grey layout's own path
                SCOPED_TRACE(std::string(palette ? "palette " : "grey ") + std::to_string(bits) + " bits, level " +
                             std::to_string(level));
                // An odd width leaves a partly filled last byte below 8 bits: at 1 bit, 333 pixels
                // take 41 bytes and 5 bits. The 257 rows do not divide evenly into three bands
                // either.
                const Planes p = image(333, 257, palette ? (1 << bits) : 1 << bits, !palette, bits);
                WriteOptions options;
                options.layout = palette ? Layout::Palette : Layout::Grey;
                options.bitDepth = bits;
                options.level = level;
                if (palette) {
                    // The scan limit equals the palette size of the depth, such as 4 colours for 2
                    // bits, which the image just fits.
                    ASSERT_TRUE(resolveIndexed(scanned(p, 1 << bits), options));
                }
                const Bytes libpng = libpngFile(p, options);
                EXPECT_TRUE(bandFile(p, options, 1) == libpng);
                // With three bands only the decoded samples are compared, not the file's bytes.
                const test::StripDecode ours = test::decodeInStrips(bandFile(p, options, 3), ReadOptions());
                ASSERT_TRUE(ours) << ours.status.message;
                for (std::size_t i = 0; i < p.r.size(); ++i) {
                    // Decoded rows hold four bytes a pixel, so pixel 334 is at row 1, byte offset
                    // 4.
                    const std::uint8_t* px = ours.rows.row(i / 333) + 4 * (i % 333);
                    ASSERT_EQ(px[0], toByte(p.r[i])) << i;
                    ASSERT_EQ(px[1], toByte(p.g[i])) << i;
                    ASSERT_EQ(px[3], toByte(p.a[i])) << i;
                }
            }
}

}  // namespace
}  // namespace vantrel
