// The Allow line of a set of methods, in one fixed order.
#include <string.h>

#include "plaincgi.h"
#include "response/allow_line.h"
#include "response/writer.h"
#include "util/http_methods.h"

extern "C" {

gint cgi_response_print_allow(guint allowed) {
  if ((allowed & ~plaincgi::http::kAllMethods) != 0) {
    return plaincgi::kRefused;
  }
  // "Allow: ", the list and CR LF: no allocation that could fail.
  gchar line[7 + plaincgi::kMaxAllowList + 2];
  memcpy(line, "Allow: ", 7);
  size_t n = 7 + plaincgi::allow_list(allowed, line + 7);
  line[n++] = '\r';
  line[n++] = '\n';
  return plaincgi::write_bytes(line, n);
}

}  // extern "C"
