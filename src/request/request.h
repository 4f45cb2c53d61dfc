// The request record, shared by the files of the request subsystem.
#ifndef PLAINCGI_REQUEST_REQUEST_H
#define PLAINCGI_REQUEST_REQUEST_H

#include "plaincgi.h"
#include "request/pairs.h"

struct CgiRequest {
  CgiRequestMethod method;
  CgiRequestContentType content_type;
  gchar *content_type_str;  // owned; released plainly
  gchar *query_str;         // owned; released plainly
  gint64 data_length;       // body length; 0 when there is no body
  gchar *data;  // owned, wiped on release; body + one zero byte, or NULL
  plaincgi::PairStore parsed_store;  // owns the pairs, their cells and text
  plaincgi::PairStore cookie_store;  // the cookies, split by the headers step
  // Files of a multipart body; their strings live in parsed_store's text.
  plaincgi::RecordList<CgiRequestFile> files_store;
  // The query string's own pairs, and whether it was parsed (a query
  // without pairs leaves the store empty).
  plaincgi::PairStore query_store;
  bool query_parsed;
  // CONTENT_TYPE's media type, in media_store's text (NULL when absent or
  // malformed), and its parameters: the store's pairs.
  const gchar *media_type;
  plaincgi::PairStore media_store;
};

namespace plaincgi {

// True once a parse stored pairs or files: a later parse of either kind
// answers CGI_REQUEST_ERROR_ALREADY_PARSED.
inline bool already_parsed(const CgiRequest *request) noexcept {
  return request->parsed_store.list() != nullptr ||
         request->files_store.list() != nullptr;
}

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_REQUEST_H
