// Splitting HTTP_COOKIE into its pairs, for the headers step.
#ifndef PLAINCGI_REQUEST_COOKIES_H
#define PLAINCGI_REQUEST_COOKIES_H

#include <string.h>

#include "plaincgi.h"
#include "request/request.h"
#include "util/http_bytes.h"

namespace plaincgi {

// One cookie inside the header: name and value as byte ranges of it.
struct CookieSpan {
  const gchar *name;
  size_t name_length;
  const gchar *value;
  size_t value_length;
};

// Calls visit(CookieSpan) for each cookie of `header` (`length` bytes), in
// order.  Pairs are separated by ";" and trimmed of spaces and tabs; a
// pair is split at its first "=" (the white space around it goes too), a
// pair without "=" or an empty one is skipped, a pair whose name is not a
// token (RFC 9110; empty, "]a", "Set-Cookie: a") is skipped, and one pair
// of double quotes around the value is removed.  Returns false, having visited
// nothing, for a header that cannot be split: longer than
// CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH or holding a control byte other
// than tab.
template <typename Visit>
bool split_cookie_header(const gchar *header, size_t length, Visit &&visit) {
  if (length > CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH ||
      !http::all_in(header, length, http::kFieldValue)) {
    return false;
  }
  auto blank = [](gchar c) {
    return http::is(static_cast<guchar>(c), http::kSpaceOrTab);
  };
  const gchar *const end = header + length;
  const gchar *p = header;
  while (p < end) {
    const auto *semicolon = static_cast<const gchar *>(
        memchr(p, ';', static_cast<size_t>(end - p)));
    const gchar *pair_end = semicolon != nullptr ? semicolon : end;
    const auto *eq = static_cast<const gchar *>(
        memchr(p, '=', static_cast<size_t>(pair_end - p)));
    if (eq != nullptr) {
      const gchar *name = p;
      const gchar *name_end = eq;
      while (name < name_end && blank(*name)) ++name;
      while (name_end > name && blank(name_end[-1])) --name_end;
      const gchar *value = eq + 1;
      const gchar *value_end = pair_end;
      while (value < value_end && blank(*value)) ++value;
      while (value_end > value && blank(value_end[-1])) --value_end;
      if (value_end - value >= 2 && *value == '"' && value_end[-1] == '"') {
        ++value;
        --value_end;
      }
      // Only a token names a cookie: whatever else stands there came from
      // no Set-Cookie a browser takes, and the other cookies stay.
      if (http::is_token(name, static_cast<size_t>(name_end - name))) {
        visit(CookieSpan{name, static_cast<size_t>(name_end - name), value,
                         static_cast<size_t>(value_end - value)});
      }
    }
    p = pair_end + 1;
  }
  return true;
}

// Splits HTTP_COOKIE into the request's cookie store: the names and
// values copied as they are (not decoded) into one text block of the
// header's length + 1 bytes, and one record and list cell per cookie.
// Nothing is stored for an absent header, one without cookies, or one
// that cannot be split.
void read_cookies(CgiRequest *request) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_COOKIES_H
