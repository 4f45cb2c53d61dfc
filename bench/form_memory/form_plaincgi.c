/* A CGI program that reads a form post with the library, parses it and
 * answers how many pairs it held and the first value of "k". */
#include <plaincgi.h>

int main(void) {
  CgiRequest *request = NULL;
  if (cgi_request_read(&request) != CGI_REQUEST_OK) {
    cgi_response_print_status("400 Bad Request");
    cgi_response_print_crlf();
    return 1;
  }
  cgi_request_parse(request);
  const gchar *k = cgi_request_get_value(request, "k");
  cgi_response_print_status(NULL);
  cgi_response_print_content_type("text/plain");
  cgi_response_print_crlf();
  cgi_response_print(
      "%u pairs, k=",
      g_list_length((GList *)cgi_request_get_parsed_data(request)));
  cgi_response_print_html_escaped(k != NULL ? k : "(none)");
  cgi_response_print("\n");
  cgi_request_free(request);
  return 0;
}
