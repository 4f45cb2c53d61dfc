// What the SIMD kernel files (sse2.cpp, sse2_escapes.cpp, ssse3.cpp)
// build on: blocks of 16 bytes loaded, compared, stored and summed, chunks
// of four blocks, and the lowest bit of a chunk's 64-bit mask.  Included by
// those files only, which are the only ones with SIMD code.
#ifndef PLAINCGI_UTIL_KERNELS_SSE2_BLOCKS_H
#define PLAINCGI_UTIL_KERNELS_SSE2_BLOCKS_H

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include <glib.h>

#include "util/kernels/kernels.h"

// The helpers are a few instructions each and sit in the inner loops;
// they are always inlined.
#define PLAINCGI_INLINE [[gnu::always_inline]] inline

namespace plaincgi::kernels::sse2::blocks {

inline constexpr size_t kBlock = 16;
// The main loops classify four blocks at once: finding the next change in
// a 64-bit mask waits neither for memory nor for the writes before it.
inline constexpr size_t kChunk = 4 * kBlock;
static_assert(kBlock <= kSlack);

PLAINCGI_INLINE __m128i load(const guchar *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
PLAINCGI_INLINE void store(guchar *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
// `c` in every byte.
PLAINCGI_INLINE __m128i ones(int c) {
  return _mm_set1_epi8(static_cast<char>(c));
}
// All ones in each byte of `v` that is `c`.
PLAINCGI_INLINE __m128i equal(__m128i v, int c) {
  return _mm_cmpeq_epi8(v, ones(c));
}
// Bit j set when byte j of `m` has its top bit set.
PLAINCGI_INLINE unsigned bits(__m128i m) {
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
PLAINCGI_INLINE size_t lowest(uint64_t mask) {
  return static_cast<size_t>(__builtin_ctzll(mask));
}
// All ones in each byte of `v` that lies in lo..hi (as unsigned bytes):
// shifted so that lo becomes -128, the range is the signed values below
// -128 + its size, and everything else wraps above them.
PLAINCGI_INLINE __m128i in_range(__m128i v, guchar lo, guchar hi) {
  const __m128i shifted =
      _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(shifted,
                        _mm_set1_epi8(static_cast<char>(0x80 + hi - lo + 1)));
}

// `v` with every "+" replaced by a space.
PLAINCGI_INLINE __m128i space_for_plus(__m128i v) {
  const __m128i plus = equal(v, '+');
  return _mm_or_si128(_mm_andnot_si128(plus, v),
                      _mm_and_si128(plus, _mm_set1_epi8(' ')));
}

// Stores the `length` bytes at `from` at `to`, one whole block at a time
// (at least one), each passed through `fix`.  Loads and stores reach up
// to a block minus one past `length`.
template <__m128i (*fix)(__m128i)>
PLAINCGI_INLINE void copy_run(guchar *to, const guchar *from, size_t length) {
  size_t r = 0;
  do {
    store(to + r, fix(load(from + r)));
    r += kBlock;
  } while (r < length);
}

// Decodes the chunk at `in` whose "%" bytes are the bits of `escapes`
// into out + *o, escape by escape, runs copied in whole blocks around
// them ("+" made a space), and advances *o.  `escape` gives the byte an
// escape stands for, or 0x100 or more when it is refused.  Returns how
// many input bytes it decoded: the chunk, or more when its last escape
// ends past it (an escape's digits hold no "%": one that did was no
// hexadecimal digit, and the escape was refused); 0 for a refused escape.
// Reads up to a block past the chunk, writes up to a block past the
// output.
template <unsigned (*escape)(const guchar *)>
PLAINCGI_INLINE size_t decode_escapes(const guchar *in, uint64_t escapes,
                                      guchar *out, size_t *o) {
  size_t p = 0;  // the first byte of the chunk not yet decoded
  for (; escapes != 0; escapes &= escapes - 1) {
    const size_t k = lowest(escapes);
    copy_run<space_for_plus>(out + *o, in + p, k - p);
    *o += k - p;
    const unsigned value = escape(in + k);
    if (value >= 0x100) {
      return 0;
    }
    out[(*o)++] = static_cast<guchar>(value);
    p = k + 3;
  }
  if (p < kChunk) {
    copy_run<space_for_plus>(out + *o, in + p, kChunk - p);
    *o += kChunk - p;
    p = kChunk;
  }
  return p;
}

// The sum of the 16 bytes of `v`, as two 64-bit halves added to `sums`.
PLAINCGI_INLINE __m128i add_bytes(__m128i sums, __m128i v) {
  return _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
}
// The two halves of `sums` added.
inline uint64_t total(__m128i sums) {
  alignas(16) uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(halves), sums);
  return halves[0] + halves[1];
}

}  // namespace plaincgi::kernels::sse2::blocks

#endif  // PLAINCGI_UTIL_KERNELS_SSE2_BLOCKS_H
