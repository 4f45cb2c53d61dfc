// HTML escaping of arbitrary text, over the kernels in util/kernels.
#include "plaincgi.h"
#include "util/kernels/kernels.h"
#include "util/transform_result.h"

extern "C" {

gchar *cgi_util_str_htmlescape(const gchar *str) {
  return plaincgi::expand<plaincgi::kernels::active::html_escaped_length,
                          plaincgi::kernels::active::html_escape,
                          plaincgi::kernels::kHtmlEscapedMost>(str);
}

}  // extern "C"
