// Header lines that carry the caller's text: any header, Location,
// Set-Cookie.  Each is checked whole before a byte is written.
#include "response/header_rules.h"

namespace {

// Returned for arguments that were refused.
constexpr gint kRefused = -1;

}  // namespace

extern "C" {

gint cgi_response_print_header(const gchar *name, const gchar *value) {
  if (!plaincgi::is_free_header_name(name) ||
      !plaincgi::is_header_value(value)) {
    return kRefused;
  }
  return cgi_response_print("%s: %s\r\n", name, value);
}

gint cgi_response_print_location(const gchar *url) {
  if (!plaincgi::is_location(url)) {
    return kRefused;
  }
  return cgi_response_print("Location: %s\r\n", url);
}

gint cgi_response_print_set_cookie(const gchar *name, const gchar *value,
                                   const CgiResponseCookie *attributes) {
  const size_t length =
      plaincgi::format_set_cookie(name, value, attributes, nullptr, 0);
  if (length == 0) {
    return kRefused;
  }
  // The value may be a credential: the line is wiped once written.
  auto *line = static_cast<gchar *>(g_try_malloc0(length + 1));
  if (line == nullptr) {
    return kRefused;
  }
  plaincgi::format_set_cookie(name, value, attributes, line, length + 1);
  const gint written = cgi_response_print("%s", line);
  cgi_util_zero_free(line, static_cast<gint64>(length));
  return written;
}

}  // extern "C"
