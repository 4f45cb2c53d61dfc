// The HTTP methods the library names: REQUEST_METHOD as the request side
// classifies it, and the Allow line the response side writes.
// Knows nothing of requests or output.
#ifndef PLAINCGI_UTIL_HTTP_METHODS_H
#define PLAINCGI_UTIL_HTTP_METHODS_H

#include <string_view>

#include "plaincgi.h"

namespace plaincgi::http {

struct MethodName {
  std::string_view name;  // as the request line has it: case matters
  CgiRequestMethod method;
};

// Every method of CgiRequestMethod, in the order of an Allow line: RFC
// 9110's order of its methods, with PATCH (RFC 5789) beside PUT.
inline constexpr MethodName kMethods[] = {
    {"GET", CGI_REQUEST_METHOD_GET},
    {"HEAD", CGI_REQUEST_METHOD_HEAD},
    {"POST", CGI_REQUEST_METHOD_POST},
    {"PUT", CGI_REQUEST_METHOD_PUT},
    {"PATCH", CGI_REQUEST_METHOD_PATCH},
    {"DELETE", CGI_REQUEST_METHOD_DELETE},
    {"OPTIONS", CGI_REQUEST_METHOD_OPTIONS},
};

// The set of every method above.
inline constexpr guint kAllMethods = [] {
  guint all = 0;
  for (const MethodName &m : kMethods) {
    all |= CGI_REQUEST_ALLOW(m.method);
  }
  return all;
}();

// The method named exactly `name`; CGI_REQUEST_METHOD_ANY for NULL and for
// a name of none of them.
inline CgiRequestMethod method_named(const gchar *name) {
  if (name == nullptr) {
    return CGI_REQUEST_METHOD_ANY;
  }
  const std::string_view n(name);
  for (const MethodName &m : kMethods) {
    if (n == m.name) {
      return m.method;
    }
  }
  return CGI_REQUEST_METHOD_ANY;
}

}  // namespace plaincgi::http

#endif  // PLAINCGI_UTIL_HTTP_METHODS_H
