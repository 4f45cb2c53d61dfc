/* hello.c: answers ?name=... with an escaped greeting. */
#include <plaincgi.h>

int main(void) {
  CgiRequest *request = NULL;
  const CgiRequestResult result = cgi_request_read(&request);
  if (result != CGI_REQUEST_OK) {
    /* 405, 411, 413 or 400: the status that fits the failure */
    cgi_response_print_status(cgi_request_refusal_status(result, NULL));
    if (result == CGI_REQUEST_ERROR_METHOD) {
      cgi_response_print_header("Allow", "GET, POST");
    }
    cgi_response_print_crlf();
    return 0;
  }
  cgi_request_parse(request);
  const gchar *name = cgi_request_get_value(request, "name");

  cgi_response_print_status(NULL); /* "200 OK" */
  cgi_response_print_content_type("text/html; charset=utf-8");
  cgi_response_print_crlf();
  cgi_response_print("<!DOCTYPE html>\n<title>Hello</title>\n<p>Hello, ");
  cgi_response_print_html_escaped(name != NULL ? name : "stranger");
  cgi_response_print("!</p>\n");

  cgi_request_free(request); /* wipes the body and every decoded value */
  return 0;
}
