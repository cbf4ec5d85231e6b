// libpng 1.6's filter heuristic (png_write_find_filter): the filtered row
// with the least sum of |signed byte|, with the byte-at-a-time rule and, on
// x86-64, the same sums sixteen bytes at a time.
#include "row_filter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

constexpr int kFilterCount = 5;

// A filtered byte read as signed, its absolute value: 128 for 0x80.
inline unsigned absSigned(unsigned v) { return v < 128 ? v : 256 - v; }

inline int paethPredictor(int a, int b, int c) {
    const int p = b - c, q = a - c;
    const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Byte i of the row under `filter`: the left neighbours of the first pixel,
// and the row above the first row, count as zeros.
inline std::uint8_t filteredByte(int filter, const std::uint8_t* row, const std::uint8_t* prev,
                                 std::size_t pixelBytes, std::size_t i) {
    const int x = row[i], b = prev[i];
    const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const int c = i >= pixelBytes ? prev[i - pixelBytes] : 0;
    int predictor = 0;
    switch (filter) {
        case kFilterSub: predictor = a; break;
        case kFilterUp: predictor = b; break;
        case kFilterAvg: predictor = (a + b) / 2; break;
        case kFilterPaeth: predictor = paethPredictor(a, b, c); break;
        default: break;
    }
    return static_cast<std::uint8_t>((x - predictor) & 0xFF);
}

bool single(FilterSet filters) { return filters != 0 && (filters & (filters - 1)) == 0; }

int lowest(FilterSet filters) {
    for (int f = 0; f < kFilterCount; ++f)
        if (filters & (1u << f)) return f;
    return kFilterNone;
}

// The choice from the five sums: strictly less than the best so far, tried in
// filter order, so the earliest wins a tie (libpng keeps a later filter only
// when its sum is smaller).
RowFilter choose(const std::uint64_t (&sums)[kFilterCount], FilterSet filters) {
    int best = -1;
    for (int f = 0; f < kFilterCount; ++f) {
        if ((filters & (1u << f)) == 0) continue;
        if (best < 0 || sums[f] < sums[best]) best = f;
    }
    return static_cast<RowFilter>(best < 0 ? kFilterNone : best);
}

void sumScalar(FilterSet filters, const std::uint8_t* row, const std::uint8_t* prev, std::size_t pixelBytes,
               std::size_t from, std::size_t to, std::uint64_t (&sums)[kFilterCount]) {
    for (int f = 0; f < kFilterCount; ++f) {
        if ((filters & (1u << f)) == 0) continue;
        for (std::size_t i = from; i < to; ++i) sums[f] += absSigned(filteredByte(f, row, prev, pixelBytes, i));
    }
}

void writeScalar(RowFilter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t pixelBytes,
                 std::size_t from, std::size_t to, std::uint8_t* out) {
    for (std::size_t i = from; i < to; ++i) out[1 + i] = filteredByte(filter, row, prev, pixelBytes, i);
}

#if defined(__SSE2__)
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight 16-bit lanes.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
    const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i bOrC = select(_mm_cmpgt_epi16(pb, pc), c, b);
    return select(notA, bOrC, a);
}

// The sixteen bytes at offset i (i >= pixelBytes, so every byte has its
// left neighbour in the row): the byte, the one above, to the left and
// above-left.
struct Around16 {
    __m128i x, a, b, c;
};

inline Around16 around16(const std::uint8_t* row, const std::uint8_t* prev, std::size_t pixelBytes,
                         std::size_t i) {
    Around16 n;
    n.x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    n.b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    n.a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - pixelBytes));
    n.c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - pixelBytes));
    return n;
}

inline __m128i filtered16(int filter, const Around16& n) {
    switch (filter) {
        case kFilterSub: return _mm_sub_epi8(n.x, n.a);
        case kFilterUp: return _mm_sub_epi8(n.x, n.b);
        case kFilterAvg: {
            // floor((a + b) / 2): pavgb rounds up, so take back the odd bit.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(n.a, n.b),
                                             _mm_and_si128(_mm_xor_si128(n.a, n.b), _mm_set1_epi8(1)));
            return _mm_sub_epi8(n.x, avg);
        }
        case kFilterPaeth: {
            const __m128i zero = _mm_setzero_si128();
            const __m128i low = paeth8(_mm_unpacklo_epi8(n.a, zero), _mm_unpacklo_epi8(n.b, zero),
                                       _mm_unpacklo_epi8(n.c, zero));
            const __m128i high = paeth8(_mm_unpackhi_epi8(n.a, zero), _mm_unpackhi_epi8(n.b, zero),
                                        _mm_unpackhi_epi8(n.c, zero));
            return _mm_sub_epi8(n.x, _mm_packus_epi16(low, high));
        }
        default: return n.x;
    }
}

// Writes the row's bytes from `from` on under one filter, sixteen at a
// time; returns where the bytes left for the scalar code start.
template <int kFilter>
std::size_t write16(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes, std::size_t pixelBytes,
                    std::size_t from, std::uint8_t* out) {
    for (; from + 16 <= rowBytes; from += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + from),
                         filtered16(kFilter, around16(row, prev, pixelBytes, from)));
    return from;
}

// Sum of |signed byte| over sixteen bytes, as two 64-bit lanes: the absolute
// value is min(v, -v) unsigned (128 stays 128).
inline __m128i absSum16(__m128i v) {
    const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), v);
    return _mm_sad_epu8(_mm_min_epu8(v, negated), _mm_setzero_si128());
}
#endif

}  // namespace

FilterSet defaultFilters(std::size_t width, std::size_t height) { return usableFilters(kAllFilters, width, height); }

FilterSet usableFilters(FilterSet wanted, std::size_t width, std::size_t height) {
    FilterSet filters = wanted & kAllFilters;
    if (height == 1) filters &= ~((1u << kFilterUp) | (1u << kFilterAvg) | (1u << kFilterPaeth));
    if (width == 1) filters &= ~((1u << kFilterSub) | (1u << kFilterAvg) | (1u << kFilterPaeth));
    return filters != 0 ? filters : FilterSet{1u << kFilterNone};
}

RowFilter filterRowScalar(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                          std::size_t pixelBytes, FilterSet filters, std::uint8_t* out) {
    std::uint64_t sums[kFilterCount] = {};
    sumScalar(filters, row, prev, pixelBytes, 0, rowBytes, sums);
    const RowFilter chosen = choose(sums, filters);
    out[0] = chosen;
    writeScalar(chosen, row, prev, pixelBytes, 0, rowBytes, out);
    return chosen;
}

RowFilter filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                    std::size_t pixelBytes, FilterSet filters, std::uint8_t* out) {
    // The bytes of the first pixel have no left neighbour: they are done one
    // at a time, the rest (on x86-64) sixteen at a time.
    const std::size_t head = std::min(pixelBytes, rowBytes);
    RowFilter chosen;
    if (single(filters)) {
        chosen = static_cast<RowFilter>(lowest(filters));
    } else {
        std::uint64_t sums[kFilterCount] = {};
        std::size_t i = head;
#if defined(__SSE2__)
        __m128i acc[kFilterCount];
        for (__m128i& a : acc) a = _mm_setzero_si128();
        for (; i + 16 <= rowBytes; i += 16) {
            const Around16 n = around16(row, prev, pixelBytes, i);
            // Written out filter by filter, so each filtered16 is its own code.
            if (filters & (1u << kFilterNone)) acc[0] = _mm_add_epi64(acc[0], absSum16(n.x));
            if (filters & (1u << kFilterSub)) acc[1] = _mm_add_epi64(acc[1], absSum16(filtered16(kFilterSub, n)));
            if (filters & (1u << kFilterUp)) acc[2] = _mm_add_epi64(acc[2], absSum16(filtered16(kFilterUp, n)));
            if (filters & (1u << kFilterAvg)) acc[3] = _mm_add_epi64(acc[3], absSum16(filtered16(kFilterAvg, n)));
            if (filters & (1u << kFilterPaeth))
                acc[4] = _mm_add_epi64(acc[4], absSum16(filtered16(kFilterPaeth, n)));
        }
        for (int f = 0; f < kFilterCount; ++f) {
            std::uint64_t lanes[2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc[f]);
            sums[f] = lanes[0] + lanes[1];
        }
#endif
        sumScalar(filters, row, prev, pixelBytes, 0, head, sums);
        sumScalar(filters, row, prev, pixelBytes, i, rowBytes, sums);
        chosen = choose(sums, filters);
    }
    out[0] = chosen;
    if (chosen == kFilterNone) {
        std::memcpy(out + 1, row, rowBytes);
        return chosen;
    }
    writeScalar(chosen, row, prev, pixelBytes, 0, head, out);
    std::size_t j = head;
#if defined(__SSE2__)
    switch (chosen) {
        case kFilterSub: j = write16<kFilterSub>(row, prev, rowBytes, pixelBytes, j, out); break;
        case kFilterUp: j = write16<kFilterUp>(row, prev, rowBytes, pixelBytes, j, out); break;
        case kFilterAvg: j = write16<kFilterAvg>(row, prev, rowBytes, pixelBytes, j, out); break;
        default: j = write16<kFilterPaeth>(row, prev, rowBytes, pixelBytes, j, out); break;
    }
#endif
    writeScalar(chosen, row, prev, pixelBytes, j, rowBytes, out);
    return chosen;
}

}  // namespace vantrel
