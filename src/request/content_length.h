// CONTENT_LENGTH as the body step reads it; the answer to a refused read
// follows the same reading.
#ifndef PLAINCGI_REQUEST_CONTENT_LENGTH_H
#define PLAINCGI_REQUEST_CONTENT_LENGTH_H

#include "plaincgi.h"

namespace plaincgi {

// Parses CONTENT_LENGTH as a whole signed base-10 number (leading white
// space and one sign allowed, saturating at the 64-bit extremes).  Returns
// false when it is absent, holds no digit or has anything after the number.
inline bool parse_content_length(const gchar *text, gint64 *length) {
  if (text == nullptr) {
    return false;
  }
  gchar *end = nullptr;
  const gint64 value = g_ascii_strtoll(text, &end, 10);
  if (end == text || *end != '\0') {
    return false;
  }
  *length = value;
  return true;
}

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_CONTENT_LENGTH_H
