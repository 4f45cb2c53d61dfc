// The whole answer to a refused read, from the request side's public
// calls (the status for a result, the bounded discard of a body) and the
// writer: one write, so it arrives whole or the call is negative.
#include "plaincgi.h"
#include "response/allow_line.h"
#include "response/writer.h"

extern "C" {

gint cgi_response_print_refusal(CgiRequestResult result, guint allowed) {
  const gchar *status = cgi_request_refusal_status(result, nullptr);
  if (status == nullptr) {
    return plaincgi::kRefused;
  }
  // Nothing of the body was read for these two: drop what the server may
  // still be sending, so that it does not drop the answer.  After the
  // other results the body was read (or its end met) already.
  if (result == CGI_REQUEST_ERROR_METHOD ||
      result == CGI_REQUEST_ERROR_CONTENT_LENGTH) {
    cgi_request_discard_body(CGI_RESPONSE_REFUSAL_DISCARD_MAX);
  }
  gchar methods[plaincgi::kMaxAllowList];
  const bool allow = result == CGI_REQUEST_ERROR_METHOD &&
                     plaincgi::allow_list(allowed, methods) > 0;
  return plaincgi::write_format(
      "Status: %s\r\n%s%s%s"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n%s\n",
      status, allow ? "Allow: " : "", allow ? methods : "", allow ? "\r\n" : "",
      status);
}

}  // extern "C"
