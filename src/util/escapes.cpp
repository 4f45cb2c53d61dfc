// The JSON string escape and the HTML value escape, over the kernels in
// util/kernels/escapes.h.
#include <string.h>

#include "plaincgi.h"
#include "util/kernels/escapes.h"
#include "util/transform_result.h"

extern "C" {

// Unlike the HTML escape below, measuring can refuse the text, so the steps are spelled out:
// measure, allocate, write, finish.
gchar *cgi_util_str_json_escape(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  // This pass also validates the UTF-8, which json_escape relies on. For "a<" it gives 1 + 6 = 7.
  const uint64_t length = plaincgi::kernels::active::json_escaped_length(in, n);
  // Must precede the allocation: kNotText is UINT64_MAX, not a size.
  if (length == plaincgi::kernels::kNotText) {
    return nullptr;
  }
  guchar *block = plaincgi::result_block(length);
  if (block == nullptr) {
    return nullptr;
  }
  plaincgi::kernels::active::json_escape(in, n, block);
  return plaincgi::result_finish(block, static_cast<size_t>(length));
}

gchar *cgi_util_str_html_escape_value(const gchar *str) {
  return plaincgi::expand<plaincgi::kernels::active::html_value_escaped_length,
                          plaincgi::kernels::active::html_value_escape,
                          plaincgi::kernels::kHtmlEscapedMost>(str);
}

}  // extern "C"
