// URL decoding of UTF-8 text, over the kernels in util/kernels.
#include <string.h>

#include "plaincgi.h"
#include "util/kernels/kernels.h"
#include "util/result.h"
#include "util/urldecode.h"

namespace plaincgi {

size_t url_decode_utf8_to(const guchar *in, size_t n, guchar *out) noexcept {
  return kernels::active::url_decode_utf8(in, n, out, n);
}

gchar *url_decode_utf8(const guchar *in, size_t n) noexcept {
  // Valid text has three bytes for each "%", and decodes to two fewer.
  bool has_zero = false;  // refused by the decoder all the same
  const size_t escapes = kernels::active::count_escapes(in, n, &has_zero);
  if (escapes > n / 3 || has_zero) {
    return nullptr;
  }
  const size_t length = n - 2 * escapes;
  guchar *block = result_block(length);
  if (block == nullptr) {
    return nullptr;
  }
  if (kernels::active::url_decode_utf8(in, n, block,
                                       length + kernels::kSlack) != length) {
    // Not valid: whatever was written before the fault is wiped.
    cgi_util_zero_free(block, static_cast<gint64>(result_size(length)));
    return nullptr;
  }
  return result_finish(block, length);
}

}  // namespace plaincgi

extern "C" {

gchar *cgi_util_str_urldecode_utf8(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  return plaincgi::url_decode_utf8(reinterpret_cast<const guchar *>(str),
                                   strlen(str));
}

}  // extern "C"
