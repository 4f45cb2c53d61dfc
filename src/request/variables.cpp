// The request's meta-variables by name, and what they tell of the
// connection: through the reader, like every other variable the library
// reads, so that a persistent mode serves them from its exchange.
#include <string.h>

#include "request/reader.h"
#include "request/request.h"

extern "C" {

const gchar *cgi_request_get_variable(const CgiRequest *request,
                                      const gchar *name) {
  if (request == nullptr || name == nullptr || *name == '\0' ||
      strchr(name, '=') != nullptr) {
    return nullptr;
  }
  return plaincgi::reader::variable(name);
}

gboolean cgi_request_is_https(const CgiRequest *request) {
  if (request == nullptr) {
    return FALSE;
  }
  const gchar *https = cgi_request_get_variable(request, "HTTPS");
  if (https != nullptr && (g_ascii_strcasecmp(https, "on") == 0 ||
                           g_ascii_strcasecmp(https, "1") == 0)) {
    return TRUE;
  }
  const gchar *scheme = cgi_request_get_variable(request, "REQUEST_SCHEME");
  return scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0;
}

}  // extern "C"
