// What a header line written by the library may hold: the checks behind
// cgi_response_print_header, cgi_response_print_location and
// cgi_response_print_set_cookie.  Pure functions of their arguments.
#ifndef PLAINCGI_RESPONSE_HEADER_RULES_H
#define PLAINCGI_RESPONSE_HEADER_RULES_H

#include <stddef.h>

#include "plaincgi.h"

namespace plaincgi {

// A field name (a non-empty token) that is not one of the names with a
// call of their own (Status, Content-Type, Content-Length, Location and
// Set-Cookie) nor a hop-by-hop or framing header (Transfer-Encoding,
// Connection, Keep-Alive, Upgrade, TE and Trailer), in any case.
bool is_free_header_name(const gchar *name);

// A field value: no control byte but tab, no DEL, no white space at either
// end.  May be empty.
bool is_header_value(const gchar *value);

// A redirect target: a local path starting with exactly one "/", or an
// absolute http or https URI whose authority holds a host (not only user
// information or a port); URI bytes only.
bool is_location(const gchar *url);

// The bytes "Set-Cookie: ...\r\n" would hold for these arguments, with the
// defaults filled in (at most kMaxSetCookieLine); 0 when the cookie is
// refused.  `line` (may be NULL when `capacity` is 0) receives them,
// followed by a zero byte, when they fit in `capacity` bytes.
size_t format_set_cookie(const gchar *name, const gchar *value,
                         const CgiResponseCookie *attributes, gchar *line,
                         size_t capacity);

// The longest name plus value a cookie may have: browsers drop larger ones.
inline constexpr size_t kMaxCookieNameAndValue = 4096;
// The longest Path or Domain: browsers ignore longer attribute values,
// which would give the cookie another scope than the one asked for.
inline constexpr size_t kMaxCookieAttributeValue = 1024;
// The longest label of a cookie's Domain (a DNS label).
inline constexpr size_t kMaxHostLabel = 63;
// The longest line format_set_cookie() makes: name, value, Path, Domain,
// Max-Age of 19 digits, every flag and SameSite=Strict.
inline constexpr size_t kMaxSetCookieLine =
    sizeof "Set-Cookie: =" - 1 + kMaxCookieNameAndValue + sizeof "; Path=" - 1 +
    kMaxCookieAttributeValue + sizeof "; Domain=" - 1 +
    kMaxCookieAttributeValue + sizeof "; Max-Age=" - 1 + 19 +
    sizeof "; Secure; HttpOnly; SameSite=Strict\r\n" - 1;

}  // namespace plaincgi

#endif  // PLAINCGI_RESPONSE_HEADER_RULES_H
