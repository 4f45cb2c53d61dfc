// The kernels of the JSON escape and the HTML value escape, in both sets
// (scalar, and SSE2 where kernels.h builds it), picked by the same
// `active` choice as the other transforms.  Output contract as in
// kernels.h: `out` has room for the measured length plus kSlack bytes,
// which may be written with anything; no terminator is written.
#ifndef PLAINCGI_UTIL_KERNELS_ESCAPES_H
#define PLAINCGI_UTIL_KERNELS_ESCAPES_H

#include <stddef.h>
#include <stdint.h>

#include <glib.h>

#include "util/kernels/kernels.h"

namespace plaincgi::kernels {

// What json_escaped_length answers for bytes that are not well-formed
// UTF-8 (or hold a zero byte).
inline constexpr uint64_t kNotText = UINT64_MAX;

// Every kernel set declares:
//
//   uint64_t json_escaped_length(in, n)
//     the length json_escape writes for the n bytes, or kNotText when they
//     are not well-formed UTF-8 without a zero byte (RFC 3629)
//   size_t json_escape(in, n, out)
//     writes the JSON string text of n bytes that json_escaped_length
//     accepted, and returns its length
//   uint64_t html_value_escaped_length(in, n)   the length of the next
//   size_t html_value_escape(in, n, out)        the value escape
#define PLAINCGI_ESCAPE_KERNEL_SET                                         \
  uint64_t json_escaped_length(const guchar *in, size_t n) noexcept;       \
  size_t json_escape(const guchar *in, size_t n, guchar *out) noexcept;    \
  uint64_t html_value_escaped_length(const guchar *in, size_t n) noexcept; \
  size_t html_value_escape(const guchar *in, size_t n, guchar *out) noexcept;

namespace scalar {
PLAINCGI_ESCAPE_KERNEL_SET
}  // namespace scalar

#if PLAINCGI_KERNELS_SSE2
namespace sse2 {
PLAINCGI_ESCAPE_KERNEL_SET
}  // namespace sse2
// The SSSE3 set (kernels.h) escapes as the SSE2 one does.
namespace ssse3 {
using sse2::html_value_escape;
using sse2::html_value_escaped_length;
using sse2::json_escape;
using sse2::json_escaped_length;
}  // namespace ssse3
#endif

#undef PLAINCGI_ESCAPE_KERNEL_SET

// Every set of these kernels in this build, for the differential test and
// the fuzz targets.
struct EscapeKernelSet {
  const char *name;
  uint64_t (*json_escaped_length)(const guchar *, size_t) noexcept;
  size_t (*json_escape)(const guchar *, size_t, guchar *) noexcept;
  uint64_t (*html_value_escaped_length)(const guchar *, size_t) noexcept;
  size_t (*html_value_escape)(const guchar *, size_t, guchar *) noexcept;
};

#define PLAINCGI_ESCAPE_KERNEL_ENTRY(set)                      \
  EscapeKernelSet {                                            \
#set, set::json_escaped_length, set::json_escape,          \
        set::html_value_escaped_length, set::html_value_escape \
  }
inline constexpr EscapeKernelSet kEscapeKernelSets[] = {
    PLAINCGI_ESCAPE_KERNEL_ENTRY(scalar),
#if PLAINCGI_KERNELS_SSE2
    PLAINCGI_ESCAPE_KERNEL_ENTRY(sse2),
#endif
};
#undef PLAINCGI_ESCAPE_KERNEL_ENTRY

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_ESCAPES_H
