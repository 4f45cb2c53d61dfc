/* A small CGI program built against an installed plaincgi. */
#include <plaincgi.h>

int main(void) {
  CgiRequest *request = NULL;
  CgiRequestResult rc = cgi_request_read(&request);
  /* A failed read leaves no request behind, so this path returns without freeing one. */
  if (rc != CGI_REQUEST_OK) {
    cgi_response_print_status("400 Bad Request");
    cgi_response_print_crlf();
    return 1;
  }
  cgi_request_parse(request);
  cgi_response_print_status(NULL);
  cgi_response_print_content_type("text/plain");
  cgi_response_print_crlf();
  cgi_response_print("method=%d length=%" G_GINT64_FORMAT " name=",
                     (int)cgi_request_get_method(request),
                     cgi_request_get_data_length(request));
  /* The name comes from the client, so it is escaped before printing. The value belongs to the
     request, which must therefore be freed after this call. */
  cgi_response_print_html_escaped(cgi_request_get_value(request, "name"));
  cgi_response_print("\n");
  cgi_request_free(request);
  return 0;
}
