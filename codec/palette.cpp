// Palette and low-bit-depth saves: the first pass that gathers the colours,
// the choice of the stored form, and the packing of pixels as indices or
// low-bit grey.
#include "palette.h"

#include <algorithm>

namespace vantrel {

namespace {

// Each argument must be at most 255 or it would spill into the next byte. Transparent black gives
// key 0, a valid colour, so a zero key cannot mark an empty slot.
std::uint32_t keyOf(unsigned r, unsigned g, unsigned b, unsigned a) { return r | (g << 8) | (b << 16) | (a << 24); }

// The product wraps at 32 bits and its top 9 bits give 0 to 511, the range that the 511u masks of
// insert and find wrap around in.
unsigned slotOf(std::uint32_t key) { return (key * 2654435761u) >> 23; }  // 9 bits: 512 slots

// The step between the 8-bit values a d-bit grey holds: 255 / (2^d - 1).
unsigned greyStep(int bits) { return 255u / ((1u << bits) - 1u); }

// The fewest bits (1, 2, 4 or 8) whose grey levels hold the 8-bit value.
int greyBitsOf(unsigned v) {
    // Tried from the coarsest up, so the first match is the fewest bits: 85 leaves a remainder at
    // step 255 but none at 85, giving 2; 51 first divides at step 17, giving 4.
    for (int bits : {1, 2, 4})
        if (v % greyStep(bits) == 0) return bits;
    return 8;
}

PackRefusal refusalAt(PackRefusal::Kind kind, std::size_t x, std::size_t y, std::uint32_t value) {
    PackRefusal r;
    r.found = true;
    r.kind = kind;
    r.alpha = kind == PackRefusal::Kind::Alpha;
    r.x = static_cast<std::int64_t>(x);
    r.y = static_cast<std::int64_t>(y);
    r.value = value;
    return r;
}

}  // namespace

// Linear probing with no check for duplicates, so callers insert only absent keys. At most 256
// entries in 512 slots leaves an empty one to end the loop.
void IndexedForm::insert(std::uint32_t rgba, int index) noexcept {
    unsigned s = slotOf(rgba);
    while (slots_[s] != 0) s = (s + 1) & 511u;
    keys_[s] = rgba;
    slots_[s] = static_cast<std::int16_t>(index + 1);
}

// The first empty slot ends the search, which holds because entries are never removed singly.
// Until finish has run, the index is the order of first appearance.
int IndexedForm::find(std::uint32_t rgba) const noexcept {
    for (unsigned s = slotOf(rgba); slots_[s] != 0; s = (s + 1) & 511u)
        if (keys_[s] == rgba) return slots_[s] - 1;
    return -1;
}

// `limit` must not exceed 256, the size of entries. Calls change shared counts and tables, so they
// must not overlap.
void IndexedForm::scan(std::size_t y, std::size_t x, std::size_t n, const float* red, const float* green,
                       const float* blue, const float* alpha, int limit) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = toByte(red[i]), g = toByte(green[i]), b = toByte(blue[i]), a = toByte(alpha[i]);
        if (a != 255) allOpaque = false;
        // The levels nest (multiples of 85 are also multiples of 17), so the largest depth any
        // grey needs holds them all: 0, 85 and 17 need 1, 2 and 4, giving 4.
        if (a != 255 || r != g || r != b)
            allGrey = false;
        else
            greyDepth = std::max(greyDepth, greyBitsOf(r));
        const std::uint32_t key = keyOf(r, g, b, a);
        // After an overflow the loop still runs, because resolveIndexed needs the alpha and grey
        // flags for the whole image.
        if (overflow || find(key) >= 0) continue;
        if (count >= limit) {
            if (!firstRefusal.found)
                firstRefusal = refusalAt(PackRefusal::Kind::PaletteFull, x + i, y, static_cast<std::uint32_t>(limit));
            overflow = true;
            continue;
        }
        entries[count][0] = static_cast<std::uint8_t>(r);
        entries[count][1] = static_cast<std::uint8_t>(g);
        entries[count][2] = static_cast<std::uint8_t>(b);
        entries[count][3] = static_cast<std::uint8_t>(a);
        insert(key, count++);
    }
}

// Reordering changes the indices, so the lookup is rebuilt. Opaque red seen before a
// half-transparent blue moves from index 0 to 1, and transparent becomes 1.
void IndexedForm::finish() noexcept {
    // The entries with alpha below 255 first, each group in the order seen.
    std::uint8_t ordered[256][4];
    int at = 0;
    for (bool withAlpha : {true, false})
        for (int i = 0; i < count; ++i)
            if ((entries[i][3] != 255) == withAlpha) std::copy(entries[i], entries[i] + 4, ordered[at++]);
    std::copy(&ordered[0][0], &ordered[0][0] + 4 * count, &entries[0][0]);
    transparent = 0;
    // Old keys may stay, since find reads a key only where its slot is non-zero.
    std::fill(std::begin(slots_), std::end(slots_), std::int16_t{0});
    for (int i = 0; i < count; ++i) {
        if (entries[i][3] != 255) transparent = i + 1;
        insert(keyOf(entries[i][0], entries[i][1], entries[i][2], entries[i][3]), i);
    }
}

bool packsIndexed(const WriteOptions& options) {
    return options.layout == Layout::Palette || (options.layout == Layout::Grey && options.bitDepth < 8);
}

bool needsIndexedScan(const WriteOptions& options) {
    return (options.layout == Layout::Palette || options.layout == Layout::Smallest) && options.indexed == nullptr;
}

// Copies the form, so finish must have run first, or the stored indices would not follow the final
// order.
Status resolveIndexed(const IndexedForm& form, WriteOptions& options) {
    if (options.layout == Layout::Palette) {
        if (form.firstRefusal.found) return Status::of(Failure::Invalid, refusalText(form.firstRefusal, options));
        options.indexed = std::make_shared<IndexedForm>(form);
        return Status::ok();
    }
    if (options.layout != Layout::Smallest) return Status::ok();
    // The 8-bit grey, RGB and RGBA outcomes below keep this depth; the others overwrite it.
    options.bitDepth = 8;
    if (form.allGrey && form.greyDepth < 8) {
        options.layout = Layout::Grey;
        options.bitDepth = form.greyDepth;
        return Status::ok();
    }
    if (!form.overflow) {
        // Five colours need 4 bits, as 2 bits index only four.
        const int bits = form.count <= 2 ? 1 : form.count <= 4 ? 2 : form.count <= 16 ? 4 : 8;
        // At 8 bits a grey image stores the same byte a pixel without a palette.
        if (form.allGrey && bits == 8) {
            options.layout = Layout::Grey;
            return Status::ok();
        }
        options.layout = Layout::Palette;
        options.bitDepth = bits;
        options.indexed = std::make_shared<IndexedForm>(form);
        return Status::ok();
    }
    options.layout = form.allOpaque ? Layout::RGB : Layout::RGBA;
    return Status::ok();
}

// On a refusal, the bytes before the refused pixel are already written. The form is only read, so
// bands can share it.
PackRefusal packIndexed(std::uint8_t* out, const WriteOptions& options, std::size_t y, std::size_t x,
                        std::size_t n, const float* red, const float* green, const float* blue,
                        const float* alpha) noexcept {
    const IndexedForm* form = options.indexed.get();
    if (options.layout == Layout::Palette) {
        for (std::size_t i = 0; i < n; ++i) {
            const int index = form == nullptr ? -1
                                              : form->find(keyOf(toByte(red[i]), toByte(green[i]), toByte(blue[i]),
                                                                 toByte(alpha[i])));
            if (index < 0) return refusalAt(PackRefusal::Kind::NotInPalette, x + i, y, 0);
            out[i] = static_cast<std::uint8_t>(index);
        }
        return PackRefusal();
    }
    const unsigned step = greyStep(options.bitDepth);
    for (std::size_t i = 0; i < n; ++i) {
        if (toByte(alpha[i]) != 255 && !options.dropAlpha) return refusalAt(PackRefusal::Kind::Alpha, x + i, y, 0);
        const unsigned r = toByte(red[i]), g = toByte(green[i]), b = toByte(blue[i]);
        if ((r != g || r != b) && !options.dropColour) return refusalAt(PackRefusal::Kind::Colour, x + i, y, 0);
        // Equal channels skip the weights, so float rounding cannot shift an exact grey.
        const unsigned grey = r == g && r == b ? r : toByte(0.2126f * red[i] + 0.7152f * green[i] + 0.0722f * blue[i]);
        // At 2 bits the step is 85: grey 170 is stored as 2, while 100 is refused.
        if (grey % step != 0) return refusalAt(PackRefusal::Kind::GreyDepth, x + i, y, grey);
        out[i] = static_cast<std::uint8_t>(grey / step);
    }
    return PackRefusal();
}

// Samples must fit in `bits`, or they would run into their neighbours. At 2 bits, 3, 0, 1, 2
// become 11000110.
void packBits(const std::uint8_t* in, std::size_t width, int bits, std::uint8_t* out) noexcept {
    const std::size_t perByte = 8 / static_cast<std::size_t>(bits);
    for (std::size_t at = 0, o = 0; at < width; at += perByte, ++o) {
        unsigned byte = 0;
        for (std::size_t k = 0; k < perByte; ++k) {
            // Past the row's end, zeros fill the last byte.
            const unsigned v = at + k < width ? in[at + k] : 0u;
            byte |= v << (8 - bits * static_cast<int>(k + 1));
        }
        out[o] = static_cast<std::uint8_t>(byte);  // written after in[at .. at + perByte) was read
    }
}

}  // namespace vantrel
