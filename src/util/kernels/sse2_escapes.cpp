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

namespace plaincgi::kernels::sse2 {

namespace {

#define PLAINCGI_INLINE [[gnu::always_inline]] inline

constexpr size_t kBlock = 16;
// The writing loop classifies four blocks at once (one 64-bit mask).
constexpr size_t kChunk = 4 * kBlock;
// The separator test of a block reads two bytes past it.
constexpr size_t kLookahead = kLineSeparatorLength - 1;
static_assert(kBlock <= kSlack);

PLAINCGI_INLINE __m128i load(const guchar *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
PLAINCGI_INLINE void store(guchar *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
PLAINCGI_INLINE __m128i equal(__m128i v, int c) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
}
PLAINCGI_INLINE __m128i ones(int c) {
  return _mm_set1_epi8(static_cast<char>(c));
}
PLAINCGI_INLINE unsigned bits(__m128i m) {
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
PLAINCGI_INLINE size_t lowest(uint64_t mask) {
  return static_cast<size_t>(__builtin_ctzll(mask));
}
// The sum of the bytes of `v`, as two 64-bit halves added to `sums`.
PLAINCGI_INLINE __m128i add_bytes(__m128i sums, __m128i v) {
  return _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
}
uint64_t total(__m128i sums) {
  alignas(16) uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(halves), sums);
  return halves[0] + halves[1];
}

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
  const __m128i v = load(p);
  unsigned mask = bits(json_marks(v));
  if (bits(equal(v, kLineSeparatorLead)) != 0) {
    mask |= bits(line_separator(p, v));
  }
  return mask;
}

// Unsigned byte comparisons: all ones where v >= c, where v <= c.
PLAINCGI_INLINE __m128i at_least(__m128i v, int c) {
  return _mm_cmpeq_epi8(_mm_max_epu8(v, ones(c)), v);
}
PLAINCGI_INLINE __m128i at_most(__m128i v, int c) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, ones(c)), v);
}

// `v` with the bytes of the block before it shifted in: byte j of
// before<k>(v, prev) is the byte k places before byte j of v.
template <int k>
PLAINCGI_INLINE __m128i before(__m128i v, __m128i prev) {
  return _mm_or_si128(_mm_slli_si128(v, k), _mm_srli_si128(prev, 16 - k));
}

// The one pass of the JSON measure over a block `v` after the block
// `prev`: adds to `sums` what each byte adds to the length beyond itself,
// and to `errors` each byte that breaks well-formed UTF-8 (RFC 3629, as
// the lead table in tables.h states it), both where `valid` is set; where
// it is not (the padding after the last byte) a continuation byte the
// text still owes is an error: a truncated sequence.
//   added: 5 for a control (\u00XX) but 1 for the five with a short
//   escape (0x08-0x0D but 0x0B), 1 for '"' and '\', 5 for "<", ">", "&",
//   3 for the last byte of U+2028 or U+2029
//   errors: a zero byte, C0, C1, F5-FF; a continuation byte where none is
//   owed, or none where one is; a second byte out of its lead's range
//   (E0: A0-BF, ED: 80-9F, F0: 90-BF, F4: 80-8F)
PLAINCGI_INLINE void json_measure_block(__m128i v, __m128i prev, __m128i valid,
                                        __m128i &sums, __m128i &errors) {
  const __m128i ctrl = control(v);
  // 0x08-0x0D shifted to the six lowest signed values.
  const __m128i shifted = _mm_add_epi8(v, ones(0x80 - 0x08));
  const __m128i short_range = _mm_cmplt_epi8(shifted, ones(0x80 + 6));
  const __m128i short_escape = _mm_andnot_si128(equal(v, 0x0b), short_range);
  const __m128i by1 = _mm_or_si128(equal(v, '"'), equal(v, '\\'));
  const __m128i by5 = _mm_or_si128(
      _mm_andnot_si128(short_escape, ctrl),
      _mm_or_si128(equal(_mm_or_si128(v, ones(0x02)), 0x3e), equal(v, '&')));
  __m128i added =
      _mm_or_si128(_mm_and_si128(_mm_or_si128(by1, short_escape), ones(1)),
                   _mm_and_si128(by5, ones(5)));
  __m128i bad = equal(v, 0);
  __m128i owed = _mm_setzero_si128();
  if (bits(_mm_or_si128(v, prev)) != 0) {
    const __m128i prev1 = before<1>(v, prev);
    const __m128i prev2 = before<2>(v, prev);
    const __m128i prev3 = before<3>(v, prev);
    const __m128i separator_lead = equal(prev2, kLineSeparatorLead);
    if (bits(separator_lead) != 0) {
      const __m128i separator =
          _mm_and_si128(_mm_and_si128(separator_lead, equal(prev1, 0x80)),
                        equal(_mm_or_si128(v, ones(1)), 0xa9));
      added = _mm_or_si128(added, _mm_and_si128(separator, ones(3)));
    }
    // 0x80-0xBF are the signed bytes below -64.
    const __m128i continuation = _mm_cmplt_epi8(v, ones(0xc0));
    owed = _mm_or_si128(
        at_least(prev1, 0xc0),
        _mm_or_si128(at_least(prev2, 0xe0), at_least(prev3, 0xf0)));
    // C0 and C1 (equal but for bit 0), F5-FF.
    const __m128i never =
        _mm_or_si128(equal(_mm_or_si128(v, ones(1)), 0xc1), at_least(v, 0xf5));
    bad = _mm_or_si128(_mm_or_si128(bad, never),
                       _mm_xor_si128(continuation, owed));
    // The four leads whose second byte has a narrower range; rare in most
    // scripts (E0: U+0800-U+0FFF, ED: U+D000-U+D7FF, F0, F4).
    const __m128i e0 = equal(prev1, 0xe0);
    const __m128i ed = equal(prev1, 0xed);
    const __m128i f0 = equal(prev1, 0xf0);
    const __m128i f4 = equal(prev1, 0xf4);
    if (bits(_mm_or_si128(_mm_or_si128(e0, ed), _mm_or_si128(f0, f4))) != 0) {
      const __m128i second =
          _mm_or_si128(_mm_or_si128(_mm_and_si128(e0, at_most(v, 0x9f)),
                                    _mm_and_si128(ed, at_least(v, 0xa0))),
                       _mm_or_si128(_mm_and_si128(f0, at_most(v, 0x8f)),
                                    _mm_and_si128(f4, at_least(v, 0x90))));
      bad = _mm_or_si128(bad, second);
    }
  }
  sums = add_bytes(sums, _mm_and_si128(added, valid));
  errors = _mm_or_si128(errors, _mm_or_si128(_mm_and_si128(bad, valid),
                                             _mm_andnot_si128(valid, owed)));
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

// Stores the `length` bytes at `from` at `to` in whole blocks (at least
// one), reading and writing up to a block minus one past `length`.
PLAINCGI_INLINE void copy_run(guchar *to, const guchar *from, size_t length) {
  size_t r = 0;
  do {
    store(to + r, load(from + r));
    r += kBlock;
  } while (r < length);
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
  // A chunk at a time while a block more follows it: runs are copied in
  // whole blocks, and an escaped sequence may end past the chunk.
  while (i + kChunk + kBlock <= n) {
    uint64_t mask = 0;
    for (size_t b = 0; b < kChunk; b += kBlock) {
      mask |= uint64_t{changed(in + i + b)} << b;
    }
    size_t p = 0;  // the first byte of the chunk not yet written
    while (mask != 0) {
      const size_t k = lowest(mask);
      copy_run(out + o, in + i + p, k - p);
      o += k - p;
      p = k + write(in + i + k, out, o);
      mask &= p < kChunk ? ~uint64_t{0} << p : 0;
    }
    if (p < kChunk) {
      copy_run(out + o, in + i + p, kChunk - p);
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
  // Measured and checked in one pass, a block at a time; the last bytes
  // (0-15) in a block of their own padded with zeros, which the mask of
  // valid positions keeps out of the sums and errors.
  __m128i sums = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  __m128i prev = _mm_setzero_si128();
  const __m128i all = ones(0xff);
  size_t i = 0;
  // A chunk at a time where text is plain: a chunk of ASCII bytes that need
  // no escape, after a block that owes it no continuation byte, adds
  // nothing and holds no error.
  for (; i + kChunk <= n; i += kChunk) {
    const __m128i v[4] = {load(in + i), load(in + i + kBlock),
                          load(in + i + 2 * kBlock), load(in + i + 3 * kBlock)};
    const __m128i high = _mm_or_si128(
        _mm_or_si128(prev, v[0]), _mm_or_si128(_mm_or_si128(v[1], v[2]), v[3]));
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(json_marks(v[0]), json_marks(v[1])),
                     _mm_or_si128(json_marks(v[2]), json_marks(v[3])));
    if ((bits(high) | bits(marks)) != 0) {
      for (const __m128i &block : v) {
        json_measure_block(block, prev, all, sums, errors);
        prev = block;
      }
    }
    prev = v[3];
  }
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load(in + i);
    json_measure_block(v, prev, all, sums, errors);
    prev = v;
  }
  alignas(16) guchar last[kBlock] = {};
  memcpy(last, in + i, n - i);
  alignas(16) static constexpr guchar kValid[2 * kBlock] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  json_measure_block(load(last), prev, load(kValid + kBlock - (n - i)), sums,
                     errors);
  if (bits(errors) != 0) {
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
