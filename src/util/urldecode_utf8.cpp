// URL decoding of UTF-8 text, over the kernels in util/kernels.
#include <string.h>

#include "plaincgi.h"
#include "util/kernels/kernels.h"
#include "util/transform_result.h"
#include "util/urldecode.h"

namespace plaincgi {

size_t url_decode_utf8_to(const guchar *in, size_t n, guchar *out) noexcept {
  return kernels::active::url_decode_utf8(in, n, out, n);
}

gchar *url_decode_utf8(const guchar *in, size_t n) noexcept {
  if (n <= kShortText) {
    // Short text is decoded on the stack, which measures it, and copied
    // into its block; the stack copy is wiped.
    guchar text[kernels::kShortDecodeRoom];
    const size_t length =
        kernels::active::url_decode_utf8(in, n, text, sizeof text);
    gchar *result =
        length == kernels::kNotUrlCoded ? nullptr : result_copy(text, length);
    explicit_bzero(text, sizeof text);
    return result;
  }
  bool has_zero = false;  // refused by the decoder all the same
  size_t length = 0;
  guchar *block =
      decode_block<kernels::active::url_decode_utf8>(in, n, &length, &has_zero);
  if (block == nullptr) {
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
