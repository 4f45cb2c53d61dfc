// The list of methods for an Allow line, from a set of method bits
// (bit m for the method whose CgiRequestMethod value is m), in one fixed
// order (RFC 9110's, with PATCH beside PUT): GET, HEAD, POST, PUT, PATCH,
// DELETE, OPTIONS.  Bits of no method are ignored.  The refusal answer's
// until the Allow line writer of the wider method set lands; the same
// order, so the answer stays the same when it takes its place.
#ifndef PLAINCGI_RESPONSE_ALLOW_LINE_H
#define PLAINCGI_RESPONSE_ALLOW_LINE_H

#include <stddef.h>
#include <string.h>

#include <glib.h>

namespace plaincgi {

// The longest list: every method, separated by ", ".
inline constexpr size_t kMaxAllowList = 48;

// Writes the list for `allowed` and its terminator at `out`, which holds
// kMaxAllowList bytes; returns its length (0: no method).
inline size_t allow_list(guint allowed, gchar *out) {
  static constexpr struct {
    guint bit;  // the method's value in CgiRequestMethod
    const gchar *name;
  } kOrder[] = {{1, "GET"},   {3, "HEAD"},   {2, "POST"},   {4, "PUT"},
                {6, "PATCH"}, {5, "DELETE"}, {7, "OPTIONS"}};
  size_t o = 0;
  for (const auto &method : kOrder) {
    if ((allowed & (1u << method.bit)) == 0) {
      continue;
    }
    if (o > 0) {
      memcpy(out + o, ", ", 2);
      o += 2;
    }
    const size_t length = strlen(method.name);
    memcpy(out + o, method.name, length);
    o += length;
  }
  out[o] = '\0';
  return o;
}

}  // namespace plaincgi

#endif  // PLAINCGI_RESPONSE_ALLOW_LINE_H
