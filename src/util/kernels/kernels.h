// The kernels of the text transforms: the loops that read the input and
// write the output, apart from allocating and releasing.  Each transform
// has a scalar kernel (a byte loop over the tables in tables.h, for every
// processor) and, on x86-64 unless PLAINCGI_SIMD is off, an SSE2 kernel
// that classifies and copies 16 bytes at a time; the URL decoders have an
// SSSE3 kernel as well, chosen at run time.  All give the same bytes for
// every input; `active` below is the one place that picks a set.
//
// Output contract shared by the writing kernels: `out` has room for the
// output plus kSlack bytes.  The kernels store in whole blocks and whole
// table entries, so bytes after the output (at most kSlack of them) may
// be written with anything, input bytes included; the caller clears them.
// No kernel writes a terminator.
#ifndef PLAINCGI_UTIL_KERNELS_KERNELS_H
#define PLAINCGI_UTIL_KERNELS_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include <glib.h>

#if PLAINCGI_SIMD && defined(__SSE2__)
#define PLAINCGI_KERNELS_SSE2 1
#else
#define PLAINCGI_KERNELS_SSE2 0
#endif

namespace plaincgi::kernels {

// How far past its output a writing kernel may store.
inline constexpr size_t kSlack = 16;

// Text of up to 64 bytes that a UTF-8 decoding kernel is given at least
// this much room for may be decoded in the output itself: any byte of the
// room may then be written (the caller wipes it), not only the decoded
// length and the slack.
inline constexpr size_t kShortDecodeRoom = 80;

// The most bytes one input byte becomes in URL encoding and in HTML
// escaping.
inline constexpr size_t kUrlEncodedMost = 3;
inline constexpr size_t kHtmlEscapedMost = 6;

// What a decoding kernel answers for text it refuses, and so what every
// decoder built on one answers (the library's URL decoders and the
// pair store's text decoders).
inline constexpr size_t kNotUrlCoded = SIZE_MAX;

// The "&" and "=" bytes of a stretch of form data.
struct Separators {
  size_t amps;
  size_t equals;
};

// One piece of a header field value cut at ";" by split_pairs, as offsets
// into the value: [start, end) is the piece, end is the ";" after it (or
// the value's end), divider its first "=" (end when it has none).
// non_token is the number of bytes in [start, divider) that are no token
// byte (RFC 9110 tchar: letters, digits and !#$%&'*+-.^_`|~), the spaces
// and tabs around a name among them: so that name, trimmed of them, is a
// token exactly when it is not empty and those are all there are.
struct PairPiece {
  size_t start;
  size_t divider;
  size_t end;
  size_t non_token;
};

// What split_pairs answers for a value with a byte no field value holds.
inline constexpr size_t kNotFieldValue = SIZE_MAX;

// Every kernel set declares the same functions:
//
//   size_t count_escapes(in, n, zero)
//     the number of "%" among the n bytes; sets *zero when one of them is
//     a zero byte (and leaves it otherwise)
//   Separators count_separators(in, n)
//     the number of "&" and of "=" among the n bytes (form data's
//     separators, which bound its pairs)
//   size_t url_decode(in, n, out, room)
//     decodes n bytes into out, never writing at or past out + room, and
//     returns the number of bytes decoded (a "%00" is a zero byte like
//     any other), or kNotUrlCoded when the text is not valid URL coding.
//     Writing stays within the n bytes as well, and for valid text within
//     the decoded length plus kSlack, so room >= n or room >= that much
//     never refuses valid text.
//   size_t url_decode_utf8(in, n, out, room)
//     the same, but an escape may stand for any byte except zero, and the
//     decoded bytes must be well-formed UTF-8 without a zero byte
//     (kNotUrlCoded otherwise); given kShortDecodeRoom or more for text of
//     up to 64 bytes, it may write anywhere within room
//   bool utf8_valid(s, n)
//     whether the n bytes at s are well-formed UTF-8 without a zero byte
//   size_t split_pairs(in, n, at, pieces, max)
//     cuts the n bytes at `in` (a header field value such as a cookie
//     header) into the pieces between ";" bytes, from offset *at, which is
//     0 or where the call before stopped, on: writes the next pieces, at
//     most max (at least one), and returns how many, setting *at to where
//     the next piece starts; n once the last piece is written (a ";" at the
//     very end starts none).  kNotFieldValue as soon as a byte it reads is
//     no byte of a field value (a control byte other than tab, or DEL).
//     Every byte is checked and searched for ";" once; the bytes from each
//     piece's start to its divider are read once more, to find the "=" and
//     count non_token (the SSE2 kernel reads the block at the start).
//   uint64_t url_encoded_length(in, n)      the length url_encode writes
//   size_t url_encode(in, n, out)     writes it (output contract above)
//                                     and returns its length
//   uint64_t html_escaped_length(in, n)     the length html_escape writes
//   size_t html_escape(in, n, out)    the same for HTML escaping
#define PLAINCGI_KERNEL_SET                                              \
  size_t count_escapes(const guchar *in, size_t n, bool *zero) noexcept; \
  Separators count_separators(const guchar *in, size_t n) noexcept;      \
  size_t url_decode(const guchar *in, size_t n, guchar *out,             \
                    size_t room) noexcept;                               \
  size_t url_decode_utf8(const guchar *in, size_t n, guchar *out,        \
                         size_t room) noexcept;                          \
  bool utf8_valid(const guchar *s, size_t n) noexcept;                   \
  size_t split_pairs(const guchar *in, size_t n, size_t *at,             \
                     PairPiece *pieces, size_t max) noexcept;            \
  uint64_t url_encoded_length(const guchar *in, size_t n) noexcept;      \
  size_t url_encode(const guchar *in, size_t n, guchar *out) noexcept;   \
  uint64_t html_escaped_length(const guchar *in, size_t n) noexcept;     \
  size_t html_escape(const guchar *in, size_t n, guchar *out) noexcept;

namespace scalar {
PLAINCGI_KERNEL_SET
}  // namespace scalar

#if PLAINCGI_KERNELS_SSE2
namespace sse2 {
PLAINCGI_KERNEL_SET
// url_decode_utf8's decoding before its UTF-8 check: url_decode's
// contract, but an escape may stand for any byte (zero too).
size_t url_decode_any(const guchar *in, size_t n, guchar *out,
                      size_t room) noexcept;
}  // namespace sse2

// The SSE2 kernels with URL decoders of their own, for text with many
// escapes: those decode long text a chunk at a time with SSSE3's byte
// shuffle when the processor has it (asked once, at the first long text),
// and are the SSE2 decoders otherwise.  Same contract.
namespace ssse3 {
using sse2::count_escapes;
using sse2::count_separators;
using sse2::html_escape;
using sse2::html_escaped_length;
using sse2::split_pairs;
using sse2::url_encode;
using sse2::url_encoded_length;
using sse2::utf8_valid;
// Text shorter than this goes to the SSE2 decoders without a call more.
inline constexpr size_t kPackedDecodeLeast = 80;
size_t url_decode_long(const guchar *in, size_t n, guchar *out,
                       size_t room) noexcept;
size_t url_decode_utf8_long(const guchar *in, size_t n, guchar *out,
                            size_t room) noexcept;
inline size_t url_decode(const guchar *in, size_t n, guchar *out,
                         size_t room) noexcept {
  return n < kPackedDecodeLeast ? sse2::url_decode(in, n, out, room)
                                : url_decode_long(in, n, out, room);
}
inline size_t url_decode_utf8(const guchar *in, size_t n, guchar *out,
                              size_t room) noexcept {
  return n < kPackedDecodeLeast ? sse2::url_decode_utf8(in, n, out, room)
                                : url_decode_utf8_long(in, n, out, room);
}
}  // namespace ssse3
#endif

#undef PLAINCGI_KERNEL_SET

// The kernels the library runs.
#if PLAINCGI_KERNELS_SSE2
namespace active = ssse3;
#else
namespace active = scalar;
#endif

// Every kernel set of this build, for the tests and fuzz targets that
// compare them with each other and with a byte-by-byte reference.
struct KernelSet {
  const char *name;
  size_t (*count_escapes)(const guchar *, size_t, bool *) noexcept;
  Separators (*count_separators)(const guchar *, size_t) noexcept;
  size_t (*url_decode)(const guchar *, size_t, guchar *, size_t) noexcept;
  size_t (*url_decode_utf8)(const guchar *, size_t, guchar *, size_t) noexcept;
  bool (*utf8_valid)(const guchar *, size_t) noexcept;
  size_t (*split_pairs)(const guchar *, size_t, size_t *, PairPiece *,
                        size_t) noexcept;
  uint64_t (*url_encoded_length)(const guchar *, size_t) noexcept;
  size_t (*url_encode)(const guchar *, size_t, guchar *) noexcept;
  uint64_t (*html_escaped_length)(const guchar *, size_t) noexcept;
  size_t (*html_escape)(const guchar *, size_t, guchar *) noexcept;
};

#define PLAINCGI_KERNEL_ENTRY(set)                                          \
  KernelSet {                                                               \
#set, set::count_escapes, set::count_separators, set::url_decode,       \
        set::url_decode_utf8, set::utf8_valid, set::split_pairs,            \
        set::url_encoded_length, set::url_encode, set::html_escaped_length, \
        set::html_escape                                                    \
  }
inline constexpr KernelSet kKernelSets[] = {
    PLAINCGI_KERNEL_ENTRY(scalar),
#if PLAINCGI_KERNELS_SSE2
    PLAINCGI_KERNEL_ENTRY(sse2),
    PLAINCGI_KERNEL_ENTRY(ssse3),
#endif
};
#undef PLAINCGI_KERNEL_ENTRY

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_KERNELS_H
