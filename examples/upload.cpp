// upload: a CGI program that serves a file upload form (GET) and answers
// what the browser posts (multipart/form-data) with a page listing each
// file's field name, filename, content type, size and SHA-256, and the
// text fields.  The form example's page shows the same upload form,
// posting here.
//
// Refusals are answered as the form example answers them
// (cgi_response_print_refusal, which drops a refused body); a body
// that is not multipart/form-data, or not well formed, is refused by the
// parse: 400 Bad Request; a post without the visitor's token (page.h)
// is refused with 403 Forbidden.
#include <glib.h>

#include <plaincgi.hpp>

#include "page.h"

namespace {

void serve_upload_page(const plaincgi::Request &request) {
  const plaincgi::ZeroString token = example::visitor_token(request);
  if (!token) {
    example::refuse_no_token();
    return;
  }
  example::page_start("200 OK", "Upload a file");
  example::print_upload_form("", token);
  example::page_end();
}

// One cell of escaped text.  Views from the request end at a zero byte, so
// data() is a C string.
void print_cell(const char *cls, std::string_view text) {
  plaincgi::print("<td class=\"");
  plaincgi::print(cls);
  plaincgi::print("\">");
  plaincgi::print_html_escaped(text.data());
  plaincgi::print("</td>");
}

void list_upload(const plaincgi::Request &request) {
  example::page_start("200 OK", "What the upload sent");
  plaincgi::print(
      "<table id=\"files\">\n<tr><th>field</th><th>filename</th>"
      "<th>type</th><th>size</th><th>SHA-256</th></tr>\n");
  for (const plaincgi::File &file : request.files()) {
    plaincgi::print("<tr>");
    print_cell("name", file.name);
    // The filename is the client's text, shown escaped and never used as
    // a path.
    print_cell("filename", file.filename);
    print_cell("type", file.content_type);
    cgi_response_print("<td class=\"size\">%" G_GSIZE_FORMAT "</td>",
                       file.data.size());
    GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar *>(file.data.data()),
                      static_cast<gssize>(file.data.size()));
    plaincgi::print("<td class=\"sha256\">");
    plaincgi::print(g_checksum_get_string(sum));
    plaincgi::print("</td></tr>\n");
    g_checksum_free(sum);
  }
  plaincgi::print("</table>\n<ol id=\"pairs\">\n");
  for (const auto &[key, value] : request.params()) {
    if (key == std::string_view(example::kTokenField)) {
      continue;  // the visitor's secret, not the upload's
    }
    plaincgi::print("<li>");
    example::print_part("key", key);
    plaincgi::print(" = ");
    example::print_part("value", value, "(holds a zero byte)");
    plaincgi::print("</li>\n");
  }
  plaincgi::print("</ol>\n<p><a href=\"\">Back to the form</a></p>\n");
  example::page_end();
}

// One request, answered as under CGI.
void answer() {
  auto [result, request] = plaincgi::Request::read_headers();
  if (result != CGI_REQUEST_OK) {
    example::refuse(result);
    return;
  }
  if (request.method() == CGI_REQUEST_METHOD_GET) {
    serve_upload_page(request);
    return;
  }
  if (!example::read_post_body(request)) {
    return;
  }
  result = request.parse_multipart();
  if (result != CGI_REQUEST_OK) {
    example::refuse(result);
    return;
  }
  if (example::forged(request)) {
    example::refuse_forged();
    return;
  }
  list_upload(request);
}

}  // namespace

// The same binary serves as CGI (one request) and as FastCGI (started
// with a listening socket as descriptor 0); each request ends with its
// Exchange.
int main() {
  plaincgi::Server server;
  for (plaincgi::Exchange exchange : server) {
    answer();
  }
  return 0;
}
