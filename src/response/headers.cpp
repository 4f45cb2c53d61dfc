// Header lines: Status, Content-Type, Content-Length, the empty line that
// ends the header block, and the lines that carry the caller's text (any
// header, Location, Set-Cookie), each written whole through the writer.
// A line with the caller's text is checked whole before a byte is written.
#include <string.h>

#include "plaincgi.h"
#include "response/header_rules.h"
#include "response/writer.h"
#include "util/http_bytes.h"

namespace {

// A value for the Status or Content-Type line: field-value bytes only, so
// no control byte but tab and no DEL.  A CR or LF would let the value add
// header lines or end the header block.
bool is_header_safe(const gchar *value) {
  return plaincgi::http::all_in(value, strlen(value),
                                plaincgi::http::kFieldValue);
}

}  // namespace

extern "C" {

gint cgi_response_print_status(const gchar *status) {
  if (status == nullptr) {
    status = "200 OK";
  } else if (!is_header_safe(status)) {
    return plaincgi::kRefused;
  }
  return plaincgi::write_format("Status: %s\r\n", status);
}

gint cgi_response_print_content_length(guint32 length) {
  return plaincgi::write_format("Content-Length: %" G_GUINT32_FORMAT "\r\n",
                                length);
}

gint cgi_response_print_content_type(const gchar *type) {
  if (type == nullptr) {
    return 0;
  }
  if (!is_header_safe(type)) {
    return plaincgi::kRefused;
  }
  return plaincgi::write_format("Content-Type: %s\r\n", type);
}

gint cgi_response_print_crlf(void) { return plaincgi::write_bytes("\r\n", 2); }

gint cgi_response_print_header(const gchar *name, const gchar *value) {
  if (!plaincgi::is_free_header_name(name) ||
      !plaincgi::is_header_value(value)) {
    return plaincgi::kRefused;
  }
  return plaincgi::write_format("%s: %s\r\n", name, value);
}

gint cgi_response_print_location(const gchar *url) {
  if (!plaincgi::is_location(url)) {
    return plaincgi::kRefused;
  }
  return plaincgi::write_format("Location: %s\r\n", url);
}

gint cgi_response_print_set_cookie(const gchar *name, const gchar *value,
                                   const CgiResponseCookie *attributes) {
  // Every line that may be written fits: no allocation that could fail.
  gchar line[plaincgi::kMaxSetCookieLine + 1];
  const size_t length =
      plaincgi::format_set_cookie(name, value, attributes, line, sizeof line);
  gint written = plaincgi::kRefused;
  if (length != 0 && length < sizeof line) {
    written = plaincgi::write_bytes(line, length);
  }
  // The value may be a credential.
  explicit_bzero(line, sizeof line);
  return written;
}

}  // extern "C"
