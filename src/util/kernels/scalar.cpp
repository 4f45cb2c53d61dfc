// The scalar kernels: one table-driven byte loop per transform.  They are
// what every processor runs without the SIMD kernels, and the standard the
// SIMD kernels are held to.
#include "util/kernels/byte_loops.h"
#include "util/kernels/kernels.h"
#include "util/kernels/tables.h"

namespace plaincgi::kernels {
// write_entry stores an entry's whole text array, so these sizes also bound how far a store runs
// past the output.
static_assert(sizeof(Encoded::text) == kUrlEncodedMost);
static_assert(kMaxReplacement == kHtmlEscapedMost);
}  // namespace plaincgi::kernels

namespace plaincgi::kernels::scalar {

// The flag is merged into *zero, so the caller must initialise it.
size_t count_escapes(const guchar *in, size_t n, bool *zero) noexcept {
  size_t count = 0;
  bool any_zero = false;
  for (size_t i = 0; i < n; ++i) {
    count += in[i] == '%';
    any_zero |= in[i] == 0;
  }
  *zero |= any_zero;
  return count;
}

Separators count_separators(const guchar *in, size_t n) noexcept {
  Separators count{0, 0};
  for (size_t i = 0; i < n; ++i) {
    count.amps += in[i] == '&';
    count.equals += in[i] == '=';
  }
  return count;
}

size_t url_decode(const guchar *in, size_t n, guchar *out,
                  size_t room) noexcept {
  return decode_bytes<escape_value>(in, n, out, room);
}

size_t url_decode_utf8(const guchar *in, size_t n, guchar *out,
                       size_t room) noexcept {
  // UTF-8 is checked after decoding because escapes may spell one character: "%C3%A9" becomes the
  // two bytes C3 A9. On refusal `out` may already be written.
  const size_t o = decode_bytes<escape_value_nonzero>(in, n, out, room);
  return o != kNotUrlCoded && utf8_bytes_valid(out, o) ? o : kNotUrlCoded;
}

bool utf8_valid(const guchar *s, size_t n) noexcept {
  return utf8_bytes_valid(s, n);
}

size_t split_pairs(const guchar *in, size_t n, size_t *at, PairPiece *pieces,
                   size_t max) noexcept {
  // A call stops early only just after a ";", so *at serves as both scan position and piece start,
  // with no divider pending. With max 1, "a=1;b=2" gives {0, 1, 3, 0} and *at 4, then {4, 5, 7, 0}
  // and *at 7.
  return split_pairs_bytes(in, n, *at, *at, kNoDivider, at, pieces, 0, max);
}

uint64_t url_encoded_length(const guchar *in, size_t n) noexcept {
  // 64 bits hold three times n even where size_t has 32.
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    length += kUrlEncoded.with[in[i]].length;
  }
  return length;
}

size_t url_encode(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    // Stores three bytes but advances by the entry's length; the next entry overwrites the excess,
    // so entries must go front to back.
    write_entry<kUrlEncoded>(in[i], out, o);
  }
  return o;
}

uint64_t html_escaped_length(const guchar *in, size_t n) noexcept {
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    length += kHtml.with[in[i]].length;
  }
  return length;
}

// Returns what html_escaped_length gives for the same bytes, since both add up the same entry
// lengths.
size_t html_escape(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    write_entry<kHtml>(in[i], out, o);
  }
  return o;
}

}  // namespace plaincgi::kernels::scalar
