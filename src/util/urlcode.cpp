// URL coding of form data: percent escapes plus "+" for space, over the
// kernels in util/kernels.
#include <string.h>

#include "plaincgi.h"
#include "util/kernels/byte_loops.h"
#include "util/kernels/kernels.h"
#include "util/kernels/tables.h"
#include "util/transform_result.h"
#include "util/urldecode.h"

namespace plaincgi {

size_t url_decode_to(const guchar *in, size_t n, guchar *out) noexcept {
  return kernels::active::url_decode(in, n, out, n);
}

size_t percent_decode_to(const guchar *in, size_t n, guchar *out) noexcept {
  return kernels::decode_bytes<kernels::escape_value_nonzero, false>(in, n, out,
                                                                     n);
}

gchar *url_decode(const guchar *in, size_t n) noexcept {
  bool has_zero = false;  // a literal zero byte, for callers that pass one
  size_t length = 0;
  guchar *block =
      decode_block<kernels::active::url_decode>(in, n, &length, &has_zero);
  if (block == nullptr) {
    return nullptr;
  }
  // A zero byte ("%00" or literal) ends the result; what was decoded after
  // it is wiped.
  if (length != n || has_zero) {
    if (auto *zero = static_cast<guchar *>(memchr(block, 0, length))) {
      memset(zero, 0, length - static_cast<size_t>(zero - block));
    }
  }
  return result_finish(block, length);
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
  return plaincgi::expand<plaincgi::kernels::active::url_encoded_length,
                          plaincgi::kernels::active::url_encode,
                          plaincgi::kernels::kUrlEncodedMost>(str);
}

}  // extern "C"
