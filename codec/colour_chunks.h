// The colour chunks a file stores (gAMA, sRGB, cHRM), read from the bytes
// the decode passes to libpng rather than from libpng's colour space, which
// fills in what a chunk implies (an sRGB chunk alone gives a gAMA of 0.45455
// and sRGB's chromaticities) and clears what it finds inconsistent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// Each value as the file stores it, fixed point (times 100000) as in the
// chunks themselves. A chunk counts when it is the first of its type, lies
// before PLTE and IDAT, has its exact length and a good CRC (the PNG rules a
// decoder uses to accept it); a gAMA of 0 or an sRGB intent over 3 does not.
struct StoredColourChunks {
    bool hasGamma = false;
    std::uint32_t gamma = 0;
    int srgbIntent = -1;  // -1 without an sRGB chunk
    bool hasChromaticities = false;
    std::uint32_t chromaticities[8] = {};  // white x, y, red x, y, green x, y, blue x, y
};

// Watches the chunk stream after the signature, in the pieces it is read in,
// until the first IDAT. Plain data: it runs inside libpng's read callback.
class ColourChunkWatcher {
public:
    void feed(const std::uint8_t* data, std::size_t length) noexcept;
    const StoredColourChunks& chunks() const noexcept { return chunks_; }

private:
    enum class Part { Length, Type, Data, Crc, Done };
    void endChunk() noexcept;

    StoredColourChunks chunks_;
    Part part_ = Part::Length;
    std::uint8_t head_[8] = {};  // length, type
    std::uint8_t data_[32] = {};  // the data of a chunk of interest (at most cHRM's 32 bytes)
    std::uint8_t crc_[4] = {};
    std::uint32_t length_ = 0;
    std::uint32_t at_ = 0;  // bytes of the current part read
    std::uint32_t runningCrc_ = 0;
    bool kept_ = false;  // the current chunk's data is copied
    bool seenGamma_ = false, seenSrgb_ = false, seenChromaticities_ = false, seenPalette_ = false;
};

}  // namespace vantrel
