// The persistent mode's internal interface, for the tests, the fuzz
// target and the benchmark that drive one connection without a listening
// socket.
#ifndef PLAINCGI_SERVER_SERVER_H
#define PLAINCGI_SERVER_SERVER_H

#include <stddef.h>

#include "plaincgi.h"

namespace plaincgi::fcgi {

// A server for the one connected socket `fd`, which it takes over (and
// closes): its accept serves the requests of that connection, then
// answers CGI_SERVER_END_ERROR.  NULL when memory cannot be had.
CgiServer *server_for_connection(int fd);

// The value of the current request's meta-variable `name`, or nullptr.
const gchar *variable(CgiServer *server, const gchar *name);

// What a body read brought.
enum class BodyStep {
  kData,   // *got bytes (at least one) are in `into`
  kEnd,    // the FCGI_STDIN stream ended
  kError,  // the request was aborted or the connection failed
};

// Reads at most `want` (> 0) bytes of the current request's body.
BodyStep read_body(CgiServer *server, gchar *into, size_t want, size_t *got);

}  // namespace plaincgi::fcgi

#endif  // PLAINCGI_SERVER_SERVER_H
