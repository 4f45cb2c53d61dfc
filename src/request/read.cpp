// Reading one request from the CGI environment and standard input.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "request/content_length.h"
#include "request/cookies.h"
#include "request/media.h"
#include "request/methods.h"
#include "request/request.h"
#include "util/fd_wait.h"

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

void set_empty_body(CgiRequest *request) {
  request->data_length = 0;
  request->data = g_strdup("");
}

// How many bytes standard input's stdio buffer holds that were not yet
// handed out: bytes the caller's own use of the stream read ahead, which
// come before anything still on the descriptor.  SIZE_MAX where the C
// library does not let that be known: then every byte goes through stdio.
size_t stdin_buffered() {
#if defined(__GLIBC__)
  // The GNU C library's stream fields are public.  While bytes pushed back
  // with ungetc() are served, the rest of the main buffer waits in the
  // save area.
  constexpr int kInBackup = 0x100;
  const FILE *in = stdin;
  size_t count = static_cast<size_t>(in->_IO_read_end - in->_IO_read_ptr);
  if ((in->_flags & kInBackup) != 0) {
    count += static_cast<size_t>(in->_IO_save_end - in->_IO_save_base);
  }
  return count;
#else
  return SIZE_MAX;
#endif
}

enum class Step {
  kData,   // some bytes arrived
  kRetry,  // interrupted before any byte: ask again
  kWait,   // non-blocking and nothing there yet
  kEnd,    // end of input
  kError,  // a read error
};

// One read of at most `want` bytes into `into`, from stdin's stdio buffer
// while it holds bytes and from the descriptor with read(2) once it is
// empty, so the stream never reads ahead into its buffer.
Step read_some(int fd, gchar *into, size_t want, size_t *got) {
  *got = 0;
  const size_t buffered = stdin_buffered();
  if (buffered > 0) {
    const size_t asked = buffered < want ? buffered : want;
    *got = fread(into, 1, asked, stdin);
    if (*got == asked) {
      return Step::kData;
    }
    // Only where the buffer's fill is unknown can stdio fall short.  Its
    // indicators are cleared so that the next read asks again.
    const int error = errno;
    const bool failed = ferror(stdin) != 0;
    clearerr(stdin);
    if (*got > 0) {
      return Step::kData;
    }
    if (!failed) {
      return Step::kEnd;
    }
    if (error == EINTR) {
      return Step::kRetry;
    }
    return error == EAGAIN || error == EWOULDBLOCK ? Step::kWait : Step::kError;
  }
  const ssize_t n = read(fd, into, want);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return Step::kData;
  }
  if (n == 0) {
    return Step::kEnd;
  }
  if (errno == EINTR) {
    return Step::kRetry;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK ? Step::kWait : Step::kError;
}

// Reads exactly `size` bytes of standard input into `buffer`.  An attempt
// reads until everything is there or the input ends or fails; interrupted
// and non-blocking reads are resumed within it.  Returns false when the
// body is still incomplete after CGI_REQUEST_READ_ATTEMPTS attempts.
bool read_body(gchar *buffer, size_t size) {
  const int fd = fileno(stdin);
  if (fd < 0) {
    return false;
  }
  size_t done = 0;
  int attempts = 0;
  while (done < size && attempts < CGI_REQUEST_READ_ATTEMPTS) {
    size_t got = 0;
    switch (read_some(fd, buffer + done, size - done, &got)) {
      case Step::kData:
        done += got;
        break;
      case Step::kRetry:
        break;
      case Step::kWait:
        if (!plaincgi::wait_for(fd, POLLIN)) {
          ++attempts;
        }
        break;
      case Step::kEnd:
      case Step::kError:
        ++attempts;
        break;
    }
  }
  return done == size;
}

// One read that brings bytes, the end of input or an error: interrupted
// reads are asked again and a non-blocking descriptor is waited on.  For
// the reads that go on to the end of input instead of to a length.
Step read_more(int fd, gchar *into, size_t want, size_t *got) {
  for (;;) {
    const Step step = read_some(fd, into, want, got);
    if (step == Step::kWait) {
      if (!plaincgi::wait_for(fd, POLLIN)) {
        return Step::kError;
      }
    } else if (step != Step::kRetry) {
      return step;
    }
  }
}

// The first block of a body read to its end; it doubles from there.
constexpr size_t kFirstBlock = 64 * 1024;

// Reads standard input to its end into a new body of at most `max` bytes.
// Returns CGI_REQUEST_OK with the body in `r`, CGI_REQUEST_ERROR_READ on a
// read error, or CGI_REQUEST_ERROR_CONTENT_LENGTH when the input holds
// more than `max` bytes or memory for them cannot be had.  Every block
// that held body bytes is wiped before it is released.
CgiRequestResult read_to_end(CgiRequest *r, gint64 max) {
  if (max < 0) {
    return CGI_REQUEST_ERROR_CONTENT_LENGTH;
  }
  const int fd = fileno(stdin);
  if (fd < 0) {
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
    const Step step = read_more(fd, buffer + used, room - used, &got);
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
  const CgiRequestMethod classified =
      plaincgi::allowed_method(g_getenv("REQUEST_METHOD"), allowed);
  if (classified == CGI_REQUEST_METHOD_ANY) {
    return CGI_REQUEST_ERROR_METHOD;
  }

  auto *r = static_cast<CgiRequest *>(g_malloc0(sizeof(CgiRequest)));
  r->method = classified;
  const gchar *content_type = g_getenv("CONTENT_TYPE");
  r->content_type = classify_content_type(content_type);
  r->content_type_str = g_strdup(content_type != nullptr ? content_type : "");
  const gchar *query = g_getenv("QUERY_STRING");
  r->query_str = g_strdup(query != nullptr ? query : "");
  plaincgi::read_media_type(r, content_type);
  plaincgi::read_cookies(r);
  *request = r;
  return CGI_REQUEST_OK;
}

CgiRequestResult cgi_request_read_body_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction) {
  if (request == nullptr || *request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  // A request gets one body: a second step would drop the first one, and
  // any pairs parsed from it, without a wipe.
  if ((*request)->data != nullptr) {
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
  // Standard input is not touched for a request without a body.
  const plaincgi::BodyRule rule = plaincgi::body_rule(r->method);
  if (rule == plaincgi::BodyRule::kNone) {
    set_empty_body(r);
    return CGI_REQUEST_OK;
  }

  gint64 length = 0;
  const plaincgi::Declared declared =
      plaincgi::declared_length(g_getenv("CONTENT_LENGTH"), &length);
  if (declared == plaincgi::Declared::kNone &&
      rule == plaincgi::BodyRule::kIfDeclared) {
    set_empty_body(r);
    return CGI_REQUEST_OK;
  }
  if (declared != plaincgi::Declared::kLength ||
      length > restriction->max_data_length) {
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

  if (!read_body(buffer, size)) {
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
  switch (plaincgi::declared_length(g_getenv("CONTENT_LENGTH"), &length)) {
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
  const int fd = fileno(stdin);
  if (fd < 0) {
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
    const Step step = read_more(fd, buffer, want, &got);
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
    CgiRequest **request, const CgiRequestRestrict *restriction) {
  if (request == nullptr || *request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (restriction == nullptr) {
    restriction = &CGI_REQUEST_RESTRICT_DEFAULTS;
  }
  CgiRequest *r = *request;
  gint64 length = 0;
  // Everything but a POST (PUT, PATCH) without a length takes the ordinary
  // body step, with its checks in their order.
  if (plaincgi::declared_length(g_getenv("CONTENT_LENGTH"), &length) !=
          plaincgi::Declared::kNone ||
      r->data != nullptr ||
      plaincgi::body_rule(r->method) != plaincgi::BodyRule::kRequired ||
      (restriction->method != CGI_REQUEST_METHOD_ANY &&
       restriction->method != r->method)) {
    return cgi_request_read_body_restricted(request, restriction);
  }
  const CgiRequestResult result = read_to_end(r, restriction->max_data_length);
  if (result != CGI_REQUEST_OK) {
    return fail(request, result);
  }
  return CGI_REQUEST_OK;
}

}  // extern "C"
