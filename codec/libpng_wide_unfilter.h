/* The row unfilters that vantrel builds into libpng (6- and 8-byte pixels,
 * and Paeth for 3- and 4-byte ones on SSE2: codec/libpng_wide_unfilter.c), for
 * the tests that compare them with the scalar definition. Present only in a build with libpng built in. */
#ifndef VANTREL_LIBPNG_WIDE_UNFILTER_H
#define VANTREL_LIBPNG_WIDE_UNFILTER_H

#include <png.h>

#ifdef __cplusplus
extern "C" {
#endif

/* libpng's signature for a row unfilter: the row in place, the row above. */
typedef void (*vantrel_unfilter_fn)(png_row_infop row_info, png_bytep row, png_const_bytep prev);

/* The routine for pixels of bpp bytes and the filter byte `filter`
 * (PNG_FILTER_VALUE_SUB, _AVG, _PAETH) into *out, returning 1; 0 when libpng's
 * own routine is the one used. */
int vantrel_wide_unfilter(unsigned int bpp, int filter, vantrel_unfilter_fn* out);

#ifdef __cplusplus
}
#endif

#endif
