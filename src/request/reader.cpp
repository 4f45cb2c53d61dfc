// The reader: the current source of this thread and the body reads made
// of its steps; the CGI default source (the environment and standard
// input).
#include "request/reader.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "plaincgi.h"
#include "util/fd_wait.h"

namespace plaincgi::reader {
namespace {

// -- the CGI default: the environment and standard input -------------------

const gchar *environment_variable(void *, const gchar *name) noexcept {
  return g_getenv(name);
}

bool stdin_open(void *) noexcept { return fileno(stdin) >= 0; }

// How many bytes standard input's stdio buffer holds that were not yet
// handed out: bytes the caller's own use of the stream read ahead, which
// come before anything still on the descriptor.  SIZE_MAX where the C
// library does not let that be known: then every byte goes through stdio.
size_t stdin_buffered() noexcept {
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

// One read from stdin's stdio buffer while it holds bytes and from the
// descriptor with read(2) once it is empty, so the stream never reads
// ahead into its buffer.
Step stdin_read(void *, gchar *into, size_t want, size_t *got) noexcept {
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
  const ssize_t n = read(fileno(stdin), into, want);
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

bool stdin_wait(void *) noexcept {
  return plaincgi::wait_for(fileno(stdin), POLLIN);
}

constexpr Source kCgiSource{nullptr, environment_variable, stdin_open,
                            stdin_read, stdin_wait};

// This thread's source; nullptr is the CGI default.  Initial-exec: the
// pointer sits in the static TLS block, reached without __tls_get_addr,
// so the library needs nothing of the dynamic loader.
[[gnu::tls_model("initial-exec")]] thread_local const Source *current = nullptr;

const Source &source() noexcept {
  return current != nullptr ? *current : kCgiSource;
}

}  // namespace

const Source *install(const Source *next) noexcept {
  const Source *previous = current;
  current = next;
  return previous;
}

const gchar *variable(const gchar *name) noexcept {
  const Source &s = source();
  return s.variable(s.context, name);
}

bool body_open() noexcept {
  const Source &s = source();
  return s.open(s.context);
}

bool read_exact(gchar *buffer, size_t size) noexcept {
  const Source &s = source();
  if (!s.open(s.context)) {
    return false;
  }
  size_t done = 0;
  int attempts = 0;
  while (done < size && attempts < CGI_REQUEST_READ_ATTEMPTS) {
    size_t got = 0;
    switch (s.read(s.context, buffer + done, size - done, &got)) {
      case Step::kData:
        done += got;
        break;
      case Step::kRetry:
        break;
      case Step::kWait:
        if (!s.wait(s.context)) {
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

Step read_more(gchar *into, size_t want, size_t *got) noexcept {
  const Source &s = source();
  for (;;) {
    const Step step = s.read(s.context, into, want, got);
    if (step == Step::kWait) {
      if (!s.wait(s.context)) {
        return Step::kError;
      }
    } else if (step != Step::kRetry) {
      return step;
    }
  }
}

}  // namespace plaincgi::reader
