// The byte loops the scalar kernels are made of, which the SIMD kernels
// also run for their last bytes.
#ifndef PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H
#define PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H

#include <stddef.h>
#include <string.h>

#include <glib.h>

#include "util/http_bytes.h"
#include "util/kernels/kernels.h"
#include "util/kernels/tables.h"

namespace plaincgi::kernels {

// Decodes n bytes of URL coding into out, never writing at or past
// out + room; `escape` gives the byte an escape stands for, or 0x100 or
// more when it is refused, and every other byte is written as it is, but
// "+" as a space when `plus_is_space` (form data).  Returns the number of
// bytes written, or kNotUrlCoded.
template <unsigned (*escape)(const guchar *), bool plus_is_space = true>
inline size_t decode_bytes(const guchar *in, size_t n, guchar *out,
                           size_t room) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (o == room) {
      return kNotUrlCoded;  // only text that is not valid gets here
    }
    if (in[i] != '%') {
      out[o++] = plus_is_space ? kPlusAsSpace.v[in[i]] : in[i];
      continue;
    }
    if (n - i < 3) {
      return kNotUrlCoded;
    }
    const unsigned value = escape(in + i);
    if (value >= 0x100) {
      return kNotUrlCoded;
    }
    out[o++] = static_cast<guchar>(value);
    i += 2;
  }
  return o;
}

// Writes the entry of `c` in `table` (kUrlEncoded or kHtml) at out + o,
// a whole entry's text, and advances o by its length.
template <const auto &table>
[[gnu::always_inline]] inline void write_entry(guchar c, guchar *out,
                                               size_t &o) {
  const auto &entry = table.with[c];
  memcpy(out + o, entry.text, sizeof entry.text);
  o += entry.length;
}

// Whether the n bytes at `s` are well-formed UTF-8 without a zero byte.
inline bool utf8_bytes_valid(const guchar *s, size_t n) {
  for (size_t i = 0; i < n;) {
    const size_t length = utf8_sequence(s + i, n - i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// The number of the n bytes at `in` that are no token byte.
inline size_t non_token_bytes(const guchar *in, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    count += !http::is(in[i], http::kToken);
  }
  return count;
}

// The piece [p, end) of `in` whose first "=" is at `divider` (none:
// kNoDivider).
inline constexpr size_t kNoDivider = SIZE_MAX;
inline PairPiece piece_bytes(const guchar *in, size_t p, size_t divider,
                             size_t end) {
  const size_t d = divider == kNoDivider ? end : divider;
  return {p, d, end, non_token_bytes(in + p, d - p)};
}

// split_pairs from offset i on, byte by byte, for a piece that started at
// p and has its first "=" at `divider` (none yet: kNoDivider), with
// `count` pieces written already.
inline size_t split_pairs_bytes(const guchar *in, size_t n, size_t i, size_t p,
                                size_t divider, size_t *at, PairPiece *pieces,
                                size_t count, size_t max) {
  for (; i < n; ++i) {
    const guchar c = in[i];
    if (!http::is(c, http::kFieldValue)) {
      return kNotFieldValue;
    }
    if (c == '=' && divider == kNoDivider) {
      divider = i;
    } else if (c == ';') {
      pieces[count++] = piece_bytes(in, p, divider, i);
      p = i + 1;
      divider = kNoDivider;
      if (count == max) {
        *at = p;
        return count;
      }
    }
  }
  if (p < n) {
    pieces[count++] = piece_bytes(in, p, divider, n);
  }
  *at = n;
  return count;
}

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H
