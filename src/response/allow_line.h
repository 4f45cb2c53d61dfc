// The list of methods for an Allow line, from a set of method bits
// (CGI_REQUEST_ALLOW(m) for each method m), in one fixed order: the
// order of util/http_methods.h (RFC 9110's, with PATCH beside PUT): GET,
// HEAD, POST, PUT, PATCH, DELETE, OPTIONS.  Bits of no method are
// ignored.  The one list of both cgi_response_print_allow and the refusal
// answer's Allow line.
#ifndef PLAINCGI_RESPONSE_ALLOW_LINE_H
#define PLAINCGI_RESPONSE_ALLOW_LINE_H

#include <stddef.h>
#include <string.h>

#include <glib.h>

#include "util/http_methods.h"

namespace plaincgi {

// The longest list: every method, separated by ", ".
inline constexpr size_t kMaxAllowList = 48;

// Writes the list for `allowed` and its terminator at `out`, which holds
// kMaxAllowList bytes; returns its length (0: no method).
inline size_t allow_list(guint allowed, gchar *out) {
  size_t o = 0;
  for (const http::MethodName &method : http::kMethods) {
    if ((allowed & CGI_REQUEST_ALLOW(method.method)) == 0) {
      continue;
    }
    if (o > 0) {
      memcpy(out + o, ", ", 2);
      o += 2;
    }
    memcpy(out + o, method.name.data(), method.name.size());
    o += method.name.size();
  }
  out[o] = '\0';
  return o;
}

}  // namespace plaincgi

#endif  // PLAINCGI_RESPONSE_ALLOW_LINE_H
