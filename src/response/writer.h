// The one way the response subsystem writes to standard output.
//
// Every call first writes what the caller left in stdout's stdio buffer,
// so output stays in the order of the calls, then hands its bytes to the
// file descriptor with write(2) itself: nothing the library writes stays
// in a stdio buffer.  An interrupted write is resumed, a full non-blocking
// descriptor is waited on with poll(), and the result is either the count
// of all bytes delivered or a negative value.  The caller's buffered bytes
// get the same care: on glibc they are taken from the stream and written
// by the same loop (stdio's own flush drops them on EINTR and EAGAIN);
// elsewhere stdio flushes them with signals blocked and blocking writes. Signal
// dispositions are left alone: with SIGPIPE ignored, a reader that is gone is
// EPIPE, which is a negative result like any other output error.
#ifndef PLAINCGI_RESPONSE_WRITER_H
#define PLAINCGI_RESPONSE_WRITER_H

#include <stdarg.h>
#include <stddef.h>

#include <glib.h>

namespace plaincgi {

// Returned for a refused call: nothing was written.
inline constexpr gint kRefused = -1;
// Returned when writing failed; a prefix of the bytes may have arrived.
inline constexpr gint kOutputError = -2;

// Where write_bytes() sends its bytes instead of standard output: the
// persistent mode installs one for the exchange it serves.  `write` gets
// the bytes of one call and answers like write_bytes(): `length`, or a
// negative value.
struct Sink {
  gint (*write)(void *context, const gchar *data, size_t length);
  void *context;
};

// Installs `sink` for the calling thread (nullptr: standard output again).
// The sink must outlive its installation.
void set_sink(const Sink *sink);

// Writes `length` bytes.  Returns `length`, or a negative value: kRefused
// (nothing written) when `length` does not fit the result, kOutputError
// when writing the caller's buffered bytes or these failed.  With a sink
// installed in this thread the bytes go to the sink, and stdout is
// neither flushed nor written.
gint write_bytes(const gchar *data, size_t length);

// Formats like g_vprintf() into a buffer of its own, writes the text with
// write_bytes() and wipes the buffer before releasing it (the text may
// hold request data); a format without a "%" is written as it is.  A
// format that fails, or memory for the text that cannot be had, is
// kRefused with nothing written.
gint write_vformat(const gchar *format, va_list args) G_GNUC_PRINTF(1, 0);

// write_vformat() with its arguments in place.
gint write_format(const gchar *format, ...) G_GNUC_PRINTF(1, 2);

}  // namespace plaincgi

#endif  // PLAINCGI_RESPONSE_WRITER_H
