/* download: a CGI program that sends one file as a download, bytes as
 * they are (zero bytes included), with its length and its modification
 * time:
 *
 *   Status: 200 OK
 *   Content-Type: application/octet-stream
 *   Content-Disposition: attachment; filename="<its base name>"
 *   Content-Length: <its size, 64 bits>
 *   Last-Modified: <its mtime as an HTTP date>
 *
 * The file is the one the server names in DOWNLOAD_FILE (never a path
 * from the request); without it, the program sends itself.  A request
 * whose If-Modified-Since is the file's Last-Modified gets 304 Not
 * Modified; a file that cannot be read 404 Not Found; a method other than
 * GET, the whole refusal answer of cgi_response_print_refusal (405 with
 * Allow: GET, the refused body dropped). */
#include <sys/stat.h>

#include <glib.h>
#include <plaincgi.h>

static void answer_text(guint code, const char *text) {
  cgi_response_print_status_code(code);
  cgi_response_print_content_type("text/plain; charset=utf-8");
  cgi_response_print_crlf();
  cgi_response_print("%s\n", text);
}

int main(void) {
  CgiRequest *request = NULL;
  CgiRequestResult result = cgi_request_read_headers(&request);
  if (result == CGI_REQUEST_OK &&
      cgi_request_get_method(request) != CGI_REQUEST_METHOD_GET) {
    result = CGI_REQUEST_ERROR_METHOD;
  }
  if (result != CGI_REQUEST_OK) {
    cgi_response_print_refusal(result, 1u << CGI_REQUEST_METHOD_GET);
    cgi_request_free(request);
    return 0;
  }

  const gchar *path = g_getenv("DOWNLOAD_FILE");
  if (path == NULL || *path == '\0') {
    path = "/proc/self/exe";
  }
  GError *error = NULL;
  GMappedFile *file = g_mapped_file_new(path, FALSE, &error);
  struct stat info;
  gchar modified[CGI_UTIL_HTTP_DATE_SIZE];
  if (file == NULL || stat(path, &info) != 0 ||
      !cgi_util_http_date(info.st_mtime, modified)) {
    answer_text(404, "There is no file to download.");
    g_clear_error(&error);
    if (file != NULL) {
      g_mapped_file_unref(file);
    }
    cgi_request_free(request);
    return 0;
  }

  const gchar *since = cgi_request_get_header(request, "If-Modified-Since");
  if (since != NULL && g_strcmp0(since, modified) == 0) {
    cgi_response_print_status_code(304);
    cgi_response_print_header("Last-Modified", modified);
    cgi_response_print_crlf();
  } else {
    gchar *name = g_path_get_basename(path);
    /* A name for the browser to save as: printable ASCII without quotes
     * or backslashes, anything else replaced. */
    for (gchar *c = name; *c != '\0'; ++c) {
      if (!g_ascii_isgraph(*c) || *c == '"' || *c == '\\') {
        *c = '_';
      }
    }
    gchar *disposition = g_strdup_printf("attachment; filename=\"%s\"", name);
    const gsize length = g_mapped_file_get_length(file);
    cgi_response_print_status_code(200);
    cgi_response_print_content_type("application/octet-stream");
    cgi_response_print_header("Content-Disposition", disposition);
    cgi_response_print_content_length64(length);
    cgi_response_print_header("Last-Modified", modified);
    cgi_response_print_crlf();
    cgi_response_write(g_mapped_file_get_contents(file), length);
    g_free(disposition);
    g_free(name);
  }
  g_mapped_file_unref(file);
  cgi_request_free(request);
  return 0;
}
