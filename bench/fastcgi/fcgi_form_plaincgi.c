/* fcgi_form_plaincgi.c: the form POST of bench/fastcgi/compare.py in the
 * persistent mode: reads an urlencoded body, splits it into pairs and lists
 * each pair, both halves HTML-escaped, with the library's calls.
 * fcgi_form_libfcgi.c answers the same bytes. */
#include <plaincgi.h>

static void answer(void) {
  CgiRequest *request = NULL;
  const CgiRequestResult result = cgi_request_read(&request);
  if (result != CGI_REQUEST_OK) {
    cgi_response_print_status(cgi_request_refusal_status(result, NULL));
    cgi_response_print_crlf();
    return;
  }
  cgi_request_parse(request);
  cgi_response_print_status(NULL);
  cgi_response_print_content_type("text/html; charset=utf-8");
  cgi_response_print_crlf();
  cgi_response_print("<!DOCTYPE html>\n<title>Form</title>\n<ul>\n");
  for (const GList *l = cgi_request_get_parsed_data(request); l != NULL;
       l = l->next) {
    const CgiRequestParam *pair = l->data;
    cgi_response_print("<li>");
    cgi_response_print_html_escaped_value(pair->key);
    cgi_response_print(": ");
    cgi_response_print_html_escaped_value(pair->value);
    cgi_response_print("</li>\n");
  }
  cgi_response_print("</ul>\n");
  cgi_request_free(request);
}

int main(void) {
  CgiServer *server = cgi_server_open(NULL);
  while (server != NULL && cgi_server_accept(server) == CGI_REQUEST_OK) {
    cgi_server_buffer_output(server);
    answer();
  }
  cgi_server_close(server);
  return 0;
}
