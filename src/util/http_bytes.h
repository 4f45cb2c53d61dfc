// Byte classes of HTTP syntax, shared by the request side (header names,
// cookies, multipart bodies) and the response side (header lines,
// Location, Set-Cookie).
// Knows nothing of requests or output.
#ifndef PLAINCGI_UTIL_HTTP_BYTES_H
#define PLAINCGI_UTIL_HTTP_BYTES_H

#include <stddef.h>

#include "plaincgi.h"

namespace plaincgi::http {

// One bit per class; a byte may be in several.
enum ByteClass : guchar {
  // tchar of RFC 9110 (the same set as RFC 6265's token): letters, digits
  // and ! # $ % & ' * + - . ^ _ ` | ~.  Field names and cookie names.
  kToken = 1 << 0,
  // cookie-octet of RFC 6265: 0x21, 0x23-0x2B, 0x2D-0x3A, 0x3C-0x5B,
  // 0x5D-0x7E.  Printable ASCII without the space, '"', ',', ';' and '\'.
  kCookieOctet = 1 << 1,
  // A byte of a field value: tab, space, 0x21-0x7E and 0x80-0xFF
  // (obs-text).  No other control byte, no DEL: a CR or LF would add a
  // header line or end the header block.
  kFieldValue = 1 << 2,
  // A byte of a URI reference (RFC 3986): letters, digits, the unreserved
  // marks - . _ ~, the reserved : / ? # [ ] @ ! $ & ' ( ) * + , ; = and
  // '%'.  Not the space, not '"' < > \ ^ ` { | }, no control byte, no 8-bit
  // byte: browsers read '\' as '/' and drop tabs and line breaks, which
  // would turn "/\evil.example" into a link to another host.
  kUri = 1 << 3,
  // A byte of a cookie attribute value: printable ASCII 0x21-0x7E except
  // ';', which would start another attribute.
  kAttributeValue = 1 << 4,
  // A byte of a host name: letters, digits, '-' and '.'.
  kHostName = 1 << 5,
  // Optional white space (OWS): space and tab.
  kSpaceOrTab = 1 << 6,
  // A boundary character of a multipart body (RFC 2046) other than the
  // space: letters, digits and ' ( ) + _ , - . / : = ?.
  kBoundary = 1 << 7,
};

// The class bits of each of the 256 byte values.
inline constexpr auto kByteClasses = [] {
  struct Table {
    guchar of[256];
  } t{};
  auto add = [&t](const char *bytes, guchar bits) {
    for (const char *p = bytes; *p != '\0'; ++p) {
      t.of[static_cast<guchar>(*p)] |= bits;
    }
  };
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                       (c >= 'a' && c <= 'z');
    guchar bits = 0;
    if (alnum) {
      bits |= kToken | kCookieOctet | kUri | kHostName | kBoundary;
    }
    if ((c >= 0x21 && c <= 0x7e) || c >= 0x80 || c == ' ' || c == '\t') {
      bits |= kFieldValue;
    }
    if (c >= 0x21 && c <= 0x7e && c != ';') {
      bits |= kAttributeValue;
    }
    if (c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' &&
        c != '\\') {
      bits |= kCookieOctet;
    }
    if (c == ' ' || c == '\t') {
      bits |= kSpaceOrTab;
    }
    t.of[c] = bits;
  }
  add("!#$%&'*+-.^_`|~", kToken);
  add("-._~:/?#[]@!$&'()*+,;=%", kUri);
  add("-.", kHostName);
  add("'()+_,-./:=?", kBoundary);
  return t;
}();

inline bool is(guchar byte, guchar bits) {
  return (kByteClasses.of[byte] & bits) != 0;
}

// True when each of the `length` bytes at `text` is in a class of `bits`.
inline bool all_in(const gchar *text, size_t length, guchar bits) {
  const auto *p = reinterpret_cast<const guchar *>(text);
  for (size_t i = 0; i < length; ++i) {
    if (!is(p[i], bits)) {
      return false;
    }
  }
  return true;
}

// A non-empty token: a field name or a cookie name.
inline bool is_token(const gchar *text, size_t length) {
  return length > 0 && all_in(text, length, kToken);
}

// ASCII letters compared without regard to case; `lower` is lower case.
inline bool equals_ignoring_case(const gchar *text, size_t length,
                                 const char *lower) {
  size_t i = 0;
  for (; i < length && lower[i] != '\0'; ++i) {
    if (g_ascii_tolower(text[i]) != lower[i]) {
      return false;
    }
  }
  return i == length && lower[i] == '\0';
}

}  // namespace plaincgi::http

#endif  // PLAINCGI_UTIL_HTTP_BYTES_H
