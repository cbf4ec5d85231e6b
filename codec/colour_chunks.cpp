// The colour chunks as stored, parsed from the chunk stream byte by byte.
#include "colour_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

std::uint32_t bigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool isType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(length)));
}

}  // namespace

void ColourChunkWatcher::feed(const std::uint8_t* data, std::size_t length) noexcept {
    while (length != 0 && part_ != Part::Done) {
        switch (part_) {
            case Part::Length:
            case Part::Type: {
                const std::uint32_t want = 8 - at_;
                const std::size_t n = std::min<std::size_t>(want, length);
                std::memcpy(head_ + at_, data, n);
                at_ += static_cast<std::uint32_t>(n);
                data += n;
                length -= n;
                if (at_ < 8) {
                    part_ = at_ < 4 ? Part::Length : Part::Type;
                    break;
                }
                length_ = bigEndian(head_);
                const std::uint8_t* type = head_ + 4;
                if (isType(type, "IDAT")) {
                    part_ = Part::Done;
                    break;
                }
                if (isType(type, "PLTE")) seenPalette_ = true;
                kept_ = length_ <= sizeof data_ &&
                        (isType(type, "gAMA") || isType(type, "sRGB") || isType(type, "cHRM"));
                runningCrc_ = crcOf(crcOf(0, nullptr, 0), type, 4);
                at_ = 0;
                part_ = length_ == 0 ? Part::Crc : Part::Data;
                break;
            }
            case Part::Data: {
                const std::size_t n = std::min<std::size_t>(length_ - at_, length);
                if (kept_) {
                    std::memcpy(data_ + at_, data, n);
                    runningCrc_ = crcOf(runningCrc_, data, n);
                }
                at_ += static_cast<std::uint32_t>(n);
                data += n;
                length -= n;
                if (at_ == length_) {
                    at_ = 0;
                    part_ = Part::Crc;
                }
                break;
            }
            case Part::Crc: {
                const std::size_t n = std::min<std::size_t>(4 - at_, length);
                std::memcpy(crc_ + at_, data, n);
                at_ += static_cast<std::uint32_t>(n);
                data += n;
                length -= n;
                if (at_ == 4) {
                    if (kept_) endChunk();
                    at_ = 0;
                    part_ = Part::Length;
                }
                break;
            }
            case Part::Done:
                break;
        }
    }
}

// A chunk of interest read whole: counted when it is the first of its type,
// before PLTE, of its exact length, with a good CRC and a value PNG allows.
// A chunk that does not count still stops a later one of its type counting
// only when it was the first and well formed, as a decoder keeps the first.
void ColourChunkWatcher::endChunk() noexcept {
    const std::uint8_t* type = head_ + 4;
    if (bigEndian(crc_) != runningCrc_ || seenPalette_) return;
    if (isType(type, "gAMA") && length_ == 4) {
        if (seenGamma_) return;
        seenGamma_ = true;
        const std::uint32_t value = bigEndian(data_);
        if (value != 0 && value <= 0x7FFFFFFFu) {
            chunks_.hasGamma = true;
            chunks_.gamma = value;
        }
    } else if (isType(type, "sRGB") && length_ == 1) {
        if (seenSrgb_) return;
        seenSrgb_ = true;
        if (data_[0] <= 3) chunks_.srgbIntent = data_[0];
    } else if (isType(type, "cHRM") && length_ == 32) {
        if (seenChromaticities_) return;
        seenChromaticities_ = true;
        chunks_.hasChromaticities = true;
        for (int i = 0; i < 8; ++i) chunks_.chromaticities[i] = bigEndian(data_ + 4 * i);
    }
}

}  // namespace vantrel
