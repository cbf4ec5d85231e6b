// A file's metadata: its text chunks (tEXt, zTXt, iTXt), pHYs, tIME, its
// ICC profile, and any other ancillary chunk as bytes; collected by a load
// that asks for it and written by a save that is given it.
//
// Each chunk is held as its data with any compressed part inflated (a zTXt's
// or a compressed iTXt's text, an iCCP's profile), so that what a load hands
// over and what a save writes are the same bytes: a save compresses them again
// with its own zlib. Between the bridge and Java the chunks travel as one
// byte string (serializeMetadata, parseMetadata), the same both ways.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "buffer.h"
#include "status.h"

namespace vantrel {

// What a load holds of a file's metadata at most: the chunks' data (inflated)
// and their count. A chunk past either bound is dropped, and the metadata
// says it is incomplete, so a crafted file costs at most this much memory
// beyond libpng's own bound on one chunk (8 MB).
constexpr std::size_t kMaxMetadataBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxMetadataChunks = 1000;

// Where a chunk goes in a file, libpng's mode bits: after IHDR (before any
// PLTE), after PLTE (before the image data), after the image data.
enum ChunkPlace : std::uint8_t { kBeforePalette = 1, kBeforeImageData = 2, kAfterImageData = 8 };

struct MetadataChunk {
    char type[5] = {};
    std::uint8_t place = kBeforeImageData;
    std::vector<std::uint8_t> data;  // inflated as the header says
};

struct Metadata {
    std::vector<MetadataChunk> chunks;
    // The load dropped some of the file's metadata: over the bounds above,
    // damaged (a bad CRC, a compressed part that does not inflate, an invalid
    // keyword or value), a second pHYs or tIME, or chunks after the image
    // data that libpng refused.
    bool incomplete = false;
    // A save writes unknown chunks that are unsafe to copy (fourth letter
    // upper-case) only with this: the caller states that the image data and
    // the critical chunks are those the chunks were written for.
    bool keepUnsafe = false;
    std::size_t bytes = 0;  // of the chunks' data
};

// Whether `type` names a chunk this library writes itself or never carries
// as bytes: the critical chunks, the colour chunks and tRNS.
bool isOwnChunk(const char* type);

// Whether a keyword is PNG's: 1 to 79 Latin-1 printable bytes (32 to 126,
// 161 to 255), no leading, trailing or double space.
bool validKeyword(const std::uint8_t* keyword, std::size_t length);

// The byte string of `metadata`: a flag byte (1 incomplete, 2 keep unsafe
// chunks), then each chunk as its type (4 bytes), its place (1 byte), its
// length (4 bytes, big-endian) and its data. False without memory.
bool serializeMetadata(const Metadata& metadata, ByteBuffer& out) noexcept;

// The metadata of a byte string of serializeMetadata. Invalid, with the
// reason, for a string that is not one, a chunk that is not carried as given
// (a type of the library's own or not a chunk name, a text chunk whose
// keyword or layout is not PNG's, a pHYs or tIME of the wrong length, a
// second pHYs, tIME or iCCP).
Status parseMetadata(const std::uint8_t* data, std::size_t size, Metadata& out);

// What a load collects into, given to libpng as its user chunk pointer.
struct MetadataCollector {
    Metadata metadata;
    bool unknownChunks = false;  // also every chunk that is not text, pHYs, tIME or iCCP
    bool haveTime = false, havePhysical = false;
    unsigned warningsSeen = 0;  // libpng's warnings counted at the last chunk (LibpngError)
};

// Sets up a read so that the chunks the collector wants reach it: call in
// the step that calls png_read_info, before it. Calls no libpng function
// that can fail.
void collectMetadata(png_structp png, MetadataCollector* collector);

// Adds the ICC profile libpng read (after png_read_info), within the bounds.
void collectIccProfile(png_structp png, png_infop info, MetadataCollector& collector);

// The libpng structures a save sets from metadata: pointers into its chunks,
// made before the step that hands them to libpng (so that step holds plain
// data only). Empty for no metadata.
struct PreparedMetadata {
    std::vector<png_text> texts;
    std::vector<std::string> strings;  // NUL-terminated copies the texts point at
    std::vector<png_unknown_chunk> unknown;
    std::vector<png_byte> unknownNames;  // 5 bytes a name, for png_set_keep_unknown_chunks
    bool hasPhysical = false;
    png_uint_32 physicalX = 0, physicalY = 0;
    int physicalUnit = 0;
    bool hasTime = false;
    png_time time{};
    const MetadataChunk* icc = nullptr;
    std::string iccName;
};

// Prepares `metadata` for a save (null: none). May throw std::bad_alloc.
void prepareMetadata(const Metadata* metadata, PreparedMetadata& out);

// Hands prepared metadata to libpng for png_write_info (and png_write_end
// for chunks after the image data). Call inside a step: libpng refuses an
// ICC profile that does not fit the image's colour type with a libpng error.
void setMetadata(png_structp png, png_infop info, PreparedMetadata& prepared);

}  // namespace vantrel
