// The PNG row filter of a row of any of the library's pixel sizes, chosen as
// libpng's writer chooses it, so that the filtered bytes are libpng's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// The filter types of the PNG format, in the order libpng tries them.
enum RowFilter : std::uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAvg, kFilterPaeth };

// A set of filters to try: bit (1 << filter) for each.
using FilterSet = unsigned;
constexpr FilterSet kAllFilters = 0x1F;

// The filters libpng's writer tries for an image of this size by default:
// all five, but without those that need a row above in a one-row image, nor
// those that need a pixel to the left in a one-pixel-wide one.
FilterSet defaultFilters(std::size_t width, std::size_t height);

// `wanted` as libpng's writer narrows it for an image of this size: the
// filters defaultFilters drops go, and None stands in when none is left
// (the Average filter alone on a one-row image, say).
FilterSet usableFilters(FilterSet wanted, std::size_t width, std::size_t height);

// Filters one row of `rowBytes` bytes of pixels of `pixelBytes` bytes (1, 2,
// 3, 4, 6 or 8: the bytes of one pixel, or 1 below a byte) into out[0] (the
// filter type) and out[1 .. rowBytes]. `prev` is the row above, unfiltered
// (all zeros above the first row). The filter is libpng 1.6's choice: of the
// filters in `filters`, the one whose filtered bytes, read as signed, have
// the least sum of absolute values, the earliest in filter order on a tie;
// a set of one filter is used without a sum. Returns the filter chosen.
RowFilter filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                    std::size_t pixelBytes, FilterSet filters, std::uint8_t* out);

// The same choice by the plain byte-at-a-time rule, as libpng computes it:
// what filterRow's vector code is checked against.
RowFilter filterRowScalar(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                          std::size_t pixelBytes, FilterSet filters, std::uint8_t* out);

}  // namespace vantrel
