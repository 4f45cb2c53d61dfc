// The one way the request subsystem takes in a request: every
// meta-variable (the headers step, cgi_request_get_header, the cookies,
// the answer to a refused read) and every body byte (the body step, the
// read to the end, the discard) comes through here, as every print goes
// through the writer.
//
// Where they come from is a Source: a table of functions and the context
// they are called with.  Each thread has one current source, which is
// the CGI default unless a persistent mode installed another for the
// exchange it serves on that thread: the process environment
// (g_getenv) for the meta-variables, standard input for the body.  The
// default reads standard input past what the caller's own use of stdin
// left in its stdio buffer (those bytes come first) with read(2), so the
// stream never reads ahead, and never touches the stream otherwise.
//
// Internal: nothing here is exported.  The current source is a
// thread_local pointer (a trivial type, so no guard and no constructor
// run for it: the library is built with -fno-threadsafe-statics) in the
// initial-exec TLS model, so the library needs no symbol of the dynamic
// loader.
#ifndef PLAINCGI_REQUEST_READER_H
#define PLAINCGI_REQUEST_READER_H

#include <stddef.h>

#include <glib.h>

namespace plaincgi::reader {

// What one read of a source brought.
enum class Step {
  kData,   // some bytes arrived
  kRetry,  // interrupted before any byte: ask again
  kWait,   // nothing there yet, and the read would have blocked
  kEnd,    // end of the body
  kError,  // a read error
};

// Where one exchange's meta-variables and body bytes come from.  Every
// function gets `context` as its first argument.
struct Source {
  void *context;
  // The value of the meta-variable `name` (a CGI name: REQUEST_METHOD,
  // CONTENT_LENGTH, HTTP_COOKIE, ...), or NULL when it is not set; the
  // text stays valid until the exchange ends.
  const gchar *(*variable)(void *context, const gchar *name) noexcept;
  // Whether the body can be read at all; when not, the body operations
  // below fail before they allocate or read anything.
  bool (*open)(void *context) noexcept;
  // One read of at most `want` (> 0) bytes into `into`, setting *got to
  // the number of bytes read (0 unless kData).
  Step (*read)(void *context, gchar *into, size_t want, size_t *got) noexcept;
  // After kWait: returns once a read may bring bytes (or report the end
  // or an error); false when waiting itself failed.
  bool (*wait)(void *context) noexcept;
};

// Makes `source` the current one of this thread, for the exchange it
// serves (it must stay valid while it is current); nullptr brings back
// the CGI default.  Returns the source that was current (nullptr for the
// default).
const Source *install(const Source *source) noexcept;

// The current source's value of the meta-variable `name`, or NULL.
const gchar *variable(const gchar *name) noexcept;

// Whether the current source's body can be read at all.
bool body_open() noexcept;

// Reads exactly `size` bytes of the body into `buffer`.  An attempt reads
// until everything is there or the body ends or fails; interrupted and
// waiting reads are resumed within it.  Returns false when the body is
// still incomplete after CGI_REQUEST_READ_ATTEMPTS attempts, or when it
// cannot be read at all.
bool read_exact(gchar *buffer, size_t size) noexcept;

// One read of at most `want` (> 0) bytes that brings bytes (kData, with
// *got set), the end of the body (kEnd) or an error (kError): interrupted
// reads are asked again and waiting ones are waited for.  For the reads
// that go on to the end of the body instead of to a length.
Step read_more(gchar *into, size_t want, size_t *got) noexcept;

}  // namespace plaincgi::reader

#endif  // PLAINCGI_REQUEST_READER_H
