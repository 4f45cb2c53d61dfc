// Form data: splitting urlencoded pairs, and looking values up.
#include "request/parse.h"

#include <string.h>

#include "request/pairs.h"
#include "request/request.h"
#include "util/kernels/kernels.h"
#include "util/urldecode.h"

namespace {

// An upper bound on the pairs in the n bytes at `text`: a pair needs a
// segment of its own and an "=" of its own, so there are no more pairs
// than segments (one more than the "&"s) and no more than "="s.
size_t max_pairs(const guchar *text, size_t n) {
  const plaincgi::kernels::Separators count =
      plaincgi::kernels::active::count_separators(text, n);
  return count.equals < count.amps + 1 ? count.equals : count.amps + 1;
}

}  // namespace

namespace plaincgi {

CgiRequestResult parse_urlencoded(CgiRequest *request,
                                  TextDecoder decoder) noexcept {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (already_parsed(request)) {
    return CGI_REQUEST_ERROR_ALREADY_PARSED;
  }

  // The body ends at its first zero byte; the source is only read.
  const guchar *source = nullptr;
  size_t n = 0;
  if (request->data_length != 0) {
    if (request->data == nullptr) {
      return CGI_REQUEST_OK;
    }
    source = reinterpret_cast<const guchar *>(request->data);
    n = strnlen(request->data, static_cast<size_t>(request->data_length));
  } else if (request->query_str != nullptr) {
    source = reinterpret_cast<const guchar *>(request->query_str);
    n = strlen(request->query_str);
  } else {
    return CGI_REQUEST_OK;
  }

  PairStore store{};
  split_urlencoded(source, n, decoder, &store);
  request->parsed_store = store;
  return CGI_REQUEST_OK;
}

void split_urlencoded(const guchar *source, size_t n, TextDecoder decoder,
                      PairStore *out) noexcept {
  const size_t pairs = max_pairs(source, n);
  if (pairs == 0) {
    return;
  }
  // Decoding never makes text longer, so a segment "k=v" of length s needs
  // at most s + 1 bytes for both strings and their terminators, and the
  // "&" after each segment but the last pays for the extra byte: n + 1 in
  // all (n bytes exist in memory, so n + 1 does not overflow).
  // The text is written from the start of its block to (nearly) its end.
  PairStore store{};
  store.reserve(n + 1, pairs, TextBlock::Placement::kHugeAligned);

  const guchar *segment = source;
  const guchar *const end = source + n;
  for (;;) {
    const auto *amp = static_cast<const guchar *>(
        memchr(segment, '&', static_cast<size_t>(end - segment)));
    const guchar *segment_end = amp != nullptr ? amp : end;
    const auto *eq = static_cast<const guchar *>(
        memchr(segment, '=', static_cast<size_t>(segment_end - segment)));
    if (eq != nullptr) {
      gchar *key = store.text.decode(segment, static_cast<size_t>(eq - segment),
                                     decoder);
      gchar *value = store.text.decode(
          eq + 1, static_cast<size_t>(segment_end - (eq + 1)), decoder);
      store.add(key, value);
    }
    if (amp == nullptr) {
      break;
    }
    segment = amp + 1;
  }

  // The bound counted at least one "=", so at least one pair was stored.
  *out = store;
}

}  // namespace plaincgi

extern "C" {

CgiRequestResult cgi_request_parse(CgiRequest *request) {
  return plaincgi::parse_urlencoded(request, plaincgi::url_decode_to);
}

CgiRequestResult cgi_request_parse_utf8(CgiRequest *request) {
  return plaincgi::parse_urlencoded(request, plaincgi::url_decode_utf8_to);
}

const gchar *cgi_request_get_value(const CgiRequest *request,
                                   const gchar *key) {
  if (request == nullptr) {
    return nullptr;
  }
  return plaincgi::first_value(request->parsed_store, key);
}

}  // extern "C"
