// URL coding of form data: percent escapes plus "+" for space.
//
// Both directions copy runs of bytes that need no change in blocks: with
// SSE2 (always there on x86-64) 16 bytes are classified and stored at a
// time; elsewhere, and for the last few bytes, one byte at a time through a
// table.  Either way the output is the same byte for byte.
#include <string.h>

#include <string_view>

#include "plaincgi.h"
#include "util/scratch.h"
#include "util/urldecode.h"

namespace {

// Value of each byte as a hexadecimal digit: 0-9 for "0"-"9", 10-15 for
// "A"-"F" and "a"-"f", -1 for every other byte.
constexpr auto kHexValue = [] {
  struct Table {
    signed char v[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = -1;
  }
  for (int c = '0'; c <= '9'; ++c) {
    t.v[c] = static_cast<signed char>(c - '0');
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    t.v[c] = static_cast<signed char>(c - 'A' + 10);
    t.v[c + ('a' - 'A')] = static_cast<signed char>(c - 'A' + 10);
  }
  return t;
}();

constexpr char kLowerHex[] = "0123456789abcdef";

// What the encoder writes for each byte: the byte itself for "0"-"9",
// "A"-"Z", "a"-"z" and the seven marks ! ( ) * - . _, "+" for the space,
// and "%" with two lowercase hexadecimal digits for every other byte.
struct Encoded {
  guchar length;
  guchar text[3];
};
constexpr auto kUrlEncoded = [] {
  struct Table {
    Encoded with[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {3,
                 {'%', static_cast<guchar>(kLowerHex[c >> 4]),
                  static_cast<guchar>(kLowerHex[c & 0x0f])}};
  }
  auto keep = [&t](int c) { t.with[c] = {1, {static_cast<guchar>(c), 0, 0}}; };
  for (int c = '0'; c <= '9'; ++c) {
    keep(c);
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    keep(c);
    keep(c + ('a' - 'A'));
  }
  for (unsigned char c : std::string_view("!()*-._")) {
    keep(c);
  }
  t.with[static_cast<guchar>(' ')] = {1, {'+', 0, 0}};
  return t;
}();

// Decodes the "+" or "%" escape at `at` (followed by at least two bytes
// of input) into out + o.  Returns the input bytes used, or 0 when an
// escape is not two hexadecimal digits of a 7-bit value.  "+" and "%"
// take the same path, without a branch that could go either way: for a
// "+" the digits are replaced by zeros and the space is selected by mask.
inline size_t decode_special(const guchar *at, guchar *out, size_t &o,
                             bool &wrote_zero) {
  const unsigned escape = at[0] == '%';
  const unsigned take = 0u - escape;  // all ones for "%", else zero
  const int hi = kHexValue.v[static_cast<guchar>('0' + ((at[1] - '0') & take))];
  const int lo = kHexValue.v[static_cast<guchar>('0' + ((at[2] - '0') & take))];
  if ((hi | lo) < 0 || hi >= 8) {
    return 0;
  }
  const unsigned decoded = static_cast<unsigned>(hi * 16 + lo);
  const auto value = static_cast<guchar>(' ' + ((decoded - ' ') & take));
  wrote_zero |= value == 0;
  out[o++] = value;
  return 1 + 2 * escape;
}

// Encodes the byte at `at` into out + o.  Always three bytes are stored
// (within the 3n bytes, since every byte before this one took at most
// three), `length` of them kept.
inline bool encode_one(const guchar *at, guchar *out, size_t &o) {
  const Encoded &e = kUrlEncoded.with[*at];
  memcpy(out + o, e.text, sizeof e.text);
  o += e.length;
  return true;
}

#if PLAINCGI_SSE2
using plaincgi::copy_plain_blocks;
using plaincgi::transform_blocks;

// Bit i set when byte i of `v` is a "%", and bit 16 + i as well, as it
// stands for three bytes.  A "+" is no change in the block loop: the
// blocks stored have it turned into a space already (space_for_plus).
inline unsigned escapes_in(__m128i v) {
  const auto escapes = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))));
  return escapes << 16 | escapes;
}

// `v` with every "+" replaced by a space.
inline __m128i space_for_plus(__m128i v) {
  const __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
  return _mm_or_si128(_mm_andnot_si128(plus, v),
                      _mm_and_si128(plus, _mm_set1_epi8(' ')));
}

// Bit i set when byte i of `v` decodes to something else ("%" or "+").
inline unsigned decode_specials(__m128i v) {
  const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('%')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// Bit i set when byte i of `v` is not left as it is by the encoder.  The
// comparisons are signed, so bytes 0x80-0xFF fall outside every range.
inline unsigned encode_specials(__m128i v) {
  auto in_range = [](__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(lo - 1)),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(hi + 1)));
  };
  const __m128i letter = _mm_or_si128(v, _mm_set1_epi8(0x20));
  __m128i keep = in_range(letter, 'a', 'z');
  keep = _mm_or_si128(keep, in_range(v, '0', '9'));
  keep = _mm_or_si128(keep, in_range(v, '(', '*'));
  keep = _mm_or_si128(keep, in_range(v, '-', '.'));
  keep = _mm_or_si128(keep, _mm_cmpeq_epi8(v, _mm_set1_epi8('!')));
  keep = _mm_or_si128(keep, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  return static_cast<unsigned>(~_mm_movemask_epi8(keep)) & 0xffffu;
}

#endif

// How URL encoding fills the shared transform frame.
struct UrlEncodeCode {
  static constexpr size_t kFactor = 3;
  static bool changes(guchar c) {
    return kUrlEncoded.with[c].length != 1 || c == ' ';
  }
  static bool change(const guchar *at, guchar *out, size_t &o) {
    return encode_one(at, out, o);
  }
#if PLAINCGI_SSE2
  static unsigned specials(__m128i v) { return encode_specials(v); }
#endif
};

}  // namespace

namespace plaincgi {

size_t url_decode_to(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  size_t i = 0;
  bool wrote_zero = false;
  bool valid = true;
#if PLAINCGI_SSE2
  auto change = [&wrote_zero](const guchar *at, guchar *to, size_t &p) {
    return decode_special(at, to, p, wrote_zero) != 0;
  };
  valid =
      transform_blocks<escapes_in, 4, space_for_plus>(in, n, i, out, o,
                                                      change) &&
      transform_blocks<escapes_in, 1, space_for_plus>(in, n, i, out, o, change);
#endif
  while (valid && i < n) {
#if PLAINCGI_SSE2
    copy_plain_blocks<decode_specials>(in, n, i, out, o);
    if (i >= n) {
      break;
    }
#endif
    // Escapes and "+" often come in runs, so stay here while they do.
    do {
      const guchar c = in[i];
      size_t used = 1;
      if (c == '%') {
        // Too close to the end for two digits, or not valid.
        used = i + 2 < n ? decode_special(in + i, out, o, wrote_zero) : 0;
        valid = used != 0;
      } else {
        out[o++] = c == '+' ? ' ' : c;
      }
      i += used;
    } while (valid && i < n && (in[i] == '%' || in[i] == '+'));
  }
  return valid ? o : kNotUrlCoded;
}

gchar *url_decode(const guchar *in, size_t n) noexcept {
  Scratch scratch(n + 1);
  guchar *out = scratch.data();
  const size_t o = url_decode_to(in, n, out);
  if (o == kNotUrlCoded) {
    scratch.set_written(n);
    return nullptr;
  }
  scratch.set_written(o);
  // A decoded "%00" ends the result string there.
  return exact_copy(out, strnlen(reinterpret_cast<const char *>(out), o));
}

}  // namespace plaincgi

extern "C" {

gchar *cgi_util_str_urldecode(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  return plaincgi::url_decode(reinterpret_cast<const guchar *>(str),
                              strlen(str));
}

gchar *cgi_util_str_urlencode(const gchar *str) {
  return plaincgi::expand_bytes<UrlEncodeCode>(str);
}

}  // extern "C"
