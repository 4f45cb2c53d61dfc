// Splitting HTTP_COOKIE into its pairs, for the headers step.
#ifndef PLAINCGI_REQUEST_COOKIES_H
#define PLAINCGI_REQUEST_COOKIES_H

#include "plaincgi.h"
#include "request/request.h"

namespace plaincgi {

// Splits HTTP_COOKIE into the request's cookie store: the names and
// values copied as they are (not decoded) into one text block of the
// header's length + 1 bytes, and one record and list cell per cookie.
// Nothing is stored for an absent header, one without cookies, or one
// that cannot be split.
void read_cookies(CgiRequest *request) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_COOKIES_H
