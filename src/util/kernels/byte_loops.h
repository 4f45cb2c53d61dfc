// The byte loops the scalar kernels are made of, which the SIMD kernels
// also run for their last bytes.
#ifndef PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H
#define PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H

#include <stddef.h>
#include <string.h>

#include <glib.h>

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

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_BYTE_LOOPS_H
