/* Row unfilters built into libpng when vantrel builds libpng from source:
 * Sub, Avg and Paeth for 6- and 8-byte pixels (16-bit RGB and RGBA), and
 * Paeth for 3- and 4-byte pixels (8-bit RGB and RGBA) on SSE2.
 *
 * libpng's SSE2 (x86-64) and NEON (aarch64) unfilters cover 3- and 4-byte
 * pixels only; wider pixels run its scalar loops a byte at a time, and on a
 * 16-bit image the Avg and Paeth loops are a fifth of a load. Here one pixel
 * is one vector: Sub, Avg and Paeth each carry the pixel to the left from one
 * step to the next in a register, 8 (or 6) bytes per step instead of one.
 * Up needs nothing: libpng's loop has no dependence between bytes, and the
 * compiler vectorises it. For 3- and 4-byte pixels libpng's SSE2 Paeth was
 * 40 % of the decode of an 8-bit RGB photo; the one here takes half as many
 * dependent steps per pixel (paethStep). NEON keeps libpng's routines there.
 *
 * The build compiles pngrutil.c with libpng's own init function renamed to
 * vantrel_png_init_filter_functions (cmake/libpng_from_source.cmake), so the
 * call in png_init_filter_functions lands here: libpng's own init installs
 * its routines, and these replace the ones they cover. No libpng file is
 * changed.
 *
 * Each routine gives exactly the bytes of libpng's scalar loop (the tests
 * compare them over random rows, tests/codec/sixteen_bit_test.cpp). */
/* pngpriv.h first: it sets up what png.h then declares inside libpng. */
#include "pngpriv.h"

#include <string.h>

#include "libpng_wide_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANTREL_WIDE_SSE2 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define VANTREL_WIDE_NEON 1
#endif

#if defined(VANTREL_WIDE_SSE2)

/* A pixel of 8 or 6 bytes in the low bytes of a register, the rest zero. The
 * 6-byte forms touch only the pixel's bytes: the next pixel of the row is
 * still filtered, and the last one ends the row buffer. */
static __m128i load8(const png_byte* p) { return _mm_loadl_epi64((const __m128i*)(const void*)p); }
static void store8(png_byte* p, __m128i v) { _mm_storel_epi64((__m128i*)(void*)p, v); }
static __m128i load6(const png_byte* p) {
   png_uint_32 low;
   png_uint_16 high;
   memcpy(&low, p, 4);
   memcpy(&high, p + 4, 2);
   return _mm_insert_epi16(_mm_cvtsi32_si128((int)low), high, 2);
}
static void store6(png_byte* p, __m128i v) {
   const png_uint_32 low = (png_uint_32)_mm_cvtsi128_si32(v);
   const png_uint_16 high = (png_uint_16)_mm_extract_epi16(v, 2);
   memcpy(p, &low, 4);
   memcpy(p + 4, &high, 2);
}

/* The Paeth step of one pixel in 16-bit lanes (a left, b above, c above-left,
 * x the filtered bytes): x plus the predictor. The PNG format's rule (the one
 * of a, b, c nearest to a + b - c, ties going to a, then b) in the form
 * stb_image uses, which gives the same predictor for every a, b, c (the tests
 * check all 2^24): with lo and hi the least and greatest of a and b and
 * t = 3c - b - a, the predictor is hi when t <= lo, else lo when hi <= t,
 * else c. Each pixel's a is the step before it, so the steps from a to the
 * result set the pace: here six (t, lo and hi; the two compares; two selects
 * of sums already made), against about twelve in libpng's SSE2 routine.
 * 3c - b is held in a register as computed (pinned): otherwise the compiler
 * regroups the sum as 2c - (a + b) + c, two more steps after a. The sums wrap
 * per byte (_epi8): the lanes' high bytes stay zero. */
#if defined(__GNUC__) || defined(__clang__)
#define VANTREL_PIN(v) __asm__("" : "+x"(v))
#else
#define VANTREL_PIN(v) ((void)0)
#endif
static __m128i paethStep(__m128i a, __m128i b, __m128i c, __m128i x) {
   __m128i threeCLessB = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c, c), c), b);
   VANTREL_PIN(threeCLessB);
   {
      const __m128i xc = _mm_add_epi8(x, c);
      const __m128i t = _mm_sub_epi16(threeCLessB, a);
      const __m128i lo = _mm_min_epi16(a, b), hi = _mm_max_epi16(a, b);
      const __m128i xlo = _mm_add_epi8(x, lo), xhi = _mm_add_epi8(x, hi);
      const __m128i cOverLo = _mm_cmpgt_epi16(hi, t); /* hi > t: c, else lo */
      const __m128i notHi = _mm_cmpgt_epi16(t, lo);   /* t > lo: that one, else hi */
      const __m128i loOrC = _mm_or_si128(_mm_and_si128(cOverLo, xc), _mm_andnot_si128(cOverLo, xlo));
      return _mm_or_si128(_mm_and_si128(notHi, loOrC), _mm_andnot_si128(notHi, xhi));
   }
}

/* 3- and 4-byte pixels (8-bit RGB and RGBA): Paeth only, which on photos
 * saved by libpng is most rows and, in libpng's routine, as long as the
 * inflate; its Sub and Avg routines are kept. A 3-byte pixel is read as 4
 * bytes while 4 are left in the row (the 4th is the next pixel's, and its
 * lane is never stored) and written as 3. */
static __m128i load3(const png_byte* p) {
   png_uint_32 v = 0;
   memcpy(&v, p, 3);
   return _mm_cvtsi32_si128((int)v);
}
static __m128i load4(const png_byte* p) {
   png_uint_32 v;
   memcpy(&v, p, 4);
   return _mm_cvtsi32_si128((int)v);
}
static void store3(png_byte* p, __m128i v) {
   const png_uint_32 w = (png_uint_32)_mm_cvtsi128_si32(v);
   memcpy(p, &w, 3);
}
static void store4(png_byte* p, __m128i v) {
   const png_uint_32 w = (png_uint_32)_mm_cvtsi128_si32(v);
   memcpy(p, &w, 4);
}

static void paeth3(png_row_infop row_info, png_bytep row, png_const_bytep prev) {
   const __m128i zero = _mm_setzero_si128();
   __m128i a = zero, c = zero, b;
   png_bytep last = row + row_info->rowbytes - 3;
   for (; row < last; row += 3, prev += 3) {
      b = _mm_unpacklo_epi8(load4(prev), zero);
      a = paethStep(a, b, c, _mm_unpacklo_epi8(load4(row), zero));
      c = b;
      store3(row, _mm_packus_epi16(a, a));
   }
   b = _mm_unpacklo_epi8(load3(prev), zero);
   store3(row, _mm_packus_epi16(paethStep(a, b, c, _mm_unpacklo_epi8(load3(row), zero)), zero));
}

static void paeth4(png_row_infop row_info, png_bytep row, png_const_bytep prev) {
   const __m128i zero = _mm_setzero_si128();
   __m128i a = zero, c = zero;
   png_bytep end = row + row_info->rowbytes;
   for (; row < end; row += 4, prev += 4) {
      const __m128i b = _mm_unpacklo_epi8(load4(prev), zero);
      a = paethStep(a, b, c, _mm_unpacklo_epi8(load4(row), zero));
      c = b;
      store4(row, _mm_packus_epi16(a, a));
   }
}

/* The routines for one pixel size; BPP is 8 or 6. */
#define WIDE_UNFILTERS(BPP)                                                                 \
   static void sub##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {     \
      __m128i a = _mm_setzero_si128();                                                    \
      png_bytep end = row + row_info->rowbytes;                                           \
      (void)prev;                                                                         \
      for (; row < end; row += BPP) {                                                     \
         a = _mm_add_epi8(load##BPP(row), a);                                             \
         store##BPP(row, a);                                                              \
      }                                                                                   \
   }                                                                                      \
   /* (a + b) >> 1 per byte: the rounded-up mean less the bit it rounded up by. */       \
   static void avg##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {     \
      const __m128i one = _mm_set1_epi8(1);                                               \
      __m128i a = _mm_setzero_si128();                                                    \
      png_bytep end = row + row_info->rowbytes;                                           \
      for (; row < end; row += BPP, prev += BPP) {                                        \
         const __m128i b = load##BPP(prev);                                               \
         const __m128i mean =                                                             \
             _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));   \
         a = _mm_add_epi8(load##BPP(row), mean);                                          \
         store##BPP(row, a);                                                              \
      }                                                                                   \
   }                                                                                      \
   static void paeth##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {   \
      const __m128i zero = _mm_setzero_si128();                                           \
      __m128i a = zero, c = zero;                                                         \
      png_bytep end = row + row_info->rowbytes;                                           \
      for (; row < end; row += BPP, prev += BPP) {                                        \
         const __m128i b = _mm_unpacklo_epi8(load##BPP(prev), zero);                      \
         a = paethStep(a, b, c, _mm_unpacklo_epi8(load##BPP(row), zero));                 \
         c = b;                                                                           \
         store##BPP(row, _mm_packus_epi16(a, a));                                         \
      }                                                                                   \
   }

WIDE_UNFILTERS(8)
WIDE_UNFILTERS(6)

#elif defined(VANTREL_WIDE_NEON)

static uint8x8_t load8(const png_byte* p) { return vld1_u8(p); }
static void store8(png_byte* p, uint8x8_t v) { vst1_u8(p, v); }
static uint8x8_t load6(const png_byte* p) {
   png_uint_32 low;
   png_uint_16 high;
   memcpy(&low, p, 4);
   memcpy(&high, p + 4, 2);
   return vreinterpret_u8_u16(
       vset_lane_u16(high, vreinterpret_u16_u32(vset_lane_u32(low, vdup_n_u32(0), 0)), 2));
}
static void store6(png_byte* p, uint8x8_t v) {
   const png_uint_32 low = vget_lane_u32(vreinterpret_u32_u8(v), 0);
   const png_uint_16 high = vget_lane_u16(vreinterpret_u16_u8(v), 2);
   memcpy(p, &low, 4);
   memcpy(p + 4, &high, 2);
}

#define WIDE_UNFILTERS(BPP)                                                                 \
   static void sub##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {     \
      uint8x8_t a = vdup_n_u8(0);                                                         \
      png_bytep end = row + row_info->rowbytes;                                           \
      (void)prev;                                                                         \
      for (; row < end; row += BPP) {                                                     \
         a = vadd_u8(load##BPP(row), a);                                                  \
         store##BPP(row, a);                                                              \
      }                                                                                   \
   }                                                                                      \
   /* vhadd is (a + b) >> 1 per byte, without overflow. */                                \
   static void avg##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {     \
      uint8x8_t a = vdup_n_u8(0);                                                         \
      png_bytep end = row + row_info->rowbytes;                                           \
      for (; row < end; row += BPP, prev += BPP) {                                        \
         a = vadd_u8(load##BPP(row), vhadd_u8(a, load##BPP(prev)));                       \
         store##BPP(row, a);                                                              \
      }                                                                                   \
   }                                                                                      \
   /* a left, b above, c above-left; the predictor is the one of a, b, c nearest to     \
    * a + b - c, ties going to a, then b. */                                             \
   static void paeth##BPP(png_row_infop row_info, png_bytep row, png_const_bytep prev) {   \
      uint8x8_t a = vdup_n_u8(0), c = vdup_n_u8(0);                                       \
      png_bytep end = row + row_info->rowbytes;                                           \
      for (; row < end; row += BPP, prev += BPP) {                                        \
         const uint8x8_t b = load##BPP(prev);                                             \
         const uint16x8_t pa = vabdl_u8(b, c), pb = vabdl_u8(a, c);                       \
         const uint16x8_t pc = vabdq_u16(vaddl_u8(a, b), vaddl_u8(c, c));                 \
         const uint8x8_t useA = vmovn_u16(vandq_u16(vcleq_u16(pa, pb), vcleq_u16(pa, pc))); \
         const uint8x8_t useB = vmovn_u16(vcleq_u16(pb, pc));                             \
         a = vadd_u8(load##BPP(row), vbsl_u8(useA, a, vbsl_u8(useB, b, c)));              \
         c = b;                                                                           \
         store##BPP(row, a);                                                              \
      }                                                                                   \
   }

WIDE_UNFILTERS(8)
WIDE_UNFILTERS(6)

#endif

int vantrel_wide_unfilter(unsigned int bpp, int filter, vantrel_unfilter_fn* out) {
#if defined(VANTREL_WIDE_SSE2) || defined(VANTREL_WIDE_NEON)
   /* Sub, Avg, Paeth for each pixel size; NULL where libpng's is used. */
   static const vantrel_unfilter_fn six[] = {sub6, avg6, paeth6};
   static const vantrel_unfilter_fn eight[] = {sub8, avg8, paeth8};
#if defined(VANTREL_WIDE_SSE2)
   static const vantrel_unfilter_fn three[] = {NULL, NULL, paeth3};
   static const vantrel_unfilter_fn four[] = {NULL, NULL, paeth4};
#else
   static const vantrel_unfilter_fn* const three = NULL;
   static const vantrel_unfilter_fn* const four = NULL;
#endif
   const vantrel_unfilter_fn* table = bpp == 3 ? three : bpp == 4 ? four : bpp == 6 ? six : bpp == 8 ? eight : NULL;
   int at;
   switch (filter) {
      case PNG_FILTER_VALUE_SUB: at = 0; break;
      case PNG_FILTER_VALUE_AVG: at = 1; break;
      case PNG_FILTER_VALUE_PAETH: at = 2; break;
      default: return 0;
   }
   if (table == NULL || table[at] == NULL) return 0;
   *out = table[at];
   return 1;
#else
   (void)bpp;
   (void)filter;
   (void)out;
   return 0;
#endif
}

void vantrel_png_init_filter_functions(png_structp pp, unsigned int bpp) {
   static const int filters[] = {PNG_FILTER_VALUE_SUB, PNG_FILTER_VALUE_AVG, PNG_FILTER_VALUE_PAETH};
   size_t i;
#ifdef PNG_FILTER_OPTIMIZATIONS
   /* libpng's own: SSE2 or NEON for 3- and 4-byte pixels. */
   PNG_FILTER_OPTIMIZATIONS(pp, bpp);
#endif
   for (i = 0; i < sizeof filters / sizeof filters[0]; ++i) {
      vantrel_unfilter_fn routine;
      if (vantrel_wide_unfilter(bpp, filters[i], &routine))
         pp->read_filter[filters[i] - 1] = routine;
   }
}
