// Request headers as the server passed them: CGI meta-variables named
// after the header.
#include <string.h>

#include "request/reader.h"
#include "request/request.h"
#include "util/http_bytes.h"

extern "C" {

const gchar *cgi_request_get_header(const CgiRequest *request,
                                    const gchar *name) {
  if (request == nullptr || name == nullptr) {
    return nullptr;
  }
  const size_t length = strlen(name);
  if (!plaincgi::http::is_token(name, length)) {
    return nullptr;
  }
  // The two headers that describe the body keep their own variables
  // (RFC 3875); a server passes every other header as HTTP_<NAME>.
  if (plaincgi::http::equals_ignoring_case(name, length, "content-type")) {
    return plaincgi::reader::variable("CONTENT_TYPE");
  }
  if (plaincgi::http::equals_ignoring_case(name, length, "content-length")) {
    return plaincgi::reader::variable("CONTENT_LENGTH");
  }
  constexpr char kPrefix[] = "HTTP_";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  // A name is at most as long as the environment block that would hold
  // it, so the sum cannot wrap.
  auto *variable = static_cast<gchar *>(g_malloc(kPrefixLength + length + 1));
  memcpy(variable, kPrefix, kPrefixLength);
  for (size_t i = 0; i < length; ++i) {
    variable[kPrefixLength + i] =
        name[i] == '-' ? '_' : g_ascii_toupper(name[i]);
  }
  variable[kPrefixLength + length] = '\0';
  const gchar *value = plaincgi::reader::variable(variable);
  g_free(variable);
  return value;
}

}  // extern "C"
