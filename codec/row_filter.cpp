// libpng 1.6's filter heuristic (png_write_find_filter): the filtered row
// with the least sum of |signed byte|, with the byte-at-a-time rule and, on
// x86-64, the same sums sixteen bytes at a time.
#include "row_filter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

constexpr std::size_t kPixelBytes = 4;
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
                                 std::size_t i) {
    const int x = row[i], b = prev[i];
    const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
    const int c = i >= kPixelBytes ? prev[i - kPixelBytes] : 0;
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

void writeScalar(RowFilter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t from,
                 std::size_t rowBytes, std::uint8_t* out) {
    for (std::size_t i = from; i < rowBytes; ++i) out[1 + i] = filteredByte(filter, row, prev, i);
}

#if defined(__SSE2__)
// The five filtered forms of the sixteen bytes at offset i (i = 0 or i >= 4).
struct Filtered16 {
    __m128i d[kFilterCount];
};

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

inline Filtered16 filter16(const std::uint8_t* row, const std::uint8_t* prev, std::size_t i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    // The pixel to the left: for the first sixteen bytes, the row shifted by
    // one pixel with zeros coming in.
    const __m128i a = i == 0 ? _mm_slli_si128(x, 4)
                             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - kPixelBytes));
    const __m128i c = i == 0 ? _mm_slli_si128(b, 4)
                             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - kPixelBytes));
    // floor((a + b) / 2): pavgb rounds up, so take back the odd bit.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i predLow = paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                   _mm_unpacklo_epi8(c, zero));
    const __m128i predHigh = paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                    _mm_unpackhi_epi8(c, zero));
    Filtered16 f;
    f.d[kFilterNone] = x;
    f.d[kFilterSub] = _mm_sub_epi8(x, a);
    f.d[kFilterUp] = _mm_sub_epi8(x, b);
    f.d[kFilterAvg] = _mm_sub_epi8(x, avg);
    f.d[kFilterPaeth] = _mm_sub_epi8(x, _mm_packus_epi16(predLow, predHigh));
    return f;
}

// Sum of |signed byte| over sixteen bytes, as two 64-bit lanes: the absolute
// value is min(v, -v) unsigned (128 stays 128).
inline __m128i absSum16(__m128i v) {
    const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), v);
    return _mm_sad_epu8(_mm_min_epu8(v, negated), _mm_setzero_si128());
}
#endif

}  // namespace

FilterSet defaultFilters(std::size_t width, std::size_t height) {
    FilterSet filters = kAllFilters;
    if (height == 1) filters &= ~((1u << kFilterUp) | (1u << kFilterAvg) | (1u << kFilterPaeth));
    if (width == 1) filters &= ~((1u << kFilterSub) | (1u << kFilterAvg) | (1u << kFilterPaeth));
    return filters;
}

RowFilter filterRowScalar(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                          FilterSet filters, std::uint8_t* out) {
    std::uint64_t sums[kFilterCount] = {};
    for (int f = 0; f < kFilterCount; ++f) {
        if ((filters & (1u << f)) == 0) continue;
        for (std::size_t i = 0; i < rowBytes; ++i) sums[f] += absSigned(filteredByte(f, row, prev, i));
    }
    const RowFilter chosen = choose(sums, filters);
    out[0] = chosen;
    writeScalar(chosen, row, prev, 0, rowBytes, out);
    return chosen;
}

RowFilter filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                    FilterSet filters, std::uint8_t* out) {
#if defined(__SSE2__)
    std::size_t i = 0;
    __m128i acc[kFilterCount];
    for (__m128i& a : acc) a = _mm_setzero_si128();
    for (; i + 16 <= rowBytes; i += 16) {
        const Filtered16 f = filter16(row, prev, i);
        for (int k = 0; k < kFilterCount; ++k) acc[k] = _mm_add_epi64(acc[k], absSum16(f.d[k]));
    }
    std::uint64_t sums[kFilterCount];
    for (int k = 0; k < kFilterCount; ++k) {
        std::uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc[k]);
        sums[k] = lanes[0] + lanes[1];
        for (std::size_t j = i; j < rowBytes; ++j) sums[k] += absSigned(filteredByte(k, row, prev, j));
    }
    const RowFilter chosen = choose(sums, filters);
    out[0] = chosen;
    std::size_t j = 0;
    for (; j + 16 <= rowBytes; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + j), filter16(row, prev, j).d[chosen]);
    writeScalar(chosen, row, prev, j, rowBytes, out);
    return chosen;
#else
    return filterRowScalar(row, prev, rowBytes, filters, out);
#endif
}

}  // namespace vantrel
