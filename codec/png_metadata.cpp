// A file's metadata in and out: the chunks a load collects through libpng's
// user chunk callback, their byte string between the bridge and Java, and
// the libpng structures a save sets from them.
#include "png_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "libpng_owners.h"

namespace vantrel {

namespace {

// libpng's mode bit for "an IDAT was seen" (PNG_HAVE_IDAT of pngpriv.h),
// which the location of a chunk read after the image data has.
constexpr png_byte kModeHaveIdat = 0x04;

bool isType(const MetadataChunk& chunk, const char* type) { return std::memcmp(chunk.type, type, 4) == 0; }

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint32_t bigEndian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// The end of a NUL-terminated field that starts at `from`, or `size` when
// there is no NUL.
std::size_t fieldEnd(const std::vector<std::uint8_t>& data, std::size_t from) {
    const auto at = std::find(data.begin() + static_cast<std::ptrdiff_t>(std::min(from, data.size())), data.end(), 0);
    return static_cast<std::size_t>(at - data.begin());
}

bool hasNul(const std::vector<std::uint8_t>& data, std::size_t from) { return fieldEnd(data, from) != data.size(); }

// The keyword at the start of the data, ended by a NUL; "" when it is PNG's.
std::string keywordFault(const std::vector<std::uint8_t>& data, const char* what) {
    const std::size_t end = fieldEnd(data, 0);
    if (end == data.size()) return std::string(what) + " without the NUL after its keyword";
    if (!validKeyword(data.data(), end))
        return std::string(what) + " whose keyword is not 1 to 79 printable Latin-1 characters "
                                   "without leading, trailing or double spaces";
    return std::string();
}

// Where a text chunk's text starts (after keyword, flags, language tag and
// translated keyword), or 0 when the layout is not the chunk's.
std::size_t textStart(const MetadataChunk& chunk) {
    const std::vector<std::uint8_t>& d = chunk.data;
    std::size_t at = fieldEnd(d, 0) + 1;
    if (isType(chunk, "tEXt")) return at;
    if (isType(chunk, "zTXt") || isType(chunk, "iCCP")) return at < d.size() && d[at] == 0 ? at + 1 : 0;
    // iTXt: compression flag 0 or 1, method 0, language tag, translated keyword.
    if (at + 2 > d.size() || d[at] > 1 || d[at + 1] != 0) return 0;
    at = fieldEnd(d, at + 2) + 1;
    if (at > d.size()) return 0;
    at = fieldEnd(d, at) + 1;
    return at > d.size() ? 0 : at;
}

// Why a chunk cannot be carried as it is, or "" when it can.
std::string chunkFault(const MetadataChunk& chunk) {
    const std::vector<std::uint8_t>& d = chunk.data;
    const std::string type(chunk.type, 4);
    if (isType(chunk, "tEXt") || isType(chunk, "zTXt") || isType(chunk, "iTXt") || isType(chunk, "iCCP")) {
        std::string fault = keywordFault(d, type.c_str());
        if (!fault.empty()) return fault;
        const std::size_t start = textStart(chunk);
        if (start == 0) return "a " + type + " chunk whose fields after the keyword are not PNG's";
        if (!isType(chunk, "iCCP") && hasNul(d, start)) return "a " + type + " chunk whose text holds a NUL";
        return std::string();
    }
    if (isType(chunk, "pHYs")) {
        if (d.size() != 9 || d[8] > 1 || bigEndian(d.data()) > 0x7FFFFFFFu || bigEndian(d.data() + 4) > 0x7FFFFFFFu)
            return "a pHYs chunk that is not 9 bytes of two sizes to 2^31 - 1 and a unit 0 or 1";
        return std::string();
    }
    if (isType(chunk, "tIME")) {
        if (d.size() != 7 || d[2] < 1 || d[2] > 12 || d[3] < 1 || d[3] > 31 || d[4] > 23 || d[5] > 59 || d[6] > 60)
            return "a tIME chunk that is not 7 bytes of a date and time";
        return std::string();
    }
    for (int i = 0; i < 4; ++i)
        if (!isLetter(static_cast<std::uint8_t>(chunk.type[i]))) return "a chunk type that is not four letters";
    if (isOwnChunk(chunk.type)) return "a " + type + " chunk, which the library writes itself";
    if ((chunk.type[0] & 0x20) == 0) return "a critical chunk " + type + ", which the library cannot carry";
    if ((chunk.type[2] & 0x20) != 0) return "a chunk " + type + " whose third letter (reserved) is lower-case";
    if (chunk.place != kBeforePalette && chunk.place != kBeforeImageData && chunk.place != kAfterImageData)
        return "a chunk " + type + " with no place in the file";
    return std::string();
}

// Inflates zlib data into `out`, at most `limit` bytes; false when the data
// is not a complete zlib stream or inflates to more.
bool inflateBounded(const std::uint8_t* in, std::size_t n, std::size_t limit, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    std::uint8_t piece[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        result = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof piece - z.avail_out;
        if (got > limit - std::min(limit, out.size())) {
            result = Z_BUF_ERROR;
            break;
        }
        out.insert(out.end(), piece, piece + got);
        if (result == Z_OK && got == 0 && z.avail_in == 0) result = Z_BUF_ERROR;  // ends early
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// The chunk as a load holds it, from its data in the file: the compressed
// part of a zTXt, an iTXt with its flag set or an iCCP inflated. False when
// it does not inflate within `limit` bytes.
bool inflatedChunk(const char* type, const std::uint8_t* data, std::size_t size, std::size_t limit,
                   MetadataChunk& chunk) {
    std::memcpy(chunk.type, type, 4);
    if (size > 0) chunk.data.assign(data, data + size);
    const bool compressed = isType(chunk, "zTXt") || isType(chunk, "iCCP");
    const std::size_t keyEnd = fieldEnd(chunk.data, 0);
    const bool compressedText = isType(chunk, "iTXt") && keyEnd + 1 < size && data[keyEnd + 1] == 1;
    if (!compressed && !compressedText) return size <= limit;
    const std::size_t start = textStart(chunk);
    if (start == 0 || start > size) return false;
    chunk.data.resize(start);
    return inflateBounded(data + start, size - start, limit, chunk.data);
}

// Adds a chunk within the bounds; marks the metadata incomplete otherwise.
void add(MetadataCollector& collector, MetadataChunk&& chunk) {
    Metadata& m = collector.metadata;
    bool& seen = isType(chunk, "pHYs") ? collector.havePhysical : collector.haveTime;
    const bool once = isType(chunk, "pHYs") || isType(chunk, "tIME");
    if (!chunkFault(chunk).empty() || (once && seen) || m.chunks.size() >= kMaxMetadataChunks) {
        m.incomplete = true;
        return;
    }
    if (once) seen = true;
    m.bytes += chunk.data.size();
    m.chunks.push_back(std::move(chunk));
}

// libpng's user chunk callback, for each chunk collectMetadata routes here.
// Handles every ancillary one (returns 1), so libpng keeps none; leaves an
// unknown critical chunk to libpng (returns 0), which refuses the file as a
// decode without metadata does. Calls no libpng function that can fail, and
// lets no exception out.
int onChunk(png_structp png, png_unknown_chunkp raw) {
    auto* collector = static_cast<MetadataCollector*>(png_get_user_chunk_ptr(png));
    if (collector == nullptr || raw == nullptr) return 1;
    if ((raw->name[0] & 0x20) == 0) return 0;
    // libpng checks the CRC after the data is read and only warns of a bad
    // one in an ancillary chunk ("tEXt: CRC error"), handing the data over
    // all the same: a warning since the last chunk, about this one.
    const char* type = reinterpret_cast<const char*>(raw->name);
    auto* messages = static_cast<LibpngError*>(png_get_error_ptr(png));
    bool badCrc = false;
    if (messages != nullptr) {
        badCrc = messages->warnings != collector->warningsSeen && std::strncmp(messages->warning, type, 4) == 0 &&
                 std::strstr(messages->warning, "CRC error") != nullptr;
        collector->warningsSeen = messages->warnings;
    }
    const bool metadata = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                          std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "pHYs", 4) == 0 ||
                          std::memcmp(type, "tIME", 4) == 0;
    if (!metadata && !collector->unknownChunks) return 1;
    Metadata& m = collector->metadata;
    try {
        MetadataChunk chunk;
        const std::size_t room = kMaxMetadataBytes - std::min(kMaxMetadataBytes, m.bytes);
        if (badCrc || !inflatedChunk(type, raw->data, raw->size, room, chunk)) {
            m.incomplete = true;
            return 1;
        }
        chunk.place = (raw->location & (kModeHaveIdat | PNG_AFTER_IDAT)) != 0 ? kAfterImageData
                      : (raw->location & PNG_HAVE_PLTE) != 0                  ? kBeforeImageData
                                                                              : kBeforePalette;
        add(*collector, std::move(chunk));
    } catch (...) {
        m.incomplete = true;
    }
    return 1;
}

void putBigEndian(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

bool isOwnChunk(const char* type) {
    static const char* const own[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM",
                                      "sRGB", "sBIT", "iCCP", "tEXt", "zTXt", "iTXt", "pHYs", "tIME"};
    for (const char* o : own)
        if (std::memcmp(type, o, 4) == 0) return true;
    return false;
}

bool validKeyword(const std::uint8_t* keyword, std::size_t length) {
    if (length < 1 || length > 79 || keyword[0] == ' ' || keyword[length - 1] == ' ') return false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = keyword[i];
        if (!((c >= 32 && c <= 126) || c >= 161)) return false;
        if (c == ' ' && i > 0 && keyword[i - 1] == ' ') return false;
    }
    return true;
}

bool serializeMetadata(const Metadata& metadata, ByteBuffer& out) noexcept {
    const std::uint8_t flags =
        static_cast<std::uint8_t>((metadata.incomplete ? 1 : 0) | (metadata.keepUnsafe ? 2 : 0));
    if (!out.append(&flags, 1)) return false;
    for (const MetadataChunk& chunk : metadata.chunks) {
        std::uint8_t head[9];
        std::memcpy(head, chunk.type, 4);
        head[4] = chunk.place;
        putBigEndian(head + 5, static_cast<std::uint32_t>(chunk.data.size()));
        if (!out.append(head, sizeof head) || !out.append(chunk.data.data(), chunk.data.size())) return false;
    }
    return true;
}

Status parseMetadata(const std::uint8_t* data, std::size_t size, Metadata& out) {
    out = Metadata();
    if (size == 0) return Status::ok();
    if (data[0] > 3) return Status::of(Failure::Invalid, "metadata whose flags are not the library's");
    out.incomplete = (data[0] & 1) != 0;
    out.keepUnsafe = (data[0] & 2) != 0;
    int physical = 0, time = 0, icc = 0;
    for (std::size_t at = 1; at < size;) {
        if (size - at < 9) return Status::of(Failure::Invalid, "metadata that ends inside a chunk's header");
        const std::uint32_t length = bigEndian(data + at + 5);
        if (length > size - at - 9) return Status::of(Failure::Invalid, "metadata that ends inside a chunk");
        MetadataChunk chunk;
        std::memcpy(chunk.type, data + at, 4);
        chunk.place = data[at + 4];
        chunk.data.assign(data + at + 9, data + at + 9 + length);
        at += 9 + std::size_t{length};
        const std::string fault = chunkFault(chunk);
        if (!fault.empty()) return Status::of(Failure::Invalid, "metadata with " + fault);
        physical += isType(chunk, "pHYs");
        time += isType(chunk, "tIME");
        icc += isType(chunk, "iCCP");
        if (physical > 1 || time > 1 || icc > 1)
            return Status::of(Failure::Invalid, "metadata with a second " + std::string(chunk.type, 4) +
                                                    " chunk, which a file holds once");
        out.bytes += length;
        out.chunks.push_back(std::move(chunk));
    }
    return Status::ok();
}

// libpng hands the callback every chunk it does not handle itself: the
// ones the reader skips (the text chunks, pHYs, tIME, and sPLT, eXIf, hIST,
// bKGD, oFFs, pCAL, sCAL, sTER) and the ones it does not know.
void collectMetadata(png_structp png, MetadataCollector* collector) {
    png_set_read_user_chunk_fn(png, collector, onChunk);
}

void collectIccProfile(png_structp png, png_infop info, MetadataCollector& collector) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) == 0 ||
        png_get_iCCP(png, info, &name, &compression, &profile, &length) == 0 || name == nullptr)
        return;
    Metadata& m = collector.metadata;
    const std::size_t nameLength = std::strlen(name);
    if (m.bytes + nameLength + 2 + length > kMaxMetadataBytes) {
        m.incomplete = true;
        return;
    }
    MetadataChunk chunk;
    std::memcpy(chunk.type, "iCCP", 4);
    chunk.data.assign(name, name + nameLength);
    chunk.data.push_back(0);
    chunk.data.push_back(0);
    if (profile != nullptr) chunk.data.insert(chunk.data.end(), profile, profile + length);
    add(collector, std::move(chunk));
}

void prepareMetadata(const Metadata* metadata, PreparedMetadata& out) {
    out = PreparedMetadata();
    if (metadata == nullptr) return;
    // Three strings a text at most; reserved so that none moves once pointed at.
    out.strings.reserve(3 * metadata->chunks.size());
    auto text = [&](const MetadataChunk& c, std::size_t from, std::size_t to) {
        out.strings.emplace_back(c.data.begin() + static_cast<std::ptrdiff_t>(from),
                                 c.data.begin() + static_cast<std::ptrdiff_t>(to));
        return const_cast<png_charp>(out.strings.back().c_str());
    };
    for (const MetadataChunk& c : metadata->chunks) {
        const std::vector<std::uint8_t>& d = c.data;
        const std::size_t keyEnd = fieldEnd(d, 0);
        if (isType(c, "tEXt") || isType(c, "zTXt") || isType(c, "iTXt")) {
            png_text t{};
            const std::size_t start = textStart(c);
            t.key = text(c, 0, keyEnd);
            if (isType(c, "iTXt")) {
                const std::size_t langEnd = fieldEnd(d, keyEnd + 3);
                t.compression = d[keyEnd + 1] == 1 ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
                t.lang = text(c, keyEnd + 3, langEnd);
                t.lang_key = text(c, langEnd + 1, start - 1);
            } else {
                t.compression = isType(c, "zTXt") ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
            }
            // libpng takes the text up to its NUL (a text holds none).
            std::string& body = out.strings.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(start), d.end());
            t.text = const_cast<png_charp>(body.c_str());
            t.text_length = body.size();
            out.texts.push_back(t);
        } else if (isType(c, "pHYs")) {
            out.hasPhysical = true;
            out.physicalX = bigEndian(d.data());
            out.physicalY = bigEndian(d.data() + 4);
            out.physicalUnit = d[8];
        } else if (isType(c, "tIME")) {
            out.hasTime = true;
            out.time.year = static_cast<png_uint_16>((d[0] << 8) | d[1]);
            out.time.month = d[2];
            out.time.day = d[3];
            out.time.hour = d[4];
            out.time.minute = d[5];
            out.time.second = d[6];
        } else if (isType(c, "iCCP")) {
            out.icc = &c;
            out.iccName.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(keyEnd));
        } else if ((c.type[3] & 0x20) != 0 || metadata->keepUnsafe) {
            png_unknown_chunk u{};
            std::memcpy(u.name, c.type, 4);
            u.data = const_cast<png_bytep>(d.data());
            u.size = d.size();
            u.location = c.place;
            out.unknown.push_back(u);
            out.unknownNames.insert(out.unknownNames.end(), c.type, c.type + 4);
            out.unknownNames.push_back(0);
        }
    }
}

void setMetadata(png_structp png, png_infop info, PreparedMetadata& prepared) {
    if (!prepared.texts.empty())
        png_set_text(png, info, prepared.texts.data(), static_cast<int>(prepared.texts.size()));
    if (prepared.hasPhysical)
        png_set_pHYs(png, info, prepared.physicalX, prepared.physicalY, prepared.physicalUnit);
    if (prepared.hasTime) png_set_tIME(png, info, &prepared.time);
    if (prepared.icc != nullptr) {
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_SKIP_sRGB_CHECK_PROFILE)
        // A profile libpng knows as a damaged copy of sRGB's is written as
        // given, as the reader takes it: a carried profile stays the file's.
        png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
        const std::vector<std::uint8_t>& d = prepared.icc->data;
        const std::size_t start = prepared.iccName.size() + 2;
        png_set_iCCP(png, info, prepared.iccName.c_str(), 0, d.data() + start,
                     static_cast<png_uint_32>(d.size() - start));
    }
    if (!prepared.unknown.empty()) {
        // Every chunk given is written, the unsafe ones too (prepareMetadata
        // kept those only with leave).
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, prepared.unknownNames.data(),
                                    static_cast<int>(prepared.unknown.size()));
        png_set_unknown_chunks(png, info, prepared.unknown.data(), static_cast<int>(prepared.unknown.size()));
    }
}

}  // namespace vantrel
