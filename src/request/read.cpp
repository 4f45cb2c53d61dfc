// The steps that read one request: the headers step, the body steps, the
// read to the end and the discard, all through the reader.
#include <stdint.h>
#include <string.h>

#include <string_view>

#include "request/content_length.h"
#include "request/cookies.h"
#include "request/media.h"
#include "request/methods.h"
#include "request/reader.h"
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

using plaincgi::reader::Step;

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

void set_empty_body(CgiRequest *request) {
  request->data_length = 0;
  request->data = g_strdup("");
}

// The checks every body step makes first, in this order, and where they
// lead.
enum class BodyGate {
  kInvalid,  // no request, or one that has its body already
  kMethod,   // the restriction does not allow the request's method
  kNoBody,   // a method without a body (GET, HEAD; DELETE and OPTIONS
             // without CONTENT_LENGTH): the body is empty, and the input
             // is not touched
  kRead,     // a body to be read: POST, PUT, PATCH, or DELETE and OPTIONS
             // with CONTENT_LENGTH
};

BodyGate body_gate(CgiRequest *const *request,
                   const CgiRequestRestrict &restriction) {
  if (request == nullptr || *request == nullptr) {
    return BodyGate::kInvalid;
  }
  const CgiRequest *r = *request;
  // A request gets one body: a second step would drop the first one, and
  // any pairs parsed from it, without a wipe.
  if (r->data != nullptr) {
    return BodyGate::kInvalid;
  }
  if (restriction.method != CGI_REQUEST_METHOD_ANY &&
      restriction.method != r->method) {
    return BodyGate::kMethod;
  }
  switch (plaincgi::body_rule(r->method)) {
    case plaincgi::BodyRule::kRequired:
      return BodyGate::kRead;
    case plaincgi::BodyRule::kIfDeclared: {
      gint64 length = 0;
      return plaincgi::declared_content_length(&length) ==
                     plaincgi::Declared::kNone
                 ? BodyGate::kNoBody
                 : BodyGate::kRead;
    }
    case plaincgi::BodyRule::kNone:
      break;
  }
  return BodyGate::kNoBody;
}

const CgiRequestRestrict &or_defaults(const CgiRequestRestrict *restriction) {
  return restriction != nullptr ? *restriction : CGI_REQUEST_RESTRICT_DEFAULTS;
}

// The first block of a body read to its end; it doubles from there.
constexpr size_t kFirstBlock = 64 * 1024;

// Reads the body (standard input, for CGI) to its end, through the
// reader, into a new body of at most `max` bytes.
// Returns CGI_REQUEST_OK with the body in `r`, CGI_REQUEST_ERROR_READ on a
// read error, or CGI_REQUEST_ERROR_CONTENT_LENGTH when the input holds
// more than `max` bytes or memory for them cannot be had.  Every block
// that held body bytes is wiped before it is released.
CgiRequestResult read_to_end(CgiRequest *r, gint64 max) {
  if (max < 0) {
    return CGI_REQUEST_ERROR_CONTENT_LENGTH;
  }
  if (!plaincgi::reader::body_open()) {
    return CGI_REQUEST_ERROR_READ;
  }
  // One byte more than the maximum tells a body that is too long; no
  // block may exceed PTRDIFF_MAX bytes.
  const size_t limit =
      static_cast<guint64>(max) < static_cast<guint64>(PTRDIFF_MAX) - 1
          ? static_cast<size_t>(max) + 1
          : static_cast<size_t>(PTRDIFF_MAX) - 1;
  // `room` bytes of body, always followed by a zero byte.
  size_t room = kFirstBlock < limit ? kFirstBlock : limit;
  auto *buffer = static_cast<gchar *>(g_try_malloc0(room + 1));
  if (buffer == nullptr) {
    return CGI_REQUEST_ERROR_CONTENT_LENGTH;
  }
  size_t used = 0;
  for (;;) {
    if (used == room) {
      if (room == limit) {
        cgi_util_zero_free(buffer, static_cast<gint64>(used));
        return CGI_REQUEST_ERROR_CONTENT_LENGTH;
      }
      const size_t grown = room <= limit / 2 ? room * 2 : limit;
      auto *bigger = static_cast<gchar *>(g_try_malloc0(grown + 1));
      if (bigger == nullptr) {
        cgi_util_zero_free(buffer, static_cast<gint64>(used));
        return CGI_REQUEST_ERROR_CONTENT_LENGTH;
      }
      memcpy(bigger, buffer, used);
      cgi_util_zero_free(buffer, static_cast<gint64>(used));
      buffer = bigger;
      room = grown;
    }
    size_t got = 0;
    const Step step =
        plaincgi::reader::read_more(buffer + used, room - used, &got);
    if (step == Step::kData) {
      used += got;
    } else if (step == Step::kEnd) {
      break;
    } else {
      cgi_util_zero_free(buffer, static_cast<gint64>(used));
      return CGI_REQUEST_ERROR_READ;
    }
  }
  // The bytes past `used` are still the zeros the block came with.
  r->data_length = static_cast<gint64>(used);
  r->data = buffer;
  return CGI_REQUEST_OK;
}

}  // namespace

extern "C" {

CgiRequestResult cgi_request_read_headers(CgiRequest **request) {
  return cgi_request_read_headers_allowing(request, plaincgi::kGetOrPost);
}

CgiRequestResult cgi_request_read_headers_allowing(CgiRequest **request,
                                                   guint allowed) {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  const CgiRequestMethod classified = plaincgi::allowed_method(
      plaincgi::reader::variable("REQUEST_METHOD"), allowed);
  if (classified == CGI_REQUEST_METHOD_ANY) {
    return CGI_REQUEST_ERROR_METHOD;
  }

  auto *r = static_cast<CgiRequest *>(g_malloc0(sizeof(CgiRequest)));
  r->method = classified;
  const gchar *content_type = plaincgi::reader::variable("CONTENT_TYPE");
  r->content_type = classify_content_type(content_type);
  r->content_type_str = g_strdup(content_type != nullptr ? content_type : "");
  const gchar *query = plaincgi::reader::variable("QUERY_STRING");
  r->query_str = g_strdup(query != nullptr ? query : "");
  plaincgi::read_media_type(r, content_type);
  plaincgi::read_cookies(r);
  *request = r;
  return CGI_REQUEST_OK;
}

CgiRequestResult cgi_request_read_body_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction_or_null) {
  const CgiRequestRestrict &restriction = or_defaults(restriction_or_null);
  switch (body_gate(request, restriction)) {
    case BodyGate::kInvalid:
      return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
    case BodyGate::kMethod:
      return fail(request, CGI_REQUEST_ERROR_METHOD);
    case BodyGate::kNoBody:
      set_empty_body(*request);
      return CGI_REQUEST_OK;
    case BodyGate::kRead:
      break;
  }
  CgiRequest *r = *request;
  gint64 length = 0;
  if (plaincgi::declared_content_length(&length) !=
          plaincgi::Declared::kLength ||
      length > restriction.max_data_length) {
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
  if (static_cast<guint64>(length) >= static_cast<guint64>(PTRDIFF_MAX)) {
    return fail(request, CGI_REQUEST_ERROR_CONTENT_LENGTH);
  }
  const auto size = static_cast<size_t>(length);
  auto *buffer = static_cast<gchar *>(g_try_malloc0(size + 1));
  if (buffer == nullptr) {
    return fail(request, CGI_REQUEST_ERROR_CONTENT_LENGTH);
  }

  if (!plaincgi::reader::read_exact(buffer, size)) {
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

CgiRequestResult cgi_request_read_allowing(
    CgiRequest **request, guint allowed,
    const CgiRequestRestrict *restriction) {
  const CgiRequestResult result =
      cgi_request_read_headers_allowing(request, allowed);
  if (result != CGI_REQUEST_OK) {
    return result;
  }
  return cgi_request_read_body_restricted(request, restriction);
}

gint64 cgi_request_discard_body(gint64 max) {
  gint64 length = 0;
  switch (plaincgi::declared_content_length(&length)) {
    case plaincgi::Declared::kNone:
      return 0;
    case plaincgi::Declared::kMalformed:
      return -1;
    case plaincgi::Declared::kLength:
      break;
  }
  if (length > max) {
    return -1;
  }
  if (!plaincgi::reader::body_open()) {
    return -1;
  }
  gchar buffer[16384];
  gint64 dropped = 0;
  gint64 result = 0;
  while (dropped < length) {
    const gint64 left = length - dropped;
    const size_t want = left < static_cast<gint64>(sizeof buffer)
                            ? static_cast<size_t>(left)
                            : sizeof buffer;
    size_t got = 0;
    const Step step = plaincgi::reader::read_more(buffer, want, &got);
    if (step == Step::kData) {
      dropped += static_cast<gint64>(got);
    } else {
      result = step == Step::kEnd ? 0 : -1;
      break;
    }
  }
  // The buffer held body bytes.
  explicit_bzero(buffer, sizeof buffer);
  return result < 0 ? result : dropped;
}

CgiRequestResult cgi_request_read_body_to_end(
    CgiRequest **request, const CgiRequestRestrict *restriction_or_null) {
  const CgiRequestRestrict &restriction = or_defaults(restriction_or_null);
  gint64 length = 0;
  // Everything but a POST (PUT, PATCH) without a length takes the ordinary
  // body step, with its checks in their order.
  if (body_gate(request, restriction) != BodyGate::kRead ||
      plaincgi::declared_content_length(&length) != plaincgi::Declared::kNone) {
    return cgi_request_read_body_restricted(request, &restriction);
  }
  CgiRequest *r = *request;
  const CgiRequestResult result = read_to_end(r, restriction.max_data_length);
  if (result != CGI_REQUEST_OK) {
    return fail(request, result);
  }
  return CGI_REQUEST_OK;
}

}  // extern "C"
