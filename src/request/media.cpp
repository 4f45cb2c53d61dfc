// The request's media type: CONTENT_TYPE split once by the headers step,
// and its lookups.
#include "request/media.h"

#include "request/request.h"

namespace {

// TextDecoders (see request/pairs.h) for the parts of a media type.

// ASCII letters in lower case: the type, the subtype, parameter names.
size_t lower_case(const guchar *in, size_t n, guchar *out) noexcept {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<guchar>(g_ascii_tolower(static_cast<gchar>(in[i])));
  }
  return n;
}

// As it stands: a token value.
size_t as_is(const guchar *in, size_t n, guchar *out) noexcept {
  for (size_t i = 0; i < n; ++i) {
    out[i] = in[i];
  }
  return n;
}

// The inside of a quoted string, already checked: a backslash stands for
// the byte after it.
size_t unquoted(const guchar *in, size_t n, guchar *out) noexcept {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\\' && i + 1 < n) {
      ++i;
    }
    out[o++] = in[i];
  }
  return o;
}

}  // namespace

namespace plaincgi {

void read_media_type(CgiRequest *request, const gchar *content_type) noexcept {
  if (content_type == nullptr) {
    return;
  }
  const auto *text = reinterpret_cast<const guchar *>(content_type);
  const size_t length = strlen(content_type);
  size_t params = 0;
  if (!scan_media_type(
          text, length, [](MediaSpan) {},
          [&params](const MediaParam &) { ++params; })) {
    return;
  }
  // "type/subtype" takes its bytes and a terminator; each parameter takes
  // its name, its value and two terminators, no more than its bytes and
  // the ";" before it.  So length + 1 bytes hold them all.
  PairStore store{};
  store.reserve(length + 1, params);
  gchar *type = nullptr;
  scan_media_type(
      text, length,
      [&](MediaSpan t) { type = store.text.decode(t.p, t.n, lower_case); },
      [&](const MediaParam &m) {
        gchar *name = store.text.decode(m.name.p, m.name.n, lower_case);
        gchar *value = store.text.decode(m.value.p, m.value.n,
                                         m.quoted ? unquoted : as_is);
        store.add(name, value);
      });
  request->media_store = store;
  request->media_type = type;
}

}  // namespace plaincgi

extern "C" {

const gchar *cgi_request_get_media_type(const CgiRequest *request) {
  return request != nullptr ? request->media_type : nullptr;
}

const gchar *cgi_request_get_content_type_param(const CgiRequest *request,
                                                const gchar *name) {
  if (request == nullptr || name == nullptr) {
    return nullptr;
  }
  const gchar *found = nullptr;
  for (const GList *l = request->media_store.list(); l != nullptr;
       l = l->next) {
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    if (g_ascii_strcasecmp(param->key, name) == 0) {
      if (found != nullptr) {
        return nullptr;  // given twice: no one answer
      }
      found = param->value;
    }
  }
  return found;
}

}  // extern "C"
