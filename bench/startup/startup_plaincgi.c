/* The minimal CGI program on the library: answers ?name=... with an
 * escaped greeting. */
#include <plaincgi.h>

int main(void) {
  CgiRequest *request = NULL;
  if (cgi_request_read(&request) != CGI_REQUEST_OK) {
    cgi_response_print_status("400 Bad Request");
    cgi_response_print_crlf();
    return 0;
  }
  cgi_request_parse(request);
  const gchar *name = cgi_request_get_value(request, "name");
  cgi_response_print_status(NULL);
  cgi_response_print_content_type("text/html; charset=utf-8");
  cgi_response_print_crlf();
  cgi_response_print("<p>Hello, ");
  cgi_response_print_html_escaped(name != NULL ? name : "stranger");
  cgi_response_print("!</p>\n");
  cgi_request_free(request);
  return 0;
}
