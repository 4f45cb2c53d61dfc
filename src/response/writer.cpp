// The writer: every byte the library sends to standard output leaves
// through write_bytes(), and the two print calls for body text live here.
#include "response/writer.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <glib/gprintf.h>

#include "plaincgi.h"
#include "util/fd_wait.h"

namespace {

// Short texts are formatted on the stack, longer ones in a block of their
// own sized by a first pass.
constexpr size_t kStackText = 512;

// The sink of the calling thread's exchange, or nullptr for stdout.  As
// the reader's source: initial-exec, no symbol of the dynamic loader.
[[gnu::tls_model("initial-exec")]] thread_local const plaincgi::Sink *t_sink =
    nullptr;

}  // namespace

namespace plaincgi {

void set_sink(const Sink *sink) { t_sink = sink; }

gint write_bytes(const gchar *data, size_t length) {
  if (length > static_cast<size_t>(G_MAXINT)) {
    return kRefused;
  }
  if (const Sink *sink = t_sink; sink != nullptr) {
    return sink->write(sink->context, data, length);
  }
  // What the caller printed through stdio goes first.
  if (fflush(stdout) != 0) {
    return kOutputError;
  }
  const int fd = fileno(stdout);
  if (fd < 0) {
    return kOutputError;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT)) {
        return kOutputError;
      }
    } else {
      // An error, or a descriptor that takes no bytes at all.
      return kOutputError;
    }
  }
  return static_cast<gint>(length);
}

gint write_vformat(const gchar *format, va_list args) {
  gchar stack_text[kStackText];
  va_list again;
  va_copy(again, args);
  const gint length = g_vsnprintf(stack_text, sizeof stack_text, format, args);
  gint written = kRefused;
  if (length >= 0 && static_cast<size_t>(length) < sizeof stack_text) {
    written = write_bytes(stack_text, static_cast<size_t>(length));
  } else if (length >= 0) {
    const size_t size = static_cast<size_t>(length) + 1;
    auto *text = static_cast<gchar *>(g_try_malloc(size));
    if (text != nullptr) {
      if (g_vsnprintf(text, size, format, again) == length) {
        written = write_bytes(text, static_cast<size_t>(length));
      }
      cgi_util_zero_free(text, static_cast<gint64>(size));
    }
  }
  va_end(again);
  explicit_bzero(stack_text, sizeof stack_text);
  return written;
}

gint write_format(const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  const gint written = write_vformat(format, args);
  va_end(args);
  return written;
}

}  // namespace plaincgi

extern "C" {

gint cgi_response_print(const gchar *format, ...) {
  if (format == nullptr) {
    return 0;
  }
  va_list args;
  va_start(args, format);
  const gint written = plaincgi::write_vformat(format, args);
  va_end(args);
  return written;
}

gint cgi_response_print_html_escaped(const gchar *text) {
  if (text == nullptr) {
    return 0;
  }
  gchar *escaped = cgi_util_str_htmlescape(text);
  if (escaped == nullptr) {
    return plaincgi::kRefused;
  }
  const gint written = plaincgi::write_bytes(escaped, strlen(escaped));
  cgi_util_zero_free_str(escaped);
  return written;
}

}  // extern "C"
