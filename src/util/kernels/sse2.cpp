// The SSE2 kernels: 16 bytes are classified at a time, runs of bytes that
// stay as they are go out in whole blocks, and the bytes that change are
// written from the same tables the scalar kernels use.  What is left at the
// end of the input, less than a block or a chunk, goes to the scalar
// kernels, so no load reaches past the input.
#include "util/kernels/kernels.h"

#if PLAINCGI_KERNELS_SSE2

#include <emmintrin.h>
#include <string.h>

#include "util/kernels/byte_loops.h"
#include "util/kernels/sse2_blocks.h"
#include "util/kernels/tables.h"

namespace plaincgi::kernels::sse2 {

namespace {

using namespace blocks;

PLAINCGI_INLINE __m128i as_is(__m128i v) { return v; }

// Bit j set when byte j of `v` is a "%".
PLAINCGI_INLINE unsigned percent_bits(__m128i v) { return bits(equal(v, '%')); }

// The 64 bits of `mark` for the four blocks of a chunk.
template <unsigned (*mark)(__m128i)>
PLAINCGI_INLINE uint64_t chunk_bits(const guchar *p) {
  return uint64_t{mark(load(p))} | uint64_t{mark(load(p + kBlock))} << 16 |
         uint64_t{mark(load(p + 2 * kBlock))} << 32 |
         uint64_t{mark(load(p + 3 * kBlock))} << 48;
}

// All ones in each byte of `v` that URL encoding leaves as it is: letters
// (either case, as the lower case ones), digits and "-." (one range
// without "/"), "(" to "*", "!" and "_".
PLAINCGI_INLINE __m128i url_kept(__m128i v) {
  const __m128i letter =
      in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
  const __m128i digit_or_dash_dot =
      _mm_andnot_si128(equal(v, '/'), in_range(v, '-', '9'));
  const __m128i marks = _mm_or_si128(
      in_range(v, '(', '*'), _mm_or_si128(equal(v, '!'), equal(v, '_')));
  return _mm_or_si128(_mm_or_si128(letter, digit_or_dash_dot), marks);
}

// Bit j set when byte j of `v` is not left as it is by URL encoding.
PLAINCGI_INLINE unsigned url_changed_bits(__m128i v) {
  return ~bits(url_kept(v)) & 0xffffu;
}

// All ones in each byte of `v` that HTML escaping changes.  Pairs of them
// differ in one bit, so setting that bit finds both with one comparison:
// "<" and ">" (0x3C, 0x3E), backspace and line feed (0x08, 0x0A), "&" and
// "'" (0x26, 0x27); then the double quote and the carriage return.
PLAINCGI_INLINE __m128i html_changed(__m128i v) {
  const __m128i bit1 = _mm_or_si128(v, _mm_set1_epi8(0x02));
  const __m128i pairs =
      _mm_or_si128(_mm_or_si128(equal(bit1, 0x3E), equal(bit1, 0x0A)),
                   equal(_mm_or_si128(v, _mm_set1_epi8(0x01)), 0x27));
  return _mm_or_si128(pairs, _mm_or_si128(equal(v, '"'), equal(v, '\r')));
}

// Bit j set when byte j of `v` is changed by HTML escaping.
PLAINCGI_INLINE unsigned html_changed_bits(__m128i v) {
  return bits(html_changed(v));
}

// The length of what each byte of `v` becomes in HTML (0-6).
PLAINCGI_INLINE __m128i html_lengths(__m128i v) {
  const __m128i by3 = _mm_or_si128(equal(v, '<'), equal(v, '>'));
  const __m128i by5 =
      _mm_or_si128(_mm_or_si128(equal(v, '"'), equal(v, '\'')), equal(v, '\n'));
  const __m128i added =
      _mm_or_si128(_mm_and_si128(equal(v, '&'), _mm_set1_epi8(4)),
                   _mm_or_si128(_mm_and_si128(by3, _mm_set1_epi8(3)),
                                _mm_and_si128(by5, _mm_set1_epi8(5))));
  // One for every byte, minus one (all ones) for the dropped bytes.
  const __m128i dropped = _mm_or_si128(equal(v, '\r'), equal(v, '\b'));
  return _mm_add_epi8(added, _mm_add_epi8(_mm_set1_epi8(1), dropped));
}

// Bit j set when byte j of `v` is ";", or "=".  All ones in each byte of
// `v` that no HTTP field value holds (0x00-0x08, 0x0A-0x1F, 0x7F: a
// control byte other than tab, or DEL).
PLAINCGI_INLINE unsigned separator_bits(__m128i v) {
  return bits(equal(v, ';'));
}
PLAINCGI_INLINE unsigned divider_bits(__m128i v) { return bits(equal(v, '=')); }
PLAINCGI_INLINE __m128i not_field_value(__m128i v) {
  const __m128i control =
      _mm_andnot_si128(equal(v, '\t'), in_range(v, 0x00, 0x1f));
  return _mm_or_si128(control, equal(v, 0x7f));
}

// All ones in each byte of `v` that is no token byte: below "!" or 8-bit
// (as signed bytes, all below "!"), DEL, '"', "(" and ")" (which differ in
// the lowest bit), ",", "/", ":" to "@", "[" to "]", "{" and "}".
PLAINCGI_INLINE __m128i not_token(__m128i v) {
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x21)), equal(v, 0x7f));
  const __m128i marks =
      _mm_or_si128(_mm_or_si128(equal(v, '"'),
                                equal(_mm_or_si128(v, _mm_set1_epi8(1)), ')')),
                   _mm_or_si128(equal(v, ','), equal(v, '/')));
  const __m128i runs =
      _mm_or_si128(_mm_or_si128(in_range(v, ':', '@'), in_range(v, '[', ']')),
                   _mm_or_si128(equal(v, '{'), equal(v, '}')));
  return _mm_or_si128(outside, _mm_or_si128(marks, runs));
}

// 16 bytes of zeros, 16 of ones, 16 of zeros: a load from it is a block
// with ones from or below a byte.
alignas(16) constexpr guchar kWindow[3 * kBlock] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// All ones in bytes lo..hi-1 of a block (lo <= hi <= 16).
PLAINCGI_INLINE __m128i window(size_t lo, size_t hi) {
  return _mm_and_si128(load(kWindow + kBlock - lo),
                       load(kWindow + 2 * kBlock - hi));
}

// The number of bytes of `v` that are all ones in `mask` and no token byte.
PLAINCGI_INLINE __m128i non_token_sums(__m128i sums, __m128i v, __m128i mask) {
  return add_bytes(
      sums, _mm_and_si128(_mm_and_si128(not_token(v), mask), _mm_set1_epi8(1)));
}
PLAINCGI_INLINE size_t sum_of(__m128i sums) {
  // Each half's sum is below 2^16: at most 8 bytes per block of a 64 KiB
  // input.
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<size_t>(_mm_extract_epi16(sums, 4));
}

// The number of bytes in [s, e) of `in` that are no token byte, for
// 16 <= n (every block it loads lies in the n bytes at `in`): the blocks
// that end at e, e - 16, ... down to s.
size_t non_token_in(const guchar *in, size_t s, size_t e) {
  const __m128i all = _mm_set1_epi8(-1);
  __m128i sums = _mm_setzero_si128();
  for (; e - s > kBlock; e -= kBlock) {
    sums = non_token_sums(sums, load(in + e - kBlock), all);
  }
  // The block that ends at e, or the first one.
  const size_t base = e >= kBlock ? e - kBlock : 0;
  return sum_of(
      non_token_sums(sums, load(in + base), window(s - base, e - base)));
}

// The first "=" in [q, end) of the n bytes at `in`, or end.
size_t first_divider(const guchar *in, size_t n, size_t q, size_t end) {
  for (; q < end && q + kBlock <= n; q += kBlock) {
    unsigned found = divider_bits(load(in + q));
    if (end - q < kBlock) {
      found &= (1u << (end - q)) - 1;
    }
    if (found != 0) {
      return q + lowest(found);
    }
  }
  for (; q < end; ++q) {
    if (in[q] == '=') {
      return q;
    }
  }
  return end;
}

// The piece [p, end) of the n bytes at `in` (16 <= n).  Its name is
// usually shorter than a block: then the block at p finds the "=" and
// classifies the bytes before it.
PLAINCGI_INLINE PairPiece piece_at(const guchar *in, size_t n, size_t p,
                                   size_t end) {
  if (p + kBlock <= n) {
    const __m128i v = load(in + p);
    const size_t length = end - p;
    const unsigned within = length < kBlock ? (1u << length) - 1 : 0xffffu;
    const unsigned found = divider_bits(v) & within;
    if (found != 0) {
      const size_t d = lowest(found);
      return {p, p + d, end,
              sum_of(non_token_sums(_mm_setzero_si128(), v, window(0, d)))};
    }
  }
  const size_t d = first_divider(in, n, p, end);
  return {p, d, end, non_token_in(in, p, d)};
}

// Whether the four blocks hold field value bytes only.  Most hold neither
// a byte below the space nor DEL (the largest byte once the top bit is
// flipped); the others (tabs) are checked byte for byte.
PLAINCGI_INLINE bool field_values(__m128i v0, __m128i v1, __m128i v2,
                                  __m128i v3) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i least =
      _mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3));
  const __m128i most = _mm_max_epu8(
      _mm_max_epu8(_mm_xor_si128(v0, top), _mm_xor_si128(v1, top)),
      _mm_max_epu8(_mm_xor_si128(v2, top), _mm_xor_si128(v3, top)));
  const __m128i odd = _mm_or_si128(
      _mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(0x1f)), least),
      equal(most, static_cast<char>(0xff)));
  if (bits(odd) == 0) {
    return true;
  }
  return bits(_mm_or_si128(
             _mm_or_si128(not_field_value(v0), not_field_value(v1)),
             _mm_or_si128(not_field_value(v2), not_field_value(v3)))) == 0;
}

// The bytes of `v`, as the last of `before` precede them, shifted up by
// `k` (1-3) places: byte j of the result is the byte k places before
// byte j of `v`.
template <int k>
PLAINCGI_INLINE __m128i preceding(__m128i before, __m128i v) {
  return _mm_or_si128(_mm_slli_si128(v, k), _mm_srli_si128(before, 16 - k));
}

// Non-zero where block `v` ends inside a UTF-8 sequence: its last byte is
// 0xC0 or more, the one before 0xE0 or more, or the one before that 0xF0
// or more (a lead byte whose sequence goes past the block).
PLAINCGI_INLINE __m128i open_at_end(__m128i v) {
  // Saturating subtraction leaves a byte non-zero when it was above; 0xFF
  // is above nothing.
  const __m128i above =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                    static_cast<char>(0xef), static_cast<char>(0xdf),
                    static_cast<char>(0xbf));
  return _mm_xor_si128(equal(_mm_subs_epu8(v, above), 0), _mm_set1_epi8(-1));
}

// Non-zero in each byte of block `v` that is not well-formed UTF-8 (RFC
// 3629, no zero byte) where `before` is the block before it, without the
// check that sequences near its end are complete (the next block does
// that).  A byte must be a continuation byte (0x80-0xBF) exactly when a
// lead byte one to three places before it asks for one: 0xC0 or more one
// place before, 0xE0 or more two places before, 0xF0 or more three places
// before (where two leads ask for the same byte, one of them stands where
// the other asks for a continuation byte).  Besides, no byte is zero,
// C0, C1 or F5-FF, and after E0, ED, F0 and F4 the second byte lies in
// A0-BF, 80-9F, 90-BF and 80-8F (tables.h says why).
PLAINCGI_INLINE __m128i utf8_errors(__m128i before, __m128i v) {
  const __m128i p1 = preceding<1>(before, v);
  const __m128i p2 = preceding<2>(before, v);
  const __m128i p3 = preceding<3>(before, v);
  // Saturating subtraction leaves a byte non-zero when it was above.
  const __m128i asks = _mm_or_si128(
      _mm_or_si128(_mm_subs_epu8(p1, _mm_set1_epi8(static_cast<char>(0xbf))),
                   _mm_subs_epu8(p2, _mm_set1_epi8(static_cast<char>(0xdf)))),
      _mm_subs_epu8(p3, _mm_set1_epi8(static_cast<char>(0xef))));
  const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
  const __m128i wrong_kind = _mm_xor_si128(
      equal(asks, 0), _mm_xor_si128(continuation, _mm_set1_epi8(-1)));
  // As signed bytes, 0x80-0xBF run from -128 to -65.
  const __m128i below_a0 = _mm_cmplt_epi8(v, _mm_set1_epi8(-96));
  const __m128i below_90 = _mm_cmplt_epi8(v, _mm_set1_epi8(-112));
  const __m128i second = _mm_or_si128(
      _mm_or_si128(
          _mm_and_si128(equal(p1, static_cast<char>(0xe0)), below_a0),
          _mm_andnot_si128(below_a0, equal(p1, static_cast<char>(0xed)))),
      _mm_or_si128(
          _mm_and_si128(equal(p1, static_cast<char>(0xf0)), below_90),
          _mm_andnot_si128(below_90, equal(p1, static_cast<char>(0xf4)))));
  const __m128i never = _mm_or_si128(
      _mm_or_si128(
          equal(v, 0),
          equal(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xfe))),
                static_cast<char>(0xc0))),
      // F5-FF: what is left after taking F4 away is not zero.
      _mm_xor_si128(
          equal(_mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(0xf4))), 0),
          _mm_set1_epi8(-1)));
  return _mm_or_si128(_mm_or_si128(wrong_kind, second), never);
}

// Overwrites the n bytes at p with zeros, which the optimiser may not
// drop although nothing reads them again: they held request data.
PLAINCGI_INLINE void wipe(guchar *p, size_t n) {
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The writing loop of expand() below for text of at most a chunk, where
// its chunk loop does not get to run: the text is copied into a chunk of
// zeros on the stack (wiped afterwards), so that runs can be copied in
// whole blocks, and its changes are found with one 64-bit mask.
template <unsigned (*changed)(__m128i),
          void (*write)(guchar, guchar *, size_t &)>
size_t expand_short(const guchar *in, size_t n, guchar *out) {
  alignas(16) guchar text[kChunk + kBlock];
  for (size_t k = 0; k < sizeof text; k += kBlock) {
    store(text + k, _mm_setzero_si128());
  }
  if (n != 0) {
    memcpy(text, in, n);
  }
  uint64_t mask = chunk_bits<changed>(text);
  if (n < kChunk) {
    mask &= (uint64_t{1} << n) - 1;  // the zeros after the text
  }
  size_t o = 0;
  size_t p = 0;  // the first byte not yet written
  for (; mask != 0; mask &= mask - 1) {
    const size_t k = lowest(mask);
    if (k != p) {  // bytes that change often come in runs
      copy_run<as_is>(out + o, text + p, k - p);
      o += k - p;
    }
    write(text[k], out, o);
    p = k + 1;
  }
  if (p < n) {
    copy_run<as_is>(out + o, text + p, n - p);
    o += n - p;
  }
  wipe(text, sizeof text);
  return o;
}

// The writing loop of a transform in which each byte is written on its
// own: `changed` marks the bytes of a block that become something else,
// `changes` tells it of one byte, `write` writes one byte's table entry at
// out + o and advances o, `rest` is the scalar kernel for the last bytes.
template <unsigned (*changed)(__m128i), bool (*changes)(guchar),
          void (*write)(guchar, guchar *, size_t &),
          size_t (*rest)(const guchar *, size_t, guchar *) noexcept>
size_t expand(const guchar *in, size_t n, guchar *out) {
  if (n <= kChunk) {
    return expand_short<changed, write>(in, n, out);
  }
  size_t i = 0;
  size_t o = 0;
  // A chunk at a time while a block more follows it: runs are copied in
  // whole blocks, which read up to a block past their end.
  while (i + kChunk + kBlock <= n) {
    uint64_t mask = 0;
    for (size_t b = 0; b < kChunk; b += kBlock) {
      mask |= uint64_t{changed(load(in + i + b))} << b;
    }
    size_t p = 0;  // the first byte of the chunk not yet written
    for (; mask != 0; mask &= mask - 1) {
      const size_t k = lowest(mask);
      copy_run<as_is>(out + o, in + i + p, k - p);
      o += k - p;
      write(in[i + k], out, o);
      p = k + 1;
    }
    if (p < kChunk) {
      copy_run<as_is>(out + o, in + i + p, kChunk - p);
      o += kChunk - p;
    }
    i += kChunk;
  }
  // A block at a time: a block is stored whole, and its bytes from the
  // first change on are written over.
  while (i + kBlock <= n) {
    const __m128i v = load(in + i);
    store(out + o, v);
    const unsigned mask = changed(v);
    if (mask == 0) {
      i += kBlock;
      o += kBlock;
      continue;
    }
    const size_t k = lowest(mask);
    i += k;
    o += k;
    // Bytes that change often come in runs, so stay here while they do.
    do {
      write(in[i], out, o);
      i += 1;
    } while (i < n && changes(in[i]));
  }
  return o + rest(in + i, n - i, out + o);
}

// The decoding loop: `escape` gives the byte an escape stands for, or
// 0x100 or more when it is refused.
template <unsigned (*escape)(const guchar *)>
size_t decode(const guchar *in, size_t n, guchar *out, size_t room) {
  size_t i = 0;
  size_t o = 0;
  // A chunk at a time while a block more of input follows it (runs are
  // copied in whole blocks, and an escape may end past the chunk), and
  // while a block store anywhere in the chunk's output is within room.
  while (i + kChunk + kBlock <= n && o + kChunk + kBlock <= room) {
    uint64_t escapes = 0;
    for (size_t b = 0; b < kChunk; b += kBlock) {
      escapes |= uint64_t{percent_bits(load(in + i + b))} << b;
    }
    const size_t p = decode_escapes<escape>(in + i, escapes, out, &o);
    if (p == 0) {
      return kNotUrlCoded;
    }
    i += p;
  }
  // A block at a time: a block is stored whole, and its bytes from the
  // first escape on are written over.
  while (i + kBlock <= n && o + kBlock <= room) {
    const __m128i v = load(in + i);
    store(out + o, space_for_plus(v));
    const unsigned mask = percent_bits(v);
    if (mask == 0) {
      i += kBlock;
      o += kBlock;
      continue;
    }
    const size_t k = lowest(mask);
    i += k;
    o += k;
    if (n - i < 3) {
      break;  // the byte loop refuses the cut escape
    }
    const unsigned value = escape(in + i);
    if (value >= 0x100) {
      return kNotUrlCoded;
    }
    out[o++] = static_cast<guchar>(value);
    i += 3;
  }
  const size_t tail = decode_bytes<escape>(in + i, n - i, out + o, room - o);
  return tail == kNotUrlCoded ? kNotUrlCoded : o + tail;
}

bool utf8_valid_short(const guchar *decoded);

// url_decode_utf8 for text of at most a chunk, where the loops above do
// not get to run: the text is copied into a chunk of zeros on the stack
// (a "%" cut off by the end then has a zero for a digit, which no escape
// takes), decoded there escape by escape into a buffer of spaces, checked
// whole there, and copied out.  Both copies are wiped.  Given room for it
// (kShortDecodeRoom), the buffer of spaces is `out` itself, which the
// caller wipes.
size_t decode_utf8_short(const guchar *in, size_t n, guchar *out, size_t room) {
  // The chunk, and the block the last run's copy and the spaces after the
  // text may reach into.
  constexpr size_t kDecoded = kChunk + kBlock;
  static_assert(kDecoded == kShortDecodeRoom);
  alignas(16) guchar text[kChunk + kBlock];
  alignas(16) guchar scratch[kDecoded];
  guchar *const decoded = room >= kDecoded ? out : scratch;
  for (size_t k = 0; k < sizeof text; k += kBlock) {
    store(text + k, _mm_setzero_si128());
  }
  for (size_t k = 0; k < kChunk; k += kBlock) {
    store(decoded + k, _mm_set1_epi8(' '));
  }
  if (n != 0) {
    memcpy(text, in, n);
  }
  size_t result = kNotUrlCoded;
  size_t o = 0;
  size_t p = 0;  // the first byte not yet decoded
  // Each "+" becomes a space once, in the copy.
  uint64_t escapes = 0;
  for (size_t b = 0; b < kChunk; b += kBlock) {
    const __m128i v = load(text + b);
    escapes |= uint64_t{percent_bits(v)} << b;
    store(text + b, space_for_plus(v));
  }
  // As in decode(): runs go out in whole blocks; an escape's digits hold
  // no "%" unless the escape is refused (a "+" there, now a space, is
  // refused all the same).
  for (; escapes != 0; escapes &= escapes - 1) {
    const size_t k = lowest(escapes);
    copy_run<as_is>(decoded + o, text + p, k - p);
    o += k - p;
    // A decoded zero byte is refused by the check below.
    const unsigned value = escape_value_any(text + k);
    if (value >= 0x100) {
      goto done;
    }
    decoded[o++] = static_cast<guchar>(value);
    p = k + 3;
  }
  if (p < n) {
    copy_run<as_is>(decoded + o, text + p, n - p);
    o += n - p;
  }
  // Past the text, the copies of the runs' last blocks become spaces
  // again: no sequence may run into them.
  store(decoded + o, _mm_set1_epi8(' '));
  if (o <= room && utf8_valid_short(decoded)) {
    if (decoded != out) {
      memcpy(out, decoded, o);
    }
    result = o;
  }
done:
  wipe(text, sizeof text);
  if (decoded != out) {
    wipe(scratch, sizeof scratch);
  }
  return result;
}

// Whether the chunk at `decoded` is well-formed UTF-8 without a zero byte,
// where text shorter than the chunk is followed by spaces up to its end.
bool utf8_valid_short(const guchar *decoded) {
  const __m128i v0 = load(decoded);
  const __m128i v1 = load(decoded + kBlock);
  const __m128i v2 = load(decoded + 2 * kBlock);
  const __m128i v3 = load(decoded + 3 * kBlock);
  const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
  if (bits(any) == 0) {
    const __m128i low =
        _mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3));
    return bits(equal(low, 0)) == 0;
  }
  // A sequence left open by shorter text meets a space; one left open by
  // the chunk's last bytes is open at the end of v3.
  const __m128i errors = _mm_or_si128(
      _mm_or_si128(utf8_errors(_mm_setzero_si128(), v0), utf8_errors(v0, v1)),
      _mm_or_si128(_mm_or_si128(utf8_errors(v1, v2), utf8_errors(v2, v3)),
                   open_at_end(v3)));
  return bits(errors) == 0;
}

}  // namespace

size_t count_escapes(const guchar *in, size_t n, bool *zero) noexcept {
  __m128i escapes = _mm_setzero_si128();
  __m128i zeros = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load(in + i);
    escapes =
        add_bytes(escapes, _mm_and_si128(equal(v, '%'), _mm_set1_epi8(1)));
    zeros = _mm_or_si128(zeros, equal(v, 0));
  }
  *zero |= bits(zeros) != 0;
  return static_cast<size_t>(total(escapes)) +
         scalar::count_escapes(in + i, n - i, zero);
}

Separators count_separators(const guchar *in, size_t n) noexcept {
  const __m128i zero = _mm_setzero_si128();
  Separators count{0, 0};
  size_t i = 0;
  while (n - i >= kBlock) {
    // Per-byte counters (a match is -1, subtracted) hold at most 255
    // blocks before they are summed into 64-bit lanes.
    __m128i amps = zero;
    __m128i equals = zero;
    const size_t blocks = (n - i) / kBlock < 255 ? (n - i) / kBlock : 255;
    for (size_t b = 0; b < blocks; ++b, i += kBlock) {
      const __m128i v = load(in + i);
      amps = _mm_sub_epi8(amps, equal(v, '&'));
      equals = _mm_sub_epi8(equals, equal(v, '='));
    }
    count.amps += static_cast<size_t>(total(add_bytes(zero, amps)));
    count.equals += static_cast<size_t>(total(add_bytes(zero, equals)));
  }
  const Separators tail = scalar::count_separators(in + i, n - i);
  return {count.amps + tail.amps, count.equals + tail.equals};
}

size_t url_decode(const guchar *in, size_t n, guchar *out,
                  size_t room) noexcept {
  return decode<escape_value>(in, n, out, room);
}

size_t url_decode_any(const guchar *in, size_t n, guchar *out,
                      size_t room) noexcept {
  return decode<escape_value_any>(in, n, out, room);
}

bool utf8_valid(const guchar *s, size_t n) noexcept {
  if (n < 2 * kBlock) {
    return utf8_bytes_valid(s, n);
  }
  // Whole blocks, each checked with the three bytes before it; a chunk of
  // 7-bit bytes only for zero bytes and for a sequence the block before it
  // left open.
  __m128i errors = _mm_setzero_si128();
  __m128i before = _mm_setzero_si128();  // no sequence starts before s
  size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const __m128i v0 = load(s + i);
    const __m128i v1 = load(s + i + kBlock);
    const __m128i v2 = load(s + i + 2 * kBlock);
    const __m128i v3 = load(s + i + 3 * kBlock);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
    if (bits(any) == 0) {
      // 7-bit bytes: no zero byte among them (as unsigned bytes, the
      // least is not zero), and no sequence in `before` left open.
      const __m128i low =
          _mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3));
      errors = _mm_or_si128(errors,
                            _mm_or_si128(equal(low, 0), open_at_end(before)));
    } else {
      errors = _mm_or_si128(
          errors,
          _mm_or_si128(
              _mm_or_si128(utf8_errors(before, v0), utf8_errors(v0, v1)),
              _mm_or_si128(utf8_errors(v1, v2), utf8_errors(v2, v3))));
    }
    before = v3;
  }
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load(s + i);
    errors = _mm_or_si128(errors, utf8_errors(before, v));
    before = v;
  }
  // The last bytes: the block that ends with the text, checked with the
  // block before it (checking bytes twice changes nothing).
  if (i < n) {
    before = load(s + n - kBlock);
    errors =
        _mm_or_si128(errors, utf8_errors(load(s + n - 2 * kBlock), before));
  }
  // No sequence may be left open at the end.
  errors = _mm_or_si128(errors, open_at_end(before));
  return bits(errors) == 0;
}

size_t split_pairs(const guchar *in, size_t n, size_t *at, PairPiece *pieces,
                   size_t max) noexcept {
  size_t p = *at;  // where the piece being read starts
  size_t count = 0;
  size_t i = p;
  for (; i + kChunk <= n; i += kChunk) {
    const __m128i v0 = load(in + i);
    const __m128i v1 = load(in + i + kBlock);
    const __m128i v2 = load(in + i + 2 * kBlock);
    const __m128i v3 = load(in + i + 3 * kBlock);
    if (!field_values(v0, v1, v2, v3)) {
      return kNotFieldValue;
    }
    uint64_t ends =
        uint64_t{separator_bits(v0)} | uint64_t{separator_bits(v1)} << 16 |
        uint64_t{separator_bits(v2)} << 32 | uint64_t{separator_bits(v3)} << 48;
    for (; ends != 0; ends &= ends - 1) {
      const size_t end = i + lowest(ends);
      pieces[count++] = piece_at(in, n, p, end);
      p = end + 1;
      if (count == max) {
        *at = p;
        return count;
      }
    }
  }
  // The piece still open at i may have its "=" before i.
  const size_t divider = first_divider(in, n, p, i);
  return split_pairs_bytes(in, n, i, p, divider != i ? divider : kNoDivider, at,
                           pieces, count, max);
}

size_t url_decode_utf8(const guchar *in, size_t n, guchar *out,
                       size_t room) noexcept {
  if (n <= kChunk) {
    return decode_utf8_short(in, n, out, room);
  }
  // A decoded zero byte is refused by the UTF-8 check that follows.
  const size_t o = url_decode_any(in, n, out, room);
  return o != kNotUrlCoded && utf8_valid(out, o) ? o : kNotUrlCoded;
}

uint64_t url_encoded_length(const guchar *in, size_t n) noexcept {
  // Each byte that is escaped adds two to the length.
  __m128i added = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load(in + i);
    const __m128i one_byte = _mm_or_si128(url_kept(v), equal(v, ' '));
    added = add_bytes(added, _mm_andnot_si128(one_byte, _mm_set1_epi8(2)));
  }
  return i + total(added) + scalar::url_encoded_length(in + i, n - i);
}

size_t url_encode(const guchar *in, size_t n, guchar *out) noexcept {
  return expand<url_changed_bits, url_changes, write_entry<kUrlEncoded>,
                scalar::url_encode>(in, n, out);
}

uint64_t html_escaped_length(const guchar *in, size_t n) noexcept {
  // A chunk with no byte to change is as long as it is; in the others the
  // length of each byte is summed.  (Per chunk, not per block: text with
  // markup has some in nearly every chunk, so the branch is predictable.)
  __m128i sums = _mm_setzero_si128();
  uint64_t unchanged = 0;
  size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const __m128i v[4] = {load(in + i), load(in + i + kBlock),
                          load(in + i + 2 * kBlock), load(in + i + 3 * kBlock)};
    const __m128i changed =
        _mm_or_si128(_mm_or_si128(html_changed(v[0]), html_changed(v[1])),
                     _mm_or_si128(html_changed(v[2]), html_changed(v[3])));
    if (bits(changed) == 0) {
      unchanged += kChunk;
      continue;
    }
    for (const __m128i &block : v) {
      sums = add_bytes(sums, html_lengths(block));
    }
  }
  for (; i + kBlock <= n; i += kBlock) {
    sums = add_bytes(sums, html_lengths(load(in + i)));
  }
  return unchanged + total(sums) + scalar::html_escaped_length(in + i, n - i);
}

size_t html_escape(const guchar *in, size_t n, guchar *out) noexcept {
  return expand<html_changed_bits, html_changes, write_entry<kHtml>,
                scalar::html_escape>(in, n, out);
}

}  // namespace plaincgi::kernels::sse2

#endif  // PLAINCGI_KERNELS_SSE2
