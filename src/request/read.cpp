// Reading one request from the CGI environment and standard input.
#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "request/request.h"

extern "C" {

const CgiRequestRestrict CGI_REQUEST_RESTRICT_DEFAULTS = {
    CGI_REQUEST_METHOD_ANY, CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT};
const CgiRequestRestrict CGI_REQUEST_RESTRICT_POST = {
    CGI_REQUEST_METHOD_POST, CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT};
const CgiRequestRestrict CGI_REQUEST_RESTRICT_GET = {
    CGI_REQUEST_METHOD_GET, CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT};

}  // extern "C"

namespace {

struct ContentTypeName {
  std::string_view name;
  CgiRequestContentType type;
};

// Compared whole and case-sensitively, in this order.
constexpr ContentTypeName kContentTypes[] = {
    {"text/html", CGI_REQUEST_CONTENT_TYPE_TEXT_HTML},
    {"text/plain", CGI_REQUEST_CONTENT_TYPE_TEXT_PLAIN},
    {"text/xml", CGI_REQUEST_CONTENT_TYPE_TEXT_XML},
    {"application/json", CGI_REQUEST_CONTENT_TYPE_APPLICATION_JSON},
};

CgiRequestContentType classify_content_type(const gchar *value) {
  if (value == nullptr) {
    return CGI_REQUEST_CONTENT_TYPE_OTHER;
  }
  const std::string_view v(value);
  for (const auto &entry : kContentTypes) {
    if (v == entry.name) {
      return entry.type;
    }
  }
  return CGI_REQUEST_CONTENT_TYPE_OTHER;
}

// Releases the request, clears the caller's pointer and passes `result` on.
CgiRequestResult fail(CgiRequest **request, CgiRequestResult result) {
  cgi_request_free(*request);
  *request = nullptr;
  return result;
}

// Parses CONTENT_LENGTH as a whole signed base-10 number (leading white
// space and one sign allowed, saturating at the 64-bit extremes).  Returns
// false when it is absent, holds no digit or has anything after the number.
bool parse_content_length(const gchar *text, gint64 *length) {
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

void set_empty_body(CgiRequest *request) {
  request->data_length = 0;
  request->data = g_strdup("");
}

}  // namespace

extern "C" {

CgiRequestResult cgi_request_read_headers(CgiRequest **request) {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  const gchar *method = g_getenv("REQUEST_METHOD");
  CgiRequestMethod classified;
  if (g_strcmp0(method, "GET") == 0) {
    classified = CGI_REQUEST_METHOD_GET;
  } else if (g_strcmp0(method, "POST") == 0) {
    classified = CGI_REQUEST_METHOD_POST;
  } else {
    return CGI_REQUEST_ERROR_METHOD;
  }

  auto *r = static_cast<CgiRequest *>(g_malloc0(sizeof(CgiRequest)));
  r->method = classified;
  const gchar *content_type = g_getenv("CONTENT_TYPE");
  r->content_type = classify_content_type(content_type);
  r->content_type_str = g_strdup(content_type != nullptr ? content_type : "");
  const gchar *query = g_getenv("QUERY_STRING");
  r->query_str = g_strdup(query != nullptr ? query : "");
  *request = r;
  return CGI_REQUEST_OK;
}

CgiRequestResult cgi_request_read_body_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction) {
  if (request == nullptr || *request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (restriction == nullptr) {
    restriction = &CGI_REQUEST_RESTRICT_DEFAULTS;
  }
  CgiRequest *r = *request;
  if (restriction->method != CGI_REQUEST_METHOD_ANY &&
      restriction->method != r->method) {
    return fail(request, CGI_REQUEST_ERROR_METHOD);
  }
  // Only a POST has a body; standard input is not touched otherwise.
  if (r->method != CGI_REQUEST_METHOD_POST) {
    set_empty_body(r);
    return CGI_REQUEST_OK;
  }

  gint64 length = 0;
  if (!parse_content_length(g_getenv("CONTENT_LENGTH"), &length) ||
      length > restriction->max_data_length || length < 0) {
    return fail(request, CGI_REQUEST_ERROR_CONTENT_LENGTH);
  }
  if (length == 0) {
    set_empty_body(r);
    return CGI_REQUEST_OK;
  }
  // A caller's restriction may allow more than this platform can hold: the
  // buffer needs length + 1 bytes, and its allocation must not abort.  No
  // object may exceed PTRDIFF_MAX bytes, so larger sizes are refused here
  // rather than handed to the allocator.
  if (static_cast<guint64>(length) >= PTRDIFF_MAX) {
    return fail(request, CGI_REQUEST_ERROR_CONTENT_LENGTH);
  }
  const auto size = static_cast<size_t>(length);
  auto *buffer = static_cast<gchar *>(g_try_malloc0(size + 1));
  if (buffer == nullptr) {
    return fail(request, CGI_REQUEST_ERROR_CONTENT_LENGTH);
  }

  // fread itself waits for everything asked for, or for the end of input;
  // the repeated attempts ride out an interrupted read.
  size_t remaining = size;
  for (int attempt = 0; attempt < CGI_REQUEST_READ_ATTEMPTS && remaining > 0;
       ++attempt) {
    remaining -= fread(buffer + (size - remaining), 1, remaining, stdin);
  }
  if (remaining > 0) {
    cgi_util_zero_free(buffer, length);
    return fail(request, CGI_REQUEST_ERROR_READ);
  }
  r->data_length = length;
  r->data = buffer;
  return CGI_REQUEST_OK;
}

CgiRequestResult cgi_request_read_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction) {
  const CgiRequestResult result = cgi_request_read_headers(request);
  if (result != CGI_REQUEST_OK) {
    return result;
  }
  return cgi_request_read_body_restricted(request, restriction);
}

CgiRequestResult cgi_request_read(CgiRequest **request) {
  return cgi_request_read_restricted(request, nullptr);
}

}  // extern "C"
