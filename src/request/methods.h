// Which methods a read accepts, and whether a method's request has a body.
#ifndef PLAINCGI_REQUEST_METHODS_H
#define PLAINCGI_REQUEST_METHODS_H

#include "plaincgi.h"
#include "util/http_methods.h"

namespace plaincgi {

// The methods the reads without a set accept.
inline constexpr guint kGetOrPost = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                                    CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_POST);

// The method of REQUEST_METHOD (`name`) when it is one of `allowed`;
// CGI_REQUEST_METHOD_ANY when it is not, or names no method.
inline CgiRequestMethod allowed_method(const gchar *name, guint allowed) {
  const CgiRequestMethod method = http::method_named(name);
  if (method == CGI_REQUEST_METHOD_ANY ||
      (allowed & CGI_REQUEST_ALLOW(method)) == 0) {
    return CGI_REQUEST_METHOD_ANY;
  }
  return method;
}

// What the body step reads for a method.
enum class BodyRule {
  kNone,        // GET, HEAD: never a body
  kIfDeclared,  // DELETE, OPTIONS: a body when CONTENT_LENGTH is given
  kRequired,    // POST, PUT, PATCH: CONTENT_LENGTH must be given
};

inline BodyRule body_rule(CgiRequestMethod method) {
  switch (method) {
    case CGI_REQUEST_METHOD_POST:
    case CGI_REQUEST_METHOD_PUT:
    case CGI_REQUEST_METHOD_PATCH:
      return BodyRule::kRequired;
    case CGI_REQUEST_METHOD_DELETE:
    case CGI_REQUEST_METHOD_OPTIONS:
      return BodyRule::kIfDeclared;
    default:
      return BodyRule::kNone;
  }
}

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_METHODS_H
