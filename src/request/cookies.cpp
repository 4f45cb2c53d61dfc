// The request's cookies: HTTP_COOKIE split once by the headers step.
#include "request/cookies.h"

namespace plaincgi {

void read_cookies(CgiRequest *request) noexcept {
  const gchar *header = g_getenv("HTTP_COOKIE");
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
