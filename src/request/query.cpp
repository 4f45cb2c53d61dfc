// The query string's own pairs, beside the pairs of the body: the same
// splitter, the same kind of store.
#include <string.h>

#include "request/parse.h"
#include "request/request.h"
#include "util/urldecode.h"

namespace {

CgiRequestResult parse_query(CgiRequest *request,
                             plaincgi::TextDecoder decoder) noexcept {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (request->query_parsed) {
    return CGI_REQUEST_ERROR_ALREADY_PARSED;
  }
  // Set before the query is looked at, so a missing or pairless one counts as parsed too, and a
  // second call cannot overwrite query_store and lose the blocks it owns.
  request->query_parsed = true;
  if (request->query_str == nullptr) {
    return CGI_REQUEST_OK;
  }
  // Stays zero when the query holds no "=": "a&b" gives CGI_REQUEST_OK and an empty list.
  plaincgi::PairStore store{};
  plaincgi::split_urlencoded(
      reinterpret_cast<const guchar *>(request->query_str),
      strlen(request->query_str), decoder, &store);
  request->query_store = store;
  return CGI_REQUEST_OK;
}

}  // namespace

extern "C" {

CgiRequestResult cgi_request_parse_query(CgiRequest *request) {
  return parse_query(request, plaincgi::url_decode_to);
}

CgiRequestResult cgi_request_parse_query_utf8(CgiRequest *request) {
  return parse_query(request, plaincgi::url_decode_utf8_to);
}

const GList *cgi_request_get_query_params(const CgiRequest *request) {
  // NULL as well before the query is parsed, or when it held no pair.
  return request != nullptr ? request->query_store.list() : nullptr;
}

const gchar *cgi_request_get_query_value(const CgiRequest *request,
                                         const gchar *key) {
  if (request == nullptr) {
    return nullptr;
  }
  // For "a=1&a=2" the key "a" gives "1"; NULL means either no such key or a first match whose
  // value the decoder refused.
  return plaincgi::first_value(request->query_store, key);
}

}  // extern "C"
