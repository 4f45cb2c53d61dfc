// CONTENT_TYPE as a media type: type, subtype and parameters (RFC 9110
// section 8.3.1), parsed once by the headers step.
#ifndef PLAINCGI_REQUEST_MEDIA_H
#define PLAINCGI_REQUEST_MEDIA_H

#include <stddef.h>

#include "plaincgi.h"
#include "util/http_bytes.h"

struct CgiRequest;

namespace plaincgi {

// A byte range of the media type being read.
struct MediaSpan {
  const guchar *p;
  size_t n;
};

// One parameter: its name, and its value as it stands (a token, or the
// inside of a quoted string with its backslashes still in place).
struct MediaParam {
  MediaSpan name;
  MediaSpan value;
  bool quoted;
};

// Reads the `length` bytes at `text` as a media type: calls
// type(MediaSpan type_and_subtype) once, then param(MediaParam) for each
// parameter in order.  Returns false for text that is not a media type;
// the visitors may have been called for its start then, so a caller that
// stores runs it once to check (with visitors that do nothing) and once
// to store.
template <typename Type, typename Param>
bool scan_media_type(const guchar *text, size_t length, Type &&type,
                     Param &&param) {
  using http::is;
  const guchar *p = text;
  const guchar *end = text + length;
  auto skip_space = [&] {
    while (p != end && is(*p, http::kSpaceOrTab)) ++p;
  };
  auto skip_token = [&] {
    const guchar *start = p;
    while (p != end && is(*p, http::kToken)) ++p;
    return p != start;
  };
  // The white space around the whole value is no part of it.
  skip_space();
  while (end != p && is(end[-1], http::kSpaceOrTab)) --end;
  const guchar *start = p;
  if (!skip_token() || p == end || *p != '/') return false;
  ++p;
  if (!skip_token()) return false;
  type(MediaSpan{start, static_cast<size_t>(p - start)});
  for (;;) {
    skip_space();
    if (p == end) return true;
    if (*p != ';') return false;
    ++p;
    skip_space();
    if (p == end || *p == ';') continue;  // an empty parameter
    MediaParam m{};
    const guchar *name = p;
    if (!skip_token()) return false;
    m.name = MediaSpan{name, static_cast<size_t>(p - name)};
    if (p == end || *p != '=') return false;
    ++p;
    if (p != end && *p == '"') {
      // qdtext is a field-value byte but '"' and '\'; a quoted-pair is
      // '\' and any field-value byte.
      const guchar *inside = ++p;
      while (p != end && *p != '"') {
        if (!is(*p, http::kFieldValue)) return false;
        if (*p == '\\') {
          if (++p == end || !is(*p, http::kFieldValue)) return false;
        }
        ++p;
      }
      if (p == end) return false;
      m.value = MediaSpan{inside, static_cast<size_t>(p - inside)};
      m.quoted = true;
      ++p;
    } else {
      const guchar *value = p;
      if (!skip_token()) return false;
      m.value = MediaSpan{value, static_cast<size_t>(p - value)};
    }
    param(m);
  }
}

// Parses CONTENT_TYPE (`content_type`, NULL when absent) into the
// request's media type and parameters: the type in lower case, each
// parameter name in lower case and its value unquoted, all in one text
// block of the value's length + 1 bytes and one record per parameter.
// Nothing is stored for an absent value or one that is no media type.
void read_media_type(CgiRequest *request, const gchar *content_type) noexcept;

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_MEDIA_H
