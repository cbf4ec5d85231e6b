// Metadata in and out at the codec: what a save writes is libpng's own file
// byte for byte on one band, a decode collects what the save wrote, and the
// byte string between the bridge and Java refuses what PNG does not allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band_encoder.h"
#include "png_codec.h"
#include "png_metadata.h"
#include "png_options.h"
#include "test_support.h"

namespace vantrel {
namespace {

using test::Bytes;

// Builds metadata by hand, sends it through a save, a load and the byte-string form, and compares
// what comes out. The save tests share one pipeline: everyKind supplies the chunks, greyRows the
// samples, and bandFile runs the encoder from start through each band to assemble. One test
// compares that file with the single-pass encodeSampleRows output, another decodes it and then
// serializes and parses the collected chunks. The remaining tests feed hand-made bytes straight to
// parseMetadata and validKeyword, so they need no image.
MetadataChunk chunk(const char* type, const std::string& data, std::uint8_t place = kBeforeImageData) {
    MetadataChunk c;
    std::memcpy(c.type, type, 4);
    c.place = place;
    c.data.assign(data.begin(), data.end());
    return c;
}

// The explicit length keeps embedded NULs; a string made from the bare literal would end at the
// first one, cutting "Title\0plain" from 11 bytes to 5.
std::string s(const char* bytes, std::size_t n) { return std::string(bytes, n); }

// Every kind the library writes: texts of the four kinds, pHYs, tIME,
// chunks carried as bytes in each place, one of them unsafe to copy.
Metadata everyKind(bool keepUnsafe) {
    Metadata m;
    m.keepUnsafe = keepUnsafe;
    m.chunks.push_back(chunk("tEXt", s("Title\0plain", 11)));
    // After the keyword's NUL comes the compression method byte, then the text uncompressed:
    // chunks hold plain text here even for the compressed kinds, and a load is expected to give it
    // back that way.
    m.chunks.push_back(chunk("zTXt", s("Comment\0\0", 9) + std::string(300, 'z')));
    // Fields after the keyword's NUL: compression flag 0, method 0, language "el", a translated
    // keyword and the text in UTF-8, 18 bytes in all. The next chunk sets the flag to 1 and leaves
    // language and translated keyword empty.
    m.chunks.push_back(chunk("iTXt", s("Author\0\0\0el\0\xce\xa3\0\xe2\x98\xba", 18)));
    m.chunks.push_back(chunk("iTXt", s("Note\0\1\0\0\0", 9) + std::string(200, 'n')));
    m.chunks.push_back(chunk("pHYs", s("\0\0\x0b\x13\0\0\x0b\x13\1", 9)));
    // Big-endian year, then month, day, hour, minute and second: 29 February of a leap year, a day
    // that a check ignoring leap years would refuse.
    m.chunks.push_back(chunk("tIME", s("\x07\xe8\x02\x1d\x0c\x00\x00", 7)));
    m.chunks.push_back(chunk("vpAg", "early", kBeforePalette));
    // PNG marks a chunk unsafe to copy by an uppercase fourth letter, so prIV depends on
    // keepUnsafe while vpAg and ttAl do not.
    m.chunks.push_back(chunk("prIV", "unsafe", kBeforeImageData));
    m.chunks.push_back(chunk("ttAl", "late", kAfterImageData));
    return m;
}

SampleRows greyRows(std::int32_t width, std::int32_t height, const WriteOptions& options) {
    SampleRows rows;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(allocateSampleRows(width, height, options, rows));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < rows.rowBytes; ++x) rows.rows[y][x] = static_cast<std::uint8_t>(x * 7 + y * 3);
    return rows;
}

Bytes bandFile(const SampleRows& rows, const WriteOptions& options, std::size_t bands) {
    BandEncoder encoder;
    EXPECT_TRUE(encoder.start(rows.width, rows.height, bands, options));
    SampleRowSource source(rows);
    // Bands are encoded in ascending order from one shared source, and assemble follows once each
    // has been encoded.
    for (std::size_t b = 0; b < bands; ++b) EXPECT_TRUE(encoder.encodeBand(b, source));
    ByteBuffer out;
    EXPECT_TRUE(encoder.assemble(out));
    return Bytes(out.data(), out.data() + out.size());
}

// Each chunk's type and data but IDAT's, in file order.
std::vector<std::string> chunksBesideTheImageData(const Bytes& png) {
    std::vector<std::string> out;
    // Starts past the 8-byte signature. 12 bytes is the smallest chunk: length, type and CRC
    // around no data.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The first byte is widened before its shift, since 24 places could reach the sign bit of
        // an int; the smaller shifts fit.
        const std::uint32_t n = (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (type != "IDAT") out.push_back(type + std::string(reinterpret_cast<const char*>(&png[at + 8]), n));
        at += 12 + n;
    }
    return out;
}

TEST(MetadataSave, OneBandIsLibpngsFileAndBandsKeepItsChunks) {
    for (bool keepUnsafe : {false, true}) {
        SCOPED_TRACE(keepUnsafe ? "unsafe chunks kept" : "unsafe chunks dropped");
        WriteOptions options;
        options.layout = Layout::RGB;
        options.metadata = std::make_shared<Metadata>(everyKind(keepUnsafe));
        const SampleRows rows = greyRows(300, 400, options);
        ByteBuffer reference;
        ASSERT_TRUE(encodeSampleRows(rows, options, reference, LibpngMessages::Capture));
        const Bytes libpng(reference.data(), reference.data() + reference.size());
        EXPECT_TRUE(bandFile(rows, options, 1) == libpng);
        const std::vector<std::string> chunks = chunksBesideTheImageData(libpng);
        // Three bands may divide and compress the image data differently, so only the other chunks
        // must match, in content and order.
        EXPECT_EQ(chunksBesideTheImageData(bandFile(rows, options, 3)), chunks);
        std::vector<std::string> types;
        for (const std::string& c : chunks) types.push_back(c.substr(0, 4));
        // File order differs from the order in everyKind: vpAg is pushed seventh but comes first
        // after IHDR because of its place, and pHYs and tIME precede the texts. IDAT, left out of
        // the list, would stand just before ttAl.
        const std::vector<std::string> expected =
            keepUnsafe ? std::vector<std::string>{"IHDR", "vpAg", "pHYs", "tIME", "tEXt", "zTXt", "iTXt", "iTXt",
                                                  "prIV", "ttAl", "IEND"}
                       : std::vector<std::string>{"IHDR", "vpAg", "pHYs", "tIME", "tEXt", "zTXt", "iTXt", "iTXt",
                                                  "ttAl", "IEND"};
        EXPECT_EQ(types, expected);
    }
}

// What a decode collects from the save's file is what the save was given.
TEST(MetadataLoad, CollectsWhatTheSaveWrote) {
    WriteOptions options;
    options.layout = Layout::RGB;
    const Metadata given = everyKind(true);
    options.metadata = std::make_shared<Metadata>(given);
    const SampleRows rows = greyRows(20, 10, options);
    const Bytes png = bandFile(rows, options, 1);

    MetadataCollector collector;
    collector.unknownChunks = true;
    RowDecoder decoder(LibpngMessages::Capture);
    MemorySource source(png.data(), png.size());
    ASSERT_TRUE(decoder.open(source, nullptr, &collector));
    RGBAImage image = allocateRGBA(decoder.width(), decoder.height());
    ASSERT_TRUE(decoder.readImage(source, image));
    // ttAl lies after the image data, so the collected metadata is examined only once finish has
    // run.
    decoder.finish(source);
    EXPECT_FALSE(collector.metadata.incomplete);
    // Joins type, place and data so that one string comparison covers all three; the type has no
    // terminator, hence the explicit 4.
    auto key = [](const MetadataChunk& c) { return std::string(c.type, 4) + char(c.place) + std::string(c.data.begin(), c.data.end()); };
    std::vector<std::string> got, want;
    for (const MetadataChunk& c : collector.metadata.chunks) got.push_back(key(c));
    // Every chunk but ttAl lies before the image data, in a file without PLTE,
    // where a load cannot tell "before the palette" from "before the image data".
    for (MetadataChunk c : given.chunks) {
        if (c.place != kAfterImageData) c.place = kBeforePalette;
        want.push_back(key(c));
    }
    // The collector meets chunks in file order, not in the order given, so both lists are sorted;
    // a lost or doubled chunk still shows.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // The byte string carries it unchanged.
    ByteBuffer bytes;
    ASSERT_TRUE(serializeMetadata(collector.metadata, bytes));
    Metadata parsed;
    ASSERT_TRUE(parseMetadata(bytes.data(), bytes.size(), parsed));
    ASSERT_EQ(parsed.chunks.size(), collector.metadata.chunks.size());
    // Unsorted on purpose here: the byte string must also keep the order of the chunks.
    for (std::size_t i = 0; i < parsed.chunks.size(); ++i) EXPECT_EQ(key(parsed.chunks[i]), key(collector.metadata.chunks[i]));
}

struct Refused {
    const char* what;
    // A std::string because the input contains NULs; cause is a fragment looked for in the error
    // message.
    std::string bytes;
    const char* cause;
};

TEST(MetadataBytes, RefusesWhatPngDoesNotAllow) {
    // A record is type, place byte, big-endian 32-bit length and data, so its header takes 9
    // bytes. The whole byte string is one flags byte followed by records.
    auto record = [](const char* type, const std::string& data, char place = 2) {
        const auto n = static_cast<std::uint32_t>(data.size());
        return std::string(type, 4) + place + char(n >> 24) + char(n >> 16) + char(n >> 8) + char(n) + data;
    };
    // The cut chunk is a 12-byte record trimmed to 11, leaving its header whole and its data one
    // byte short. Both tIME records are valid alone, so only the repetition is at fault. ABcD also
    // has a lowercase third letter, yet the critical cause is the one expected.
    const Refused cases[] = {
        {"flags", std::string(1, '\x09'), "flags"},
        {"a cut header", std::string(1, '\0') + "tEXt", "ends inside a chunk's header"},
        {"a cut chunk", std::string(1, '\0') + record("tEXt", s("a\0b", 3)).substr(0, 11), "ends inside a chunk"},
        {"a bad keyword", std::string(1, '\0') + record("tEXt", s(" a\0b", 4)), "keyword"},
        {"no NUL", std::string(1, '\0') + record("tEXt", "ab"), "NUL after its keyword"},
        {"a NUL in the text", std::string(1, '\0') + record("tEXt", s("a\0b\0c", 5)), "holds a NUL"},
        {"an iTXt flag", std::string(1, '\0') + record("iTXt", s("a\0\2\0\0\0", 6)), "fields after the keyword"},
        {"a short pHYs", std::string(1, '\0') + record("pHYs", "12345678"), "pHYs"},
        {"a bad month", std::string(1, '\0') + record("tIME", s("\x07\xe8\x0d\x01\0\0\0", 7)), "tIME"},
        {"a second tIME",
         std::string(1, '\0') + record("tIME", s("\x07\xe8\x01\x01\0\0\0", 7)) + record("tIME", s("\x07\xe8\x01\x01\0\0\0", 7)),
         "second tIME"},
        {"gAMA", std::string(1, '\0') + record("gAMA", "1234"), "writes itself"},
        {"a critical chunk", std::string(1, '\0') + record("ABcD", "x"), "critical"},
        {"a reserved bit", std::string(1, '\0') + record("abcd", "x"), "reserved"},
        {"a digit", std::string(1, '\0') + record("ab1d", "x"), "four letters"},
        {"no place", std::string(1, '\0') + record("abCd", "x", 4), "no place"},
    };
    for (const Refused& c : cases) {
        Metadata m;
        const Status status =
            parseMetadata(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), m);
        EXPECT_EQ(status.failure, Failure::Invalid) << c.what;
        // Every case fails as Invalid, so the message is what shows that the intended check
        // refused it.
        EXPECT_NE(status.message.find(c.cause), std::string::npos) << c.what << ": " << status.message;
    }
}

TEST(MetadataKeyword, IsPngs) {
    const std::string good[] = {"a", "Title", std::string(79, 'k'), "caf\xe9", "a b"};
    // Just past the limits: no bytes, 80 where 79 is the maximum, spaces leading, trailing or
    // doubled, and bytes outside printable Latin-1, including the non-breaking space 0xA0.
    const std::string bad[] = {"", std::string(80, 'k'), " a", "a ", "a  b", "a\tb", "\xa0", "\x7f", "\x80"};
    for (const std::string& k : good)
        EXPECT_TRUE(validKeyword(reinterpret_cast<const std::uint8_t*>(k.data()), k.size())) << k;
    for (const std::string& k : bad)
        EXPECT_FALSE(validKeyword(reinterpret_cast<const std::uint8_t*>(k.data()), k.size())) << k;
}

}  // namespace
}  // namespace vantrel
