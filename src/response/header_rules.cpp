// The checks of header lines that carry caller's text.
#include "response/header_rules.h"

#include <string.h>

#include "util/http_bytes.h"

namespace plaincgi {

namespace {

using http::all_in;
using http::equals_ignoring_case;
using http::is;
using http::is_token;

// Names whose lines have a call of their own, with checks of their own;
// and the hop-by-hop and framing headers, which are the server's: it
// frames the response, and a program's own would misframe it.
constexpr const char *kRefusedNames[] = {
    "status",     "content-type", "content-length",
    "location",   "set-cookie",   "transfer-encoding",
    "connection", "keep-alive",   "upgrade",
    "te",         "trailer",
};

bool starts_with_ignoring_case(const gchar *text, const char *lower) {
  return g_ascii_strncasecmp(text, lower, strlen(lower)) == 0;
}

// Collects bytes when there is room and counts them either way.
struct Appender {
  gchar *line;
  size_t capacity;
  size_t length = 0;

  void add(const gchar *bytes, size_t n) {
    if (line != nullptr && length + n < capacity) {
      memcpy(line + length, bytes, n);
    }
    length += n;
  }
  void add(const gchar *text) { add(text, strlen(text)); }
  void add_number(gint64 value) {
    gchar digits[24];
    const int n = g_snprintf(digits, sizeof digits, "%" G_GINT64_FORMAT, value);
    add(digits, static_cast<size_t>(n));
  }
  size_t finish() {
    if (line != nullptr && length < capacity) {
      line[length] = '\0';
    }
    return length;
  }
};

// A host name as a browser takes it for a cookie's Domain: labels of
// letters, digits and "-", 1-63 bytes each, neither starting nor ending
// with "-", separated by single dots.  One leading dot is allowed (and
// kept: browsers ignore it).
bool is_cookie_domain(const gchar *domain, size_t length) {
  if (!all_in(domain, length, http::kHostName)) {
    return false;
  }
  const gchar *p = domain;
  const gchar *const end = domain + length;
  if (p < end && *p == '.') ++p;
  for (;;) {
    const auto *dot = static_cast<const gchar *>(
        memchr(p, '.', static_cast<size_t>(end - p)));
    const gchar *label_end = dot != nullptr ? dot : end;
    const auto label = static_cast<size_t>(label_end - p);
    if (label == 0 || label > kMaxHostLabel || *p == '-' ||
        label_end[-1] == '-') {
      return false;
    }
    if (dot == nullptr) {
      return true;
    }
    p = dot + 1;
  }
}

constexpr CgiResponseCookie kDefaultCookie = {
    -1, nullptr, nullptr, nullptr, TRUE, TRUE,
};

}  // namespace

bool is_free_header_name(const gchar *name) {
  if (name == nullptr) {
    return false;
  }
  const size_t length = strlen(name);
  if (!is_token(name, length)) {
    return false;
  }
  for (const char *refused : kRefusedNames) {
    if (equals_ignoring_case(name, length, refused)) {
      return false;
    }
  }
  return true;
}

bool is_header_value(const gchar *value) {
  if (value == nullptr) {
    return false;
  }
  const size_t length = strlen(value);
  if (length == 0) {
    return true;
  }
  const auto first = static_cast<guchar>(value[0]);
  const auto last = static_cast<guchar>(value[length - 1]);
  return !is(first, http::kSpaceOrTab) && !is(last, http::kSpaceOrTab) &&
         all_in(value, length, http::kFieldValue);
}

bool is_location(const gchar *url) {
  if (url == nullptr || !all_in(url, strlen(url), http::kUri)) {
    return false;
  }
  if (url[0] == '/') {
    // "//host" would name another host.
    return url[1] != '/';
  }
  const gchar *rest = nullptr;
  if (starts_with_ignoring_case(url, "http://")) {
    rest = url + 7;
  } else if (starts_with_ignoring_case(url, "https://")) {
    rest = url + 8;
  } else {
    return false;
  }
  // A host must follow (browsers skip any further slashes to find one):
  // the authority runs to the first "/", "?" or "#", its host follows any
  // user information (up to the last "@") and ends at the port's ":", or
  // is an IP literal in brackets.
  const size_t authority = strcspn(rest, "/?#");
  const gchar *host = rest;
  for (size_t i = 0; i < authority; ++i) {
    if (rest[i] == '@') host = rest + i + 1;
  }
  const gchar *authority_end = rest + authority;
  if (host < authority_end && *host == '[') {
    const auto *close = static_cast<const gchar *>(
        memchr(host, ']', static_cast<size_t>(authority_end - host)));
    return close != nullptr && close > host + 1;
  }
  return host < authority_end && *host != ':';
}

size_t format_set_cookie(const gchar *name, const gchar *value,
                         const CgiResponseCookie *attributes, gchar *line,
                         size_t capacity) {
  if (name == nullptr || value == nullptr) {
    return 0;
  }
  const CgiResponseCookie &a =
      attributes != nullptr ? *attributes : kDefaultCookie;
  const size_t name_length = strlen(name);
  const size_t value_length = strlen(value);
  if (!is_token(name, name_length) ||
      !all_in(value, value_length, http::kCookieOctet) ||
      name_length + value_length > kMaxCookieNameAndValue) {
    return 0;
  }
  const gchar *path = a.path != nullptr ? a.path : "/";
  const size_t path_length = strlen(path);
  if (path[0] != '/' || path_length > kMaxCookieAttributeValue ||
      !all_in(path, path_length, http::kAttributeValue)) {
    return 0;
  }
  if (a.domain != nullptr) {
    const size_t domain_length = strlen(a.domain);
    if (domain_length == 0 || domain_length > kMaxCookieAttributeValue ||
        !is_cookie_domain(a.domain, domain_length)) {
      return 0;
    }
  }
  const gchar *same_site = a.same_site != nullptr ? a.same_site : "Lax";
  if (strcmp(same_site, "Strict") != 0 && strcmp(same_site, "Lax") != 0 &&
      strcmp(same_site, "None") != 0) {
    return 0;
  }
  // Browsers drop a cross-site cookie that is not Secure, and the cookies
  // whose names promise Secure (and, for __Host-, one host and Path=/)
  // without the attributes that keep the promise.
  // Browsers match the prefixes in any case.
  const bool host_prefix = starts_with_ignoring_case(name, "__host-");
  if (!a.secure &&
      (strcmp(same_site, "None") == 0 ||
       starts_with_ignoring_case(name, "__secure-") || host_prefix)) {
    return 0;
  }
  if (host_prefix && (a.domain != nullptr || strcmp(path, "/") != 0)) {
    return 0;
  }

  Appender out{line, capacity};
  out.add("Set-Cookie: ");
  out.add(name, name_length);
  out.add("=");
  out.add(value, value_length);
  out.add("; Path=");
  out.add(path);
  if (a.domain != nullptr) {
    out.add("; Domain=");
    out.add(a.domain);
  }
  if (a.max_age >= 0) {
    out.add("; Max-Age=");
    out.add_number(a.max_age);
  }
  if (a.secure) {
    out.add("; Secure");
  }
  if (a.http_only) {
    out.add("; HttpOnly");
  }
  out.add("; SameSite=");
  out.add(same_site);
  out.add("\r\n");
  return out.finish();
}

}  // namespace plaincgi
