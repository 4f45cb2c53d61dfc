// The request's cookies: HTTP_COOKIE split once by the headers step.
#include "request/cookies.h"

#include <string.h>

#include "request/reader.h"
#include "util/http_bytes.h"

namespace plaincgi {
namespace {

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
// token (RFC 9110: empty, "]a", "Set-Cookie: a") is skipped, and one pair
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

}  // namespace

void read_cookies(CgiRequest *request) noexcept {
  const gchar *header = reader::variable("HTTP_COOKIE");
  if (header == nullptr) {
    return;
  }
  const size_t length = strlen(header);
  size_t count = 0;
  if (!split_cookie_header(header, length,
                           [&count](const CookieSpan &) { ++count; }) ||
      count == 0) {
    return;
  }
  // Each cookie takes its name, its value and two terminators: no more
  // than the bytes of its pair plus the separator after it, and the last
  // pair has only the header's end after it.  So length + 1 bytes hold
  // every cookie.
  PairStore store{};
  store.reserve(length + 1, count);
  split_cookie_header(header, length, [&store](const CookieSpan &c) {
    gchar *name = store.text.copy(reinterpret_cast<const guchar *>(c.name),
                                  c.name_length);
    gchar *value = store.text.copy(reinterpret_cast<const guchar *>(c.value),
                                   c.value_length);
    store.add(name, value);
  });
  request->cookie_store = store;
}

}  // namespace plaincgi

extern "C" {

const gchar *cgi_request_get_cookie(const CgiRequest *request,
                                    const gchar *name) {
  if (request == nullptr || name == nullptr) {
    return nullptr;
  }
  return plaincgi::first_value(request->cookie_store.list(), name);
}

const GList *cgi_request_get_cookies(const CgiRequest *request) {
  return request != nullptr ? request->cookie_store.list() : nullptr;
}

}  // extern "C"
