// The SSE2 kernels of the JSON and value escapes: 16 bytes are classified
// at a time, runs of bytes that stay as they are go out in whole blocks,
// and the bytes that change are written from the tables the scalar
// kernels use.  The last bytes of the input go to the scalar loops, so no
// load reaches past the input.
#include "util/kernels/escapes.h"

#if PLAINCGI_KERNELS_SSE2

#include <emmintrin.h>
#include <string.h>

#include "util/kernels/byte_loops.h"
#include "util/kernels/escape_tables.h"
#include "util/kernels/sse2_blocks.h"

namespace plaincgi::kernels::sse2 {

namespace {

using namespace blocks;

// The separator test of a block reads two bytes past it.
constexpr size_t kLookahead = kLineSeparatorLength - 1;

// All ones in each byte of `v` that is 0x00-0x1F (unsigned: the byte
// equals its minimum with 0x1F).
PLAINCGI_INLINE __m128i control(__m128i v) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, ones(0x1f)), v);
}

// All ones in each byte of the block at `p` that starts U+2028 or
// U+2029 (reads two bytes past the block).
PLAINCGI_INLINE __m128i line_separator(const guchar *p, __m128i v) {
  const __m128i second = equal(load(p + 1), 0x80);
  const __m128i third = equal(_mm_or_si128(load(p + 2), ones(1)), 0xa9);
  return _mm_and_si128(_mm_and_si128(equal(v, kLineSeparatorLead), second),
                       third);
}

// The bytes of `v` that the JSON escape changes on their own: controls,
// '"', '\', "<", ">" (0x3C and 0x3E, found together with bit 1 set), "&".
PLAINCGI_INLINE __m128i json_marks(__m128i v) {
  const __m128i marks = _mm_or_si128(
      _mm_or_si128(equal(v, '"'), equal(v, '\\')),
      _mm_or_si128(equal(_mm_or_si128(v, ones(0x02)), 0x3e), equal(v, '&')));
  return _mm_or_si128(control(v), marks);
}

// The bytes of the block at `p` that the JSON escape changes, as the
// scalar loop tells them apart: the marks, and the leads of separators
// (looked for only where the block holds an E2 byte at all).
PLAINCGI_INLINE unsigned json_changed_bits(const guchar *p) {
  // Without a branch on E2 bytes: in text with typographic quotes and
  // dashes (E2 80 xx) such a branch is taken at random.
  const __m128i v = load(p);
  return bits(_mm_or_si128(json_marks(v), line_separator(p, v)));
}

// The JSON measure looks at each block `v` with the blocks that start one,
// two and three bytes before it (p1, p2, p3: byte j of pk is the byte k
// places before byte j of v), loaded from the input where it has them.

// Nonzero in each byte of `v` that breaks well-formed UTF-8 (RFC 3629, as
// the lead table in tables.h states it), zero elsewhere:
//   a continuation byte (0x80-0xBF) where none is owed, or none where one
//   is: after a lead C0-FF one byte back, E0-FF two back, F0-FF three back
//   (the saturated differences below are nonzero there, and at most 0x40,
//   so positive as signed bytes); a text cut inside a sequence is caught
//   on the zero padding after it
//   C0, C1 (equal but for bit 0) and F5-FF, which never occur
//   a second byte out of its lead's range: E0 A0-BF, ED 80-9F, F0 90-BF,
//   F4 80-8F.  With the continuation byte as 0x00-0x3F, each lead gives it
//   a least (0x20 after E0, 0x10 after F0, 0 otherwise) and a most (0x1F
//   after ED, 0x0F after F4, 0xFF otherwise); a byte there that is no
//   continuation byte is already an error above
PLAINCGI_INLINE __m128i utf8_errors(__m128i v, __m128i p1, __m128i p2,
                                    __m128i p3) {
  const __m128i owed_from =
      _mm_or_si128(_mm_subs_epu8(p1, ones(0xbf)),
                   _mm_or_si128(_mm_subs_epu8(p2, ones(0xdf)),
                                _mm_subs_epu8(p3, ones(0xef))));
  const __m128i owed = _mm_cmpgt_epi8(owed_from, _mm_setzero_si128());
  // 0x80-0xBF are the signed bytes below -64.
  const __m128i continuation = _mm_cmplt_epi8(v, ones(0xc0));
  const __m128i never = _mm_or_si128(equal(_mm_or_si128(v, ones(1)), 0xc1),
                                     _mm_subs_epu8(v, ones(0xf4)));
  const __m128i offset = _mm_xor_si128(v, ones(0x80));
  const __m128i least =
      _mm_or_si128(_mm_and_si128(equal(p1, 0xe0), ones(0x20)),
                   _mm_and_si128(equal(p1, 0xf0), ones(0x10)));
  const __m128i most = _mm_xor_si128(
      _mm_xor_si128(ones(0xff),
                    _mm_and_si128(equal(p1, 0xed), ones(0xff ^ 0x1f))),
      _mm_and_si128(equal(p1, 0xf4), ones(0xff ^ 0x0f)));
  const __m128i range =
      _mm_or_si128(_mm_subs_epu8(least, offset), _mm_subs_epu8(offset, most));
  return _mm_or_si128(_mm_xor_si128(continuation, owed),
                      _mm_or_si128(never, range));
}

// 3 in each byte of `v` that ends U+2028 or U+2029 (the escape's length
// beyond the three bytes), 0 elsewhere.
PLAINCGI_INLINE __m128i separator_added(__m128i v, __m128i p1, __m128i p2) {
  const __m128i separator = _mm_and_si128(
      _mm_and_si128(equal(p2, kLineSeparatorLead), equal(p1, 0x80)),
      equal(_mm_or_si128(v, ones(1)), 0xa9));
  return _mm_and_si128(separator, ones(3));
}

// What each byte of `v` adds to the length beyond itself, given its
// json_marks: 1 for '"', '\' and the five controls with a short escape
// (0x08-0x0D but 0x0B), 5 for the other marks (\u00XX, \u003c, ...).
PLAINCGI_INLINE __m128i marks_added(__m128i v, __m128i marks) {
  // 0x08-0x0D shifted to the six lowest signed values.
  const __m128i shifted = _mm_add_epi8(v, ones(0x80 - 0x08));
  const __m128i short_range = _mm_cmplt_epi8(shifted, ones(0x80 + 6));
  const __m128i by1 =
      _mm_or_si128(_mm_andnot_si128(equal(v, 0x0b), short_range),
                   _mm_or_si128(equal(v, '"'), equal(v, '\\')));
  // The marks are all 5, then the by1 ones 5 ^ 4 = 1.
  return _mm_xor_si128(_mm_and_si128(marks, ones(5)),
                       _mm_and_si128(by1, ones(4)));
}

// Measures and checks the chunk at `p` (four blocks), adding what its bytes
// add to the length to `sums` and its errors to `errors` (nonzero bytes).
// The first `valid` bytes are text, the rest zero padding (kChunk for a
// chunk inside the input), of which only the first block is looked at.  The
// three bytes before `p` are read, but for `first`, the start of the input,
// where the text owes nothing.  The UTF-8 checks run where the chunk or the
// bytes before it hold a byte above 0x7F, the marks where it holds one; plain
// ASCII does neither.
template <bool first>
PLAINCGI_INLINE void json_measure_chunk(const guchar *p, size_t valid,
                                        __m128i &sums, __m128i &errors) {
  // The blocks that hold text, and one after them where it may be cut.
  const size_t end = valid == kChunk ? kChunk : (valid / kBlock + 1) * kBlock;
  // The blocks are loaded again for each part: kept in registers beside
  // what each part computes, they would not all fit.
  __m128i high = first ? _mm_setzero_si128() : load(p - 3);
  __m128i marked = _mm_setzero_si128();
  for (size_t b = 0; b < end; b += kBlock) {
    const __m128i v = load(p + b);
    high = _mm_or_si128(high, v);
    marked = _mm_or_si128(marked, json_marks(v));
  }
  __m128i added = _mm_setzero_si128();
  if (bits(high) != 0) {
    for (size_t b = 0; b < end; b += kBlock) {
      const __m128i v = load(p + b);
      __m128i p1, p2, p3;
      if (first && b == 0) {
        p1 = _mm_slli_si128(v, 1);
        p2 = _mm_slli_si128(v, 2);
        p3 = _mm_slli_si128(v, 3);
      } else {
        p1 = load(p + b - 1);
        p2 = load(p + b - 2);
        p3 = load(p + b - 3);
      }
      errors = _mm_or_si128(errors, utf8_errors(v, p1, p2, p3));
      added = _mm_add_epi8(added, separator_added(v, p1, p2));
    }
  }
  if (bits(marked) != 0) {
    alignas(16) static constexpr guchar kValid[kChunk + kChunk] = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (size_t b = 0; b < end; b += kBlock) {
      const __m128i v = load(p + b);
      // A zero byte is a mark (a control) and an error; the padding is
      // neither.
      const __m128i text = load(kValid + kChunk - valid + b);
      errors = _mm_or_si128(errors, _mm_and_si128(text, equal(v, 0)));
      added = _mm_add_epi8(added,
                           _mm_and_si128(text, marks_added(v, json_marks(v))));
    }
  }
  // At most 4 * 5 + 4 * 3 in a byte: no byte of `added` overflows.
  sums = add_bytes(sums, added);
}

// The bytes the value escape changes: "&" and "'" (0x26, 0x27: bit 0
// set), "<" and ">" (bit 1 set), '"'.
PLAINCGI_INLINE __m128i value_changed(__m128i v) {
  return _mm_or_si128(_mm_or_si128(equal(_mm_or_si128(v, ones(0x01)), 0x27),
                                   equal(_mm_or_si128(v, ones(0x02)), 0x3e)),
                      equal(v, '"'));
}
PLAINCGI_INLINE unsigned value_changed_bits(const guchar *p) {
  return bits(value_changed(load(p)));
}

// What each byte adds to the value escape's length: 4 for "&" and "'",
// 3 for "<" and ">", 5 for '"'.
PLAINCGI_INLINE __m128i value_added(__m128i v) {
  const __m128i by4 = _mm_or_si128(equal(v, '&'), equal(v, '\''));
  const __m128i by3 = _mm_or_si128(equal(v, '<'), equal(v, '>'));
  return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(by4, ones(4)), _mm_and_si128(by3, ones(3))),
      _mm_and_si128(equal(v, '"'), ones(5)));
}

// Writes the escape of the changed byte (or separator) at `in` at out + o;
// returns the input bytes it stands for.
PLAINCGI_INLINE size_t write_json(const guchar *in, guchar *out, size_t &o) {
  if (in[0] == kLineSeparatorLead) {
    write_line_separator(in, out, o);
    return kLineSeparatorLength;
  }
  write_entry<kJson>(in[0], out, o);
  return 1;
}
PLAINCGI_INLINE size_t write_value(const guchar *in, guchar *out, size_t &o) {
  write_entry<kHtmlValue>(in[0], out, o);
  return 1;
}

// Stores the kChunk bytes at `from` at `to`, for a run of at most kChunk
// bytes: four stores whatever its length, so that no branch depends on
// where the next change is.
PLAINCGI_INLINE void copy_chunk(guchar *to, const guchar *from) {
  for (size_t r = 0; r < kChunk; r += kBlock) {
    store(to + r, load(from + r));
  }
}

// The writing loop: `changed` marks the bytes of the block at a pointer
// that are written otherwise, `write` writes one of them (it may stand
// for several input bytes), `rest` is the scalar kernel for the end.
// `changed` reads `lookahead` bytes past its block.
template <unsigned (*changed)(const guchar *),
          size_t (*write)(const guchar *, guchar *, size_t &),
          size_t (*rest)(const guchar *, size_t, guchar *) noexcept,
          size_t lookahead>
size_t expand(const guchar *in, size_t n, guchar *out) {
  size_t i = 0;
  size_t o = 0;
  // A chunk at a time while a chunk more follows it: a run is copied as a
  // whole chunk, which reads and writes up to a chunk past the run (within
  // the input, and within the output, which is at least as long as the
  // input after the run), and an escaped sequence may end past the chunk.
  while (i + 2 * kChunk <= n) {
    uint64_t mask = 0;
    for (size_t b = 0; b < kChunk; b += kBlock) {
      mask |= uint64_t{changed(in + i + b)} << b;
    }
    size_t p = 0;  // the first byte of the chunk not yet written
    while (mask != 0) {
      const size_t k = lowest(mask);
      copy_chunk(out + o, in + i + p);
      o += k - p;
      p = k + write(in + i + k, out, o);
      mask &= p < kChunk ? ~uint64_t{0} << p : 0;
    }
    if (p < kChunk) {
      copy_chunk(out + o, in + i + p);
      o += kChunk - p;
      p = kChunk;
    }
    i += p;
  }
  // A block at a time: stored whole, then written over from its first
  // change on.
  while (i + kBlock + lookahead <= n) {
    store(out + o, load(in + i));
    const unsigned mask = changed(in + i);
    if (mask == 0) {
      i += kBlock;
      o += kBlock;
      continue;
    }
    const size_t k = lowest(mask);
    i += k;
    o += k;
    i += write(in + i, out, o);
  }
  return o + rest(in + i, n - i, out + o);
}

}  // namespace

uint64_t json_escaped_length(const guchar *in, size_t n) noexcept {
  // Measured and checked in one pass, a chunk at a time; the last bytes
  // (0-63) in a chunk of their own after the three bytes before them and
  // padded with zeros, on which a cut sequence shows as owing a byte.
  __m128i sums = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  size_t i = 0;
  if (n >= kChunk) {
    json_measure_chunk<true>(in, kChunk, sums, errors);
    i = kChunk;
  }
  for (; i + kChunk <= n; i += kChunk) {
    json_measure_chunk<false>(in + i, kChunk, sums, errors);
  }
  constexpr size_t kBefore = 3;
  alignas(16) guchar last[kBlock + kChunk] = {};
  const size_t before = i < kBefore ? i : kBefore;
  memcpy(last + kBlock - before, in + i - before, before);
  memcpy(last + kBlock, in + i, n - i);
  json_measure_chunk<false>(last + kBlock, n - i, sums, errors);
  if (bits(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) != 0xffff) {
    return kNotText;
  }
  return n + total(sums);
}

size_t json_escape(const guchar *in, size_t n, guchar *out) noexcept {
  return expand<json_changed_bits, write_json, scalar::json_escape, kLookahead>(
      in, n, out);
}

uint64_t html_value_escaped_length(const guchar *in, size_t n) noexcept {
  // A chunk with nothing to change is as long as it is; in the others
  // each byte's addition is summed.
  __m128i sums = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const __m128i v[4] = {load(in + i), load(in + i + kBlock),
                          load(in + i + 2 * kBlock), load(in + i + 3 * kBlock)};
    const __m128i changed =
        _mm_or_si128(_mm_or_si128(value_changed(v[0]), value_changed(v[1])),
                     _mm_or_si128(value_changed(v[2]), value_changed(v[3])));
    if (bits(changed) == 0) {
      continue;
    }
    for (const __m128i &block : v) {
      sums = add_bytes(sums, value_added(block));
    }
  }
  for (; i + kBlock <= n; i += kBlock) {
    sums = add_bytes(sums, value_added(load(in + i)));
  }
  return i + total(sums) + scalar::html_value_escaped_length(in + i, n - i);
}

size_t html_value_escape(const guchar *in, size_t n, guchar *out) noexcept {
  return expand<value_changed_bits, write_value, scalar::html_value_escape, 0>(
      in, n, out);
}

}  // namespace plaincgi::kernels::sse2

#endif  // PLAINCGI_KERNELS_SSE2
