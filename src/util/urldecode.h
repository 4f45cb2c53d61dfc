// The URL decoder behind cgi_util_str_urldecode, for callers inside the
// library that know their text's length or decode into memory of their own.
#ifndef PLAINCGI_UTIL_URLDECODE_H
#define PLAINCGI_UTIL_URLDECODE_H

#include <stddef.h>
#include <stdint.h>

#include <glib.h>

#include "util/kernels/kernels.h"

namespace plaincgi {

// Decodes the n bytes at `in` into `out`, which has room for n bytes:
// decoding never makes text longer, and nothing at or past out + n is
// written.  No terminator is added, and a decoded "%00" is written as a
// zero byte like any other.  Returns the number of bytes written, or
// kernels::kNotUrlCoded when the text is not valid URL coding (out then holds a
// partial result, which the caller wipes with the rest of its memory).
size_t url_decode_to(const guchar *in, size_t n, guchar *out) noexcept;

// The n bytes at `in` decoded into a new string for cgi_util_zero_free_str,
// ending at a decoded "%00".  NULL when the text is not valid URL coding or
// memory runs out.
gchar *url_decode(const guchar *in, size_t n) noexcept;

// Like url_decode_to, with the same contract, for UTF-8 text: an escape
// may stand for any byte 0x01-0xFF, and the decoded bytes must be
// well-formed UTF-8 (RFC 3629) without a zero byte.  Returns the number of
// bytes written, or kernels::kNotUrlCoded for a malformed escape, a decoded
// zero byte, or bytes that are not UTF-8.
size_t url_decode_utf8_to(const guchar *in, size_t n, guchar *out) noexcept;

// Decodes the percent escapes alone of the n bytes at `in` into `out`,
// with url_decode_to's contract otherwise: "+" stays "+", an escape may
// stand for any byte but zero, and the decoded bytes may be anything else
// (the percent coding of extended header parameters, RFC 8187).  Returns
// the number of bytes written, or kernels::kNotUrlCoded for a malformed
// escape or "%00".
size_t percent_decode_to(const guchar *in, size_t n, guchar *out) noexcept;

// The n bytes at `in` decoded as by url_decode_utf8_to into a new string
// for cgi_util_zero_free_str.  NULL when url_decode_utf8_to refuses the
// text or memory runs out.
gchar *url_decode_utf8(const guchar *in, size_t n) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_UTIL_URLDECODE_H
