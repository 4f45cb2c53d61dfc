// URL coding of form data: percent escapes plus "+" for space, over the
// kernels in util/kernels.
#include <string.h>

#include "plaincgi.h"
#include "util/kernels/kernels.h"
#include "util/result.h"
#include "util/urldecode.h"

namespace plaincgi {

size_t url_decode_to(const guchar *in, size_t n, guchar *out) noexcept {
  return kernels::active::url_decode(in, n, out, n);
}

gchar *url_decode(const guchar *in, size_t n) noexcept {
  // Valid text has three bytes for each "%", and decodes to two fewer.
  bool has_zero = false;  // a literal zero byte, for callers that pass one
  const size_t escapes = kernels::active::count_escapes(in, n, &has_zero);
  if (escapes > n / 3) {
    return nullptr;
  }
  const size_t length = n - 2 * escapes;
  guchar *block = result_block(length);
  if (block == nullptr) {
    return nullptr;
  }
  if (kernels::active::url_decode(in, n, block, length + kernels::kSlack) !=
      length) {
    // Not valid: whatever was written before the fault is wiped.
    cgi_util_zero_free(block, static_cast<gint64>(result_size(length)));
    return nullptr;
  }
  // A zero byte ("%00" or literal) ends the result; what was decoded after
  // it is wiped.
  if (escapes != 0 || has_zero) {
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
                          plaincgi::kernels::active::url_encode>(str);
}

}  // extern "C"
