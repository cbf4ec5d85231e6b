// The PNG row filter of an 8-bit RGBA row, chosen as libpng's writer chooses
// it, so that the filtered bytes are libpng's own.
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

// Filters one row of `rowBytes` bytes of 4-byte pixels into out[0] (the
// filter type) and out[1 .. rowBytes]. `prev` is the row above, unfiltered
// (all zeros above the first row). The filter is libpng 1.6's choice: of the
// filters in `filters`, the one whose filtered bytes, read as signed, have
// the least sum of absolute values, the earliest in filter order on a tie.
// Returns the filter chosen.
RowFilter filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                    FilterSet filters, std::uint8_t* out);

// The same choice by the plain byte-at-a-time rule, as libpng computes it:
// what filterRow's vector code is checked against.
RowFilter filterRowScalar(const std::uint8_t* row, const std::uint8_t* prev, std::size_t rowBytes,
                          FilterSet filters, std::uint8_t* out);

}  // namespace vantrel
