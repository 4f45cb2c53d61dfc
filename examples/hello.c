/* hello.c: answers ?name=... with an escaped greeting.  The same program
 * runs as CGI and as FastCGI (started with a listening socket as fd 0). */
#include <plaincgi.h>

static void answer(void) {
  CgiRequest *request = NULL;
  const CgiRequestResult result = cgi_request_read(&request);
  if (result != CGI_REQUEST_OK) {
    /* 405, 411, 413 or 400: the status that fits the failure */
    cgi_response_print_status(cgi_request_refusal_status(result, NULL));
    if (result == CGI_REQUEST_ERROR_METHOD) {
      cgi_response_print_header("Allow", "GET, POST");
    }
    cgi_response_print_crlf();
    return;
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
}

int main(void) {
  /* Under CGI the loop runs once, for the request of the environment. */
  CgiServer *server = cgi_server_open(NULL);
  while (server != NULL && cgi_server_accept(server) == CGI_REQUEST_OK) {
    /* FastCGI: the answer goes out in one send, at the next accept */
    cgi_server_buffer_output(server);
    answer();
  }
  cgi_server_close(server);
  return 0;
}
