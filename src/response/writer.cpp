// The writer: every byte the library sends to standard output leaves
// through write_bytes(), and the two print calls for body text live here.
#include "response/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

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

// Hands all `length` bytes to `fd`: an interrupted write is resumed, a
// full non-blocking descriptor is waited on.  Sets *done to the bytes
// delivered; false on an output error.
bool write_all(int fd, const gchar *data, size_t length, size_t *done) {
  *done = 0;
  while (*done < length) {
    const ssize_t n = write(fd, data + *done, length - *done);
    if (n > 0) {
      *done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!plaincgi::wait_for(fd, POLLOUT)) {
        return false;
      }
    } else {
      // An error, or a descriptor that takes no bytes at all.
      return false;
    }
  }
  return true;
}

// PLAINCGI_STDIO_FALLBACK builds the way of other C libraries on glibc
// too, for the tests.
#if defined(__GLIBC__) && !defined(PLAINCGI_STDIO_FALLBACK)

// The GNU C library's stream fields are public (the intake reads stdin's
// the same way).  What the caller printed and stdio still holds lies
// between _IO_write_base and _IO_write_ptr while the stream is writing.
// Those bytes go out through write_all(), so a signal or a full
// non-blocking descriptor costs none of them, whereas fflush() drops the
// whole buffer on EINTR and EAGAIN.  The bytes that arrived leave the
// buffer (and are wiped there: they may hold request data); on an output
// error the rest stays for a later call.
bool write_callers_stdio(int fd) {
  constexpr int kCurrentlyPutting = 0x800;
  // A wide-oriented stream keeps its text in a buffer of its own.
  if (fwide(stdout, 0) > 0) {
    return fflush(stdout) == 0;
  }
  FILE *out = stdout;
  flockfile(out);
  bool ok = true;
  if ((out->_flags & kCurrentlyPutting) != 0 &&
      out->_IO_write_ptr > out->_IO_write_base) {
    gchar *base = out->_IO_write_base;
    const auto pending = static_cast<size_t>(out->_IO_write_ptr - base);
    size_t done = 0;
    ok = write_all(fd, base, pending, &done);
    memmove(base, base + done, pending - done);
    explicit_bzero(base + (pending - done), done);
    out->_IO_write_ptr = base + (pending - done);
    // Bytes went past stdio: the position it keeps is no longer known.
    out->_offset = -1;
  }
  funlockfile(out);
  return ok;
}

#else

// Elsewhere the buffer cannot be reached, and stdio may drop it when its
// flush is interrupted or finds the descriptor full.  So the flush runs
// with the asynchronous signals blocked and, when the descriptor is
// non-blocking, with blocking writes until it is done.
bool write_callers_stdio(int fd) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigdelset(&all, SIGSEGV);
  sigdelset(&all, SIGBUS);
  sigdelset(&all, SIGFPE);
  sigdelset(&all, SIGILL);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int flags = fcntl(fd, F_GETFL);
  const bool nonblocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
  if (nonblocking) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  const bool ok = fflush(stdout) == 0;
  if (nonblocking) {
    fcntl(fd, F_SETFL, flags);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

#endif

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
  const int fd = fileno(stdout);
  if (fd < 0) {
    return kOutputError;
  }
  // What the caller printed through stdio goes first.
  if (!write_callers_stdio(fd)) {
    return kOutputError;
  }
  size_t done = 0;
  if (!write_all(fd, data, length, &done)) {
    return kOutputError;
  }
  return static_cast<gint>(length);
}

gint write_vformat(const gchar *format, va_list args) {
  // A format without a conversion is its own text: written as it is, with
  // no copy to make and wipe.
  const size_t plain = strcspn(format, "%");
  if (format[plain] == '\0') {
    return write_bytes(format, plain);
  }
  gchar stack_text[kStackText];
  va_list again;
  va_copy(again, args);
  const gint length = g_vsnprintf(stack_text, sizeof stack_text, format, args);
  const bool fits =
      length >= 0 && static_cast<size_t>(length) < sizeof stack_text;
  gint written = kRefused;
  if (fits) {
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
  // What the first pass wrote: the text and its terminator, cut to the
  // buffer (all of it when the formatting failed).
  explicit_bzero(stack_text,
                 fits ? static_cast<size_t>(length) + 1 : sizeof stack_text);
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
