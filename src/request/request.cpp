// The request record: accessors and release.
#include "request/request.h"

extern "C" {

// Pointers from the accessors below that lead into the record's own memory die here. NULL is
// accepted and does nothing.
void cgi_request_free(CgiRequest *request) {
  if (request == nullptr) {
    return;
  }
  g_free(request->content_type_str);
  g_free(request->query_str);
  // Wiped by length, so data_length must still match the buffer here.
  cgi_util_zero_free(request->data, request->data_length);
  // g_free runs no destructors, so each store has to be released by hand before the record goes;
  // media_type points into media_store and needs no free.
  request->parsed_store.release();
  request->cookie_store.release();
  request->files_store.release();
  request->query_store.release();
  request->media_store.release();
  g_free(request);
}

CgiRequestMethod cgi_request_get_method(const CgiRequest *request) {
  return request != nullptr ? request->method : CGI_REQUEST_METHOD_ANY;
}

CgiRequestContentType cgi_request_get_content_type(const CgiRequest *request) {
  return request != nullptr ? request->content_type
                            : CGI_REQUEST_CONTENT_TYPE_OTHER;
}

const gchar *cgi_request_get_content_type_str(const CgiRequest *request) {
  return request != nullptr ? request->content_type_str : nullptr;
}

const gchar *cgi_request_get_query_str(const CgiRequest *request) {
  return request != nullptr ? request->query_str : nullptr;
}

gint64 cgi_request_get_data_length(const CgiRequest *request) {
  return request != nullptr ? request->data_length : 0;
}

// Borrowed; the zero byte after the body is not counted in the data length.
const gchar *cgi_request_get_data(const CgiRequest *request) {
  return request != nullptr ? request->data : nullptr;
}

// NULL also when no pairs were stored.
const GList *cgi_request_get_parsed_data(const CgiRequest *request) {
  return request != nullptr ? request->parsed_store.list() : nullptr;
}

}  // extern "C"
