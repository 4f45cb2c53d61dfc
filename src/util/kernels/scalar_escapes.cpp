// The scalar kernels of the JSON and value escapes: table-driven byte
// loops, the standard the SSE2 kernels are held to.
#include "util/kernels/byte_loops.h"
#include "util/kernels/escape_tables.h"
#include "util/kernels/escapes.h"

namespace plaincgi::kernels::scalar {

uint64_t json_escaped_length(const guchar *in, size_t n) noexcept {
  return utf8_bytes_valid(in, n) ? json_length_bytes(in, n) : kNotText;
}

size_t json_escape(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == kLineSeparatorLead && is_line_separator(in + i)) {
      write_line_separator(in + i, out, o);
      i += kLineSeparatorLength - 1;
    } else {
      write_entry<kJson>(in[i], out, o);
    }
  }
  return o;
}

uint64_t html_value_escaped_length(const guchar *in, size_t n) noexcept {
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    length += kHtmlValue.with[in[i]].length;
  }
  return length;
}

size_t html_value_escape(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    write_entry<kHtmlValue>(in[i], out, o);
  }
  return o;
}

}  // namespace plaincgi::kernels::scalar
