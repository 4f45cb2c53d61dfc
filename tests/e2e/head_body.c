/* A CGI program that prints a body after its header block whatever the
 * method, HEAD included: what the end-to-end tests show each server doing
 * with the body of a HEAD answer that a program sends anyway. */
#include <plaincgi.h>

int main(void) {
  CgiRequest *request = NULL;
  const guint any = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                    CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD);
  if (cgi_request_read_headers_allowing(&request, any) != CGI_REQUEST_OK) {
    cgi_response_print_status("405 Method Not Allowed");
    cgi_response_print_allow(any);
    cgi_response_print_crlf();
    return 0;
  }
  cgi_response_print_status(NULL);
  cgi_response_print_content_type("text/plain; charset=utf-8");
  cgi_response_print_crlf();
  cgi_response_print("a body after the header block of a %s\n",
                     cgi_request_get_method(request) == CGI_REQUEST_METHOD_HEAD
                         ? "HEAD"
                         : "GET");
  cgi_request_free(request);
  return 0;
}
