// The HTTP answer to a request that a read refused.
#include "request/content_length.h"
#include "request/request.h"

extern "C" {

const gchar *cgi_request_refusal_status(CgiRequestResult result,
                                        const CgiRequestRestrict *restriction) {
  switch (result) {
    case CGI_REQUEST_OK:
      return nullptr;
    case CGI_REQUEST_ERROR_METHOD:
      return "405 Method Not Allowed";
    case CGI_REQUEST_ERROR_READ:
    case CGI_REQUEST_ERROR_FORM:
      return "400 Bad Request";
    case CGI_REQUEST_ERROR_CONTENT_LENGTH:
      break;
    default:
      return "500 Internal Server Error";
  }
  // The body step's checks, in its order, with the reason of each.  A
  // whole number it refused was too large, either for the restriction or,
  // within it, for this machine's memory: the same answer, so the
  // restriction does not change it.
  static_cast<void>(restriction);
  gint64 length = 0;
  switch (plaincgi::declared_content_length(&length)) {
    case plaincgi::Declared::kNone:
      return "411 Length Required";
    case plaincgi::Declared::kMalformed:
      return "400 Bad Request";
    case plaincgi::Declared::kLength:
      break;
  }
  return "413 Content Too Large";
}

}  // extern "C"
