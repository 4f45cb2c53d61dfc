// Splitting HTTP_COOKIE into its pairs, for the headers step.
#ifndef PLAINCGI_REQUEST_COOKIES_H
#define PLAINCGI_REQUEST_COOKIES_H

#include "plaincgi.h"
#include "request/request.h"

namespace plaincgi {

// Splits HTTP_COOKIE into the request's cookie store, in one pass over the
// header: pairs are separated by ";" and trimmed of spaces and tabs; a
// pair is split at its first "=" (the white space around it goes too), a
// pair without "=" or an empty one is skipped, one pair of double quotes
// around the value is removed, and a cookie whose name is not a token (RFC
// 9110) is skipped.  The header is copied once into a text block of its
// length + 1 bytes and the names and values, as they are (not decoded),
// are cut out of the copy in place; one record and list cell per cookie.
// Nothing is stored for an absent header, one without cookies, or one
// that cannot be split: longer than CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH
// or holding a control byte other than tab.
void read_cookies(CgiRequest *request) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_COOKIES_H
