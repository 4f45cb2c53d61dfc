// The Allow line of a set of methods, in one fixed order.
#include <string.h>

#include "plaincgi.h"
#include "response/writer.h"
#include "util/http_methods.h"

extern "C" {

gint cgi_response_print_allow(guint allowed) {
  if ((allowed & ~plaincgi::http::kAllMethods) != 0) {
    return plaincgi::kRefused;
  }
  // "Allow: " and every name with its ", ": 7 + 38 + 12 bytes at most.
  gchar line[64] = "Allow: ";
  size_t n = 7;
  for (const plaincgi::http::MethodName &m : plaincgi::http::kMethods) {
    if ((allowed & CGI_REQUEST_ALLOW(m.method)) == 0) {
      continue;
    }
    if (n != 7) {
      line[n++] = ',';
      line[n++] = ' ';
    }
    memcpy(line + n, m.name.data(), m.name.size());
    n += m.name.size();
  }
  line[n++] = '\r';
  line[n++] = '\n';
  return plaincgi::write_bytes(line, n);
}

}  // extern "C"
