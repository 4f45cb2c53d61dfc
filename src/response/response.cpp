// Response output: formatted writes to standard output, flushed at once.
#include <stdarg.h>
#include <stdio.h>

#include <glib/gprintf.h>

#include "plaincgi.h"

namespace {

// Bytes that may not appear in a header value: the control bytes
// 0x00-0x1F except horizontal tab, and DEL.  A CR or LF among them would
// let the value add header lines or end the header block.
constexpr auto kHeaderForbidden = [] {
  struct Table {
    bool v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) {
    t.v[c] = c != '\t';
  }
  t.v[0x7f] = true;
  return t;
}();

bool is_header_safe(const gchar *value) {
  for (const auto *p = reinterpret_cast<const guchar *>(value); *p != 0; ++p) {
    if (kHeaderForbidden.v[*p]) {
      return false;
    }
  }
  return true;
}

// Returned for a header value that was refused.
constexpr gint kRefused = -1;

}  // namespace

extern "C" {

gint cgi_response_print(const gchar *format, ...) {
  if (format == nullptr) {
    return 0;
  }
  va_list args;
  va_start(args, format);
  const gint written = g_vprintf(format, args);
  va_end(args);
  fflush(stdout);
  return written;
}

gint cgi_response_print_status(const gchar *status) {
  if (status == nullptr) {
    status = "200 OK";
  } else if (!is_header_safe(status)) {
    return kRefused;
  }
  return cgi_response_print("Status: %s\r\n", status);
}

gint cgi_response_print_content_length(guint32 length) {
  return cgi_response_print("Content-Length: %" G_GUINT32_FORMAT "\r\n",
                            length);
}

gint cgi_response_print_content_type(const gchar *type) {
  if (type == nullptr) {
    return 0;
  }
  if (!is_header_safe(type)) {
    return kRefused;
  }
  return cgi_response_print("Content-Type: %s\r\n", type);
}

gint cgi_response_print_crlf(void) { return cgi_response_print("\r\n"); }

gint cgi_response_print_html_escaped(const gchar *text) {
  if (text == nullptr) {
    return 0;
  }
  gchar *escaped = cgi_util_str_htmlescape(text);
  if (escaped == nullptr) {
    return kRefused;
  }
  const gint written = cgi_response_print("%s", escaped);
  cgi_util_zero_free_str(escaped);
  return written;
}

}  // extern "C"
