// CONTENT_LENGTH as the body step reads it; the answer to a refused read
// follows the same reading.
#ifndef PLAINCGI_REQUEST_CONTENT_LENGTH_H
#define PLAINCGI_REQUEST_CONTENT_LENGTH_H

#include "plaincgi.h"
#include "request/reader.h"

namespace plaincgi {

// What CONTENT_LENGTH declares.
enum class Declared {
  kNone,       // absent or empty
  kMalformed,  // not a whole number, or negative
  kLength,     // a length of 0 or more
};

// Reads CONTENT_LENGTH (`text`) as a whole signed base-10 number (leading
// white space and one sign allowed, saturating at the 64-bit extremes,
// nothing after the number); `*length` is set for kLength only.
inline Declared declared_length(const gchar *text, gint64 *length) {
  if (text == nullptr || *text == '\0') {
    return Declared::kNone;
  }
  gchar *end = nullptr;
  const gint64 value = g_ascii_strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    return Declared::kMalformed;
  }
  *length = value;
  return Declared::kLength;
}

// What the current request's CONTENT_LENGTH declares, read through the
// reader.
inline Declared declared_content_length(gint64 *length) {
  return declared_length(reader::variable("CONTENT_LENGTH"), length);
}

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_CONTENT_LENGTH_H
