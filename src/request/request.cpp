// The request record: accessors and release.
#include "request/request.h"

namespace {

// Element-release function of the pair list.
void cgi_request_param_free(gpointer data) {
  auto *param = static_cast<CgiRequestParam *>(data);
  if (param == nullptr) {
    return;
  }
  cgi_util_zero_free_str(param->key);
  cgi_util_zero_free_str(param->value);
  g_free(param);
}

}  // namespace

extern "C" {

void cgi_request_free(CgiRequest *request) {
  if (request == nullptr) {
    return;
  }
  g_free(request->content_type_str);
  g_free(request->query_str);
  cgi_util_zero_free(request->data, request->data_length);
  g_list_free_full(request->parsed_data, cgi_request_param_free);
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

const gchar *cgi_request_get_data(const CgiRequest *request) {
  return request != nullptr ? request->data : nullptr;
}

const GList *cgi_request_get_parsed_data(const CgiRequest *request) {
  return request != nullptr ? request->parsed_data : nullptr;
}

}  // extern "C"
