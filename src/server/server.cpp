// The persistent mode: a FastCGI responder serving one connection at a
// time, one request at a time.
#include "server/server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "request/reader.h"
#include "response/writer.h"
#include "server/params.h"
#include "server/record.h"

namespace {

namespace fcgi = plaincgi::fcgi;

// The record buffer holds the largest record there can be, so a record is
// always read whole before it is handled.
constexpr size_t kInSize = fcgi::kMaxRecord;
// At most this many addresses of FCGI_WEB_SERVER_ADDRS are kept.
constexpr size_t kMaxAllowed = 16;

struct Allowed {
  int family;  // AF_INET or AF_INET6
  guchar address[16];
};

enum class Pump {
  kRecord,   // a whole record is at the front of the buffer
  kNone,     // no whole record yet (only when not waiting)
  kClosed,   // the peer closed the connection between records
  kBroken,   // malformed stream, read error, or closed mid-record
  kTimeout,  // no byte for the stall timeout
  kStopped,  // cgi_server_stop() while waiting for a new request
};

}  // namespace

struct CgiServer {
  int listen_fd;
  bool owns_listen;
  gchar *unix_path;  // the path this server created, removed at close
  bool cgi_mode;
  bool cgi_served;
  bool check_peer;  // FCGI_WEB_SERVER_ADDRS applies
  Allowed allowed[kMaxAllowed];
  size_t allowed_count;

  int conn;  // the connection, or -1
  // The connection was just accepted: its peer most likely wrote its
  // request right after connecting, so the first read does not wait first.
  bool fresh;
  bool single_connection;
  // The request being served.
  bool in_request;
  guint16 id;
  bool keep;
  bool aborted;
  bool broken;
  bool stdin_ended;
  bool input_closed;        // the peer shut its side: no more records come
  const guchar *stdin_ptr;  // body bytes of the current record not yet read
  size_t stdin_left;

  // Bytes read from the connection: [in_start, in_end) not yet handled;
  // the record at in_start is `record_size` bytes when one is held.
  guchar *in;
  size_t in_start;
  size_t in_end;
  size_t record_size;
  fcgi::Header record;
  // The record at in_start is the next request's FCGI_BEGIN_REQUEST, seen
  // while the current one was answered: the next pump hands it out again.
  bool held;

  fcgi::Params params;
  // Output collected for one FCGI_STDOUT record, after cgi_server_buffer_
  // output(): the header's room first, then at most kMaxContent bytes.
  guchar *out;
  size_t out_used;
  bool buffering;
  int timeout_ms;
  volatile sig_atomic_t stop;
  plaincgi::Sink sink;
  plaincgi::reader::Source source;
  const plaincgi::reader::Source *previous_source;  // put back at the end
};

namespace {

// ---- the connection's bytes -------------------------------------------

// Waits for `events` on the connection.  False on timeout or failure;
// `*interrupted` tells a signal.
bool wait_conn(CgiServer *s, short events, bool *interrupted) {
  pollfd p = {s->conn, events, 0};
  const int timeout = s->timeout_ms > 0 ? s->timeout_ms : -1;
  const int ready = poll(&p, 1, timeout);
  *interrupted = ready < 0 && errno == EINTR;
  return ready > 0;
}

// Waits until the connection has bytes (or an end or error the next recv
// reports).  False on timeout, and between requests (`idle`) when
// cgi_server_stop() was called.
bool wait_readable(CgiServer *s, bool idle) {
  for (;;) {
    if (idle && s->stop) {
      return false;
    }
    bool interrupted = false;
    if (wait_conn(s, POLLIN, &interrupted)) {
      return true;
    }
    if (!interrupted) {
      return false;
    }
  }
}

// Drops the record that was handled, wiping its bytes.
void release_record(CgiServer *s) {
  if (s->record_size > 0) {
    explicit_bzero(s->in + s->in_start, s->record_size);
    s->in_start += s->record_size;
    s->record_size = 0;
    if (s->in_start == s->in_end) {
      s->in_start = 0;
      s->in_end = 0;
    }
  }
}

// Reads until a whole record is at the front of the buffer.  `wait`:
// false returns kNone instead of waiting; `idle`: between requests, when
// cgi_server_stop() ends the wait.
Pump pump(CgiServer *s, bool wait, bool idle) {
  if (s->held) {
    s->held = false;
    return Pump::kRecord;
  }
  release_record(s);
  for (;;) {
    const size_t have = s->in_end - s->in_start;
    if (have >= fcgi::kHeaderSize) {
      fcgi::Header h;
      if (!fcgi::parse_header(s->in + s->in_start, &h)) {
        return Pump::kBroken;
      }
      const size_t need =
          fcgi::kHeaderSize + h.content_length + h.padding_length;
      if (have >= need) {
        s->record = h;
        s->record_size = need;
        return Pump::kRecord;
      }
    }
    if (s->in_start > 0) {
      // Move the start of the next record to the front; what it leaves
      // behind is wiped.
      memmove(s->in, s->in + s->in_start, have);
      explicit_bzero(s->in + have, s->in_end - have);
      s->in_start = 0;
      s->in_end = have;
    }
    // With nothing buffered on a connection that served a request the
    // peer has most likely sent nothing yet either: wait first rather than
    // ask and be told EAGAIN.
    if (wait && have == 0 && !s->fresh && !wait_readable(s, idle)) {
      return idle && s->stop ? Pump::kStopped : Pump::kTimeout;
    }
    s->fresh = false;
    const ssize_t n =
        recv(s->conn, s->in + s->in_end, kInSize - s->in_end, MSG_DONTWAIT);
    if (n > 0) {
      s->in_end += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      return have == 0 ? Pump::kClosed : Pump::kBroken;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Pump::kBroken;
    }
    if (!wait) {
      return Pump::kNone;
    }
    if (!wait_readable(s, idle)) {
      return idle && s->stop ? Pump::kStopped : Pump::kTimeout;
    }
  }
}

// Sends the bytes of `iov` whole, waiting up to the stall timeout while
// the socket is full.
bool send_all(CgiServer *s, iovec *iov, int count) {
  while (count > 0) {
    msghdr message = {};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = sendmsg(s->conn, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
      }
      bool interrupted = false;
      while (!wait_conn(s, POLLOUT, &interrupted)) {
        if (!interrupted) {
          return false;
        }
      }
      continue;
    }
    auto sent = static_cast<size_t>(n);
    while (count > 0 && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<guchar *>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

bool send_bytes(CgiServer *s, const guchar *bytes, size_t length) {
  iovec iov = {const_cast<guchar *>(bytes), length};
  return send_all(s, &iov, 1);
}

void close_conn(CgiServer *s) {
  if (s->conn >= 0) {
    close(s->conn);
    s->conn = -1;
  }
  explicit_bzero(s->in, s->in_end);
  s->in_start = 0;
  s->in_end = 0;
  s->record_size = 0;
  s->held = false;
}

// ---- records that are not the current request's streams ----------------

// Answers management records, refuses a second request and notes an
// abort.  False when the connection must end.
bool handle_other(CgiServer *s) {
  const fcgi::Header &h = s->record;
  const guchar *content = s->in + s->in_start + fcgi::kHeaderSize;
  if (h.request_id == 0) {
    if (h.type == fcgi::kGetValues) {
      guchar answer[fcgi::kHeaderSize + 128];
      const size_t length = fcgi::answer_get_values(
          content, h.content_length, {1, 1}, answer + fcgi::kHeaderSize,
          sizeof answer - fcgi::kHeaderSize);
      fcgi::build_header(answer, fcgi::kGetValuesResult, 0, length, 0);
      return send_bytes(s, answer, fcgi::kHeaderSize + length);
    }
    guchar answer[fcgi::kUnknownTypeRecord];
    fcgi::build_unknown_type(answer, h.type);
    return send_bytes(s, answer, sizeof answer);
  }
  if (h.type == fcgi::kBeginRequest) {
    if (s->in_request && h.request_id == s->id) {
      return false;  // the same request begun twice
    }
    guchar answer[fcgi::kEndRequestRecord];
    fcgi::build_end_request(answer, h.request_id, 0, fcgi::kCantMpxConn);
    return send_bytes(s, answer, sizeof answer);
  }
  if (h.type == fcgi::kAbortRequest) {
    if (s->in_request && h.request_id == s->id) {
      s->aborted = true;
    }
    return true;
  }
  if (h.type > fcgi::kUnknownType || h.type == 0) {
    guchar answer[fcgi::kUnknownTypeRecord];
    fcgi::build_unknown_type(answer, h.type);
    return send_bytes(s, answer, sizeof answer);
  }
  // Input of a request that is not current (what a request that ended
  // left unread), or a type only a responder sends: dropped.
  return true;
}

// ---- the current request's output --------------------------------------

// Reads what the peer sent meanwhile, without waiting, while no body bytes
// are held: an abort, management records, the body's first record.
void look_at_input(CgiServer *s) {
  while (s->stdin_left == 0 && !s->aborted && !s->broken && !s->input_closed &&
         !s->held) {
    const Pump p = pump(s, false, false);
    if (p == Pump::kNone) {
      return;
    }
    if (p == Pump::kClosed) {
      // A peer may shut its side once it sent everything and still read
      // the answer.
      s->input_closed = true;
      return;
    }
    if (p != Pump::kRecord) {
      s->broken = true;
      return;
    }
    const fcgi::Header &h = s->record;
    if (h.type == fcgi::kStdin && h.request_id == s->id && !s->stdin_ended) {
      if (h.content_length == 0) {
        s->stdin_ended = true;
      } else {
        s->stdin_ptr = s->in + s->in_start + fcgi::kHeaderSize;
        s->stdin_left = h.content_length;
      }
    } else if (h.type == fcgi::kBeginRequest && h.request_id != 0 &&
               s->stdin_ended) {
      // A peer that sends the next request once this one's body is
      // complete: it waits for its turn.
      s->held = true;
    } else if (!handle_other(s)) {
      s->broken = true;
    }
  }
}

// Sends the collected output as one FCGI_STDOUT record and wipes it.
bool flush_output(CgiServer *s) {
  if (s->out_used == 0) {
    return true;
  }
  fcgi::build_header(s->out, fcgi::kStdout, s->id, s->out_used, 0);
  const bool sent = send_bytes(s, s->out, fcgi::kHeaderSize + s->out_used);
  explicit_bzero(s->out + fcgi::kHeaderSize, s->out_used);
  s->out_used = 0;
  return sent;
}

// A print call's bytes into the collected output; full records go out.
gint buffer_stdout(CgiServer *s, const gchar *data, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (s->out_used == fcgi::kMaxContent) {
      look_at_input(s);
      if (s->aborted || s->broken) {
        return plaincgi::kOutputError;
      }
      if (!flush_output(s)) {
        s->broken = true;
        return plaincgi::kOutputError;
      }
    }
    const size_t room = fcgi::kMaxContent - s->out_used;
    const size_t n = length - done < room ? length - done : room;
    memcpy(s->out + fcgi::kHeaderSize + s->out_used, data + done, n);
    s->out_used += n;
    done += n;
  }
  return static_cast<gint>(length);
}

gint write_stdout(void *context, const gchar *data, size_t length) {
  auto *s = static_cast<CgiServer *>(context);
  if (s->buffering && !s->aborted && !s->broken) {
    return buffer_stdout(s, data, length);
  }
  look_at_input(s);
  if (s->aborted || s->broken) {
    return plaincgi::kOutputError;
  }
  size_t done = 0;
  while (done < length) {
    const size_t chunk =
        length - done < fcgi::kMaxContent ? length - done : fcgi::kMaxContent;
    guchar header[fcgi::kHeaderSize];
    fcgi::build_header(header, fcgi::kStdout, s->id, chunk, 0);
    iovec iov[2] = {{header, sizeof header},
                    {const_cast<gchar *>(data + done), chunk}};
    if (!send_all(s, iov, 2)) {
      s->broken = true;
      return plaincgi::kOutputError;
    }
    done += chunk;
  }
  return static_cast<gint>(length);
}

// ---- the exchange -------------------------------------------------------

// The reader's source for the exchange: the params and FCGI_STDIN.
const gchar *source_variable(void *context, const gchar *name) noexcept {
  return fcgi::variable(static_cast<CgiServer *>(context), name);
}

bool source_open(void *context) noexcept {
  const auto *s = static_cast<const CgiServer *>(context);
  return s->in_request && !s->aborted && !s->broken;
}

plaincgi::reader::Step source_read(void *context, gchar *into, size_t want,
                                   size_t *got) noexcept {
  switch (fcgi::read_body(static_cast<CgiServer *>(context), into, want, got)) {
    case fcgi::BodyStep::kData:
      return plaincgi::reader::Step::kData;
    case fcgi::BodyStep::kEnd:
      return plaincgi::reader::Step::kEnd;
    case fcgi::BodyStep::kError:
      break;
  }
  return plaincgi::reader::Step::kError;
}

// A body read waits inside the read itself, bounded by the stall timeout.
bool source_wait(void *) noexcept { return true; }

void install(CgiServer *s) {
  plaincgi::set_sink(&s->sink);
  s->previous_source = plaincgi::reader::install(&s->source);
}

void uninstall(CgiServer *s) {
  plaincgi::set_sink(nullptr);
  plaincgi::reader::install(s->previous_source);
  s->previous_source = nullptr;
}

// Ends the current request; false when its end could not be delivered.
bool end_request(CgiServer *s) {
  if (!s->in_request) {
    return true;
  }
  uninstall(s);
  bool delivered = !s->broken;
  if (!s->broken) {
    guchar tail[fcgi::kHeaderSize + fcgi::kEndRequestRecord];
    size_t length = 0;
    if (!s->aborted) {
      fcgi::build_header(tail, fcgi::kStdout, s->id, 0, 0);
      length = fcgi::kHeaderSize;
    }
    fcgi::build_end_request(tail + length, s->id, 0, fcgi::kRequestComplete);
    length += fcgi::kEndRequestRecord;
    // Collected output goes out with the end, in one send.
    const bool collected = s->buffering && !s->aborted && s->out_used > 0;
    if (collected) {
      fcgi::build_header(s->out, fcgi::kStdout, s->id, s->out_used, 0);
    }
    iovec iov[2] = {{s->out, fcgi::kHeaderSize + s->out_used}, {tail, length}};
    delivered = collected ? send_all(s, iov, 2) : send_all(s, iov + 1, 1);
  }
  explicit_bzero(s->out + fcgi::kHeaderSize, s->out_used);
  s->out_used = 0;
  s->buffering = false;
  s->params.clear();
  s->in_request = false;
  s->stdin_ptr = nullptr;
  s->stdin_left = 0;
  if (!delivered || s->broken || !s->keep || s->input_closed) {
    close_conn(s);
  } else if (!s->held) {
    release_record(s);
  }
  s->aborted = false;
  s->broken = false;
  return delivered;
}

// Waits for FCGI_BEGIN_REQUEST of role RESPONDER and takes it.
Pump wait_begin(CgiServer *s) {
  for (;;) {
    const Pump p = pump(s, true, true);
    if (p != Pump::kRecord) {
      return p;
    }
    const fcgi::Header &h = s->record;
    if (h.type == fcgi::kBeginRequest && h.request_id != 0) {
      fcgi::BeginRequest begin;
      if (!fcgi::parse_begin_request(s->in + s->in_start + fcgi::kHeaderSize,
                                     h.content_length, &begin)) {
        return Pump::kBroken;
      }
      if (begin.role != fcgi::kResponder) {
        guchar answer[fcgi::kEndRequestRecord];
        fcgi::build_end_request(answer, h.request_id, 0, fcgi::kUnknownRole);
        if (!send_bytes(s, answer, sizeof answer)) {
          return Pump::kBroken;
        }
        if ((begin.flags & fcgi::kKeepConn) == 0) {
          return Pump::kClosed;
        }
        continue;
      }
      s->in_request = true;
      s->id = h.request_id;
      s->keep = (begin.flags & fcgi::kKeepConn) != 0;
      s->aborted = false;
      s->broken = false;
      s->stdin_ended = false;
      s->input_closed = false;
      s->stdin_ptr = nullptr;
      s->stdin_left = 0;
      return Pump::kRecord;
    }
    if (!handle_other(s)) {
      return Pump::kBroken;
    }
  }
}

// Reads the FCGI_PARAMS stream of the request just begun.  kRecord when it
// ended and decoded; kNone when the request was aborted before (it is
// then ended); anything else ends the connection.
Pump read_params(CgiServer *s) {
  for (;;) {
    const Pump p = pump(s, true, false);
    if (p != Pump::kRecord) {
      return p;
    }
    const fcgi::Header &h = s->record;
    if (h.request_id == s->id &&
        (h.type == fcgi::kStdin || h.type == fcgi::kData)) {
      return Pump::kBroken;  // body bytes before the params ended
    }
    if (h.type == fcgi::kParams && h.request_id == s->id) {
      if (h.content_length == 0) {
        return s->params.decode() ? Pump::kRecord : Pump::kBroken;
      }
      if (!s->params.append(s->in + s->in_start + fcgi::kHeaderSize,
                            h.content_length)) {
        return Pump::kBroken;
      }
      continue;
    }
    if (!handle_other(s)) {
      return Pump::kBroken;
    }
    if (s->aborted) {
      return Pump::kNone;
    }
  }
}

// Takes the next connection from the listening socket.  CGI_REQUEST_OK
// when there is one, a CGI_SERVER_END_* code when the server ends.
CgiRequestResult next_connection(CgiServer *s) {
  for (;;) {
    if (s->stop) {
      return CGI_SERVER_END_STOPPED;
    }
    // accept() itself waits on a blocking socket: the kernel wakes one of
    // the processes that share it per connection, where poll() would wake
    // them all.  A non-blocking one is waited on with poll().
    sockaddr_storage peer = {};
    socklen_t peer_length = sizeof peer;
    const int fd = accept4(s->listen_fd, reinterpret_cast<sockaddr *>(&peer),
                           &peer_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p = {s->listen_fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) {
          return CGI_SERVER_END_ERROR;
        }
        continue;
      }
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK ||
          errno == EOPNOTSUPP || errno == EFAULT) {
        return CGI_SERVER_END_ERROR;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        // Out of descriptors or memory for now: try again a little later.
        poll(nullptr, 0, 100);
      }
      continue;  // another process took it, or the peer left
    }
    if (s->check_peer) {
      bool allowed = false;
      const guchar *address = nullptr;
      int family = peer.ss_family;
      if (family == AF_INET) {
        address = reinterpret_cast<const guchar *>(
            &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr);
      } else if (family == AF_INET6) {
        const auto *in6 = &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr;
        address = reinterpret_cast<const guchar *>(in6);
        if (IN6_IS_ADDR_V4MAPPED(in6)) {
          family = AF_INET;
          address += 12;
        }
      }
      for (size_t i = 0; address != nullptr && i < s->allowed_count; ++i) {
        const size_t size = family == AF_INET ? 4 : 16;
        allowed =
            allowed || (s->allowed[i].family == family &&
                        memcmp(s->allowed[i].address, address, size) == 0);
      }
      if (!allowed) {
        close(fd);
        continue;
      }
    }
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
      // Every print is a record sent when it is made.  With Nagle's
      // algorithm a short send waits for the acknowledgement of the one
      // before it, which a peer that has nothing to send back delays (40
      // ms on Linux): on a kept connection nearly every answer of several
      // prints would wait that long.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    s->conn = fd;
    s->fresh = true;
    return CGI_REQUEST_OK;
  }
}

// ---- opening ------------------------------------------------------------

bool is_listening(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
         listening != 0;
}

bool is_tcp(int fd) {
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  return getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) ==
             0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

CgiServer *new_server() {
  auto *s = static_cast<CgiServer *>(g_try_malloc0(sizeof(CgiServer)));
  if (s == nullptr) {
    return nullptr;
  }
  s->listen_fd = -1;
  s->conn = -1;
  s->timeout_ms = CGI_SERVER_STALL_TIMEOUT_MS;
  s->sink = {write_stdout, s};
  s->source = {s, source_variable, source_open, source_read, source_wait};
  return s;
}

// The record buffer and the params blocks; false without memory.
bool add_buffers(CgiServer *s) {
  s->in = static_cast<guchar *>(g_try_malloc(kInSize));
  s->out = static_cast<guchar *>(
      g_try_malloc(fcgi::kHeaderSize + fcgi::kMaxContent));
  return s->in != nullptr && s->out != nullptr && s->params.init();
}

// FCGI_WEB_SERVER_ADDRS, read once.
void read_allowed(CgiServer *s) {
  const gchar *list = g_getenv("FCGI_WEB_SERVER_ADDRS");
  if (list == nullptr) {
    return;
  }
  s->check_peer = true;
  gchar **entries = g_strsplit(list, ",", -1);
  for (gchar **entry = entries; *entry != nullptr; ++entry) {
    g_strstrip(*entry);
    if (s->allowed_count == kMaxAllowed) {
      break;
    }
    Allowed &a = s->allowed[s->allowed_count];
    if (inet_pton(AF_INET, *entry, a.address) == 1) {
      a.family = AF_INET;
      ++s->allowed_count;
    } else if (inet_pton(AF_INET6, *entry, a.address) == 1) {
      a.family = AF_INET6;
      ++s->allowed_count;
    }
  }
  g_strfreev(entries);
}

// "unix:/path": a new socket, mode 0660; a stale socket at the path is
// replaced, anything else there is left alone.
int open_unix(const gchar *path, int *error) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const size_t length = strlen(path);
  if (length == 0 || length >= sizeof address.sun_path) {
    *error = EINVAL;
    return -1;
  }
  memcpy(address.sun_path, path, length);
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = EEXIST;
      return -1;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      *error = errno;
      return -1;
    }
    const int connected =
        connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const int connect_error = errno;
    close(probe);
    if (connected == 0 || connect_error != ECONNREFUSED) {
      *error = EEXIST;  // somebody listens there
      return -1;
    }
    if (unlink(path) != 0) {
      *error = errno;
      return -1;
    }
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // The mode is set at bind, and again after it should the umask have
  // been changed meanwhile by another thread.
  const mode_t old_mask = umask(0117);
  const int bound =
      bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  const int bind_error = errno;
  umask(old_mask);
  if (bound != 0 || chmod(path, 0660) != 0 || listen(fd, SOMAXCONN) != 0) {
    *error = bound != 0 ? bind_error : errno;
    if (bound == 0) {
      unlink(path);
    }
    close(fd);
    return -1;
  }
  return fd;
}

// "host:port", the host an IPv6 address in brackets or anything
// getaddrinfo() resolves.
int open_tcp(const gchar *address, int *error) {
  const gchar *colon = strrchr(address, ':');
  if (colon == nullptr || colon[1] == '\0') {
    *error = EINVAL;
    return -1;
  }
  for (const gchar *p = colon + 1; *p != '\0'; ++p) {
    if (!g_ascii_isdigit(*p)) {
      *error = EINVAL;
      return -1;
    }
  }
  gchar *host = g_strndup(address, static_cast<gsize>(colon - address));
  gchar *name = host;
  const size_t host_length = strlen(host);
  if (host_length >= 2 && host[0] == '[' && host[host_length - 1] == ']') {
    host[host_length - 1] = '\0';
    name = host + 1;
  } else if (strchr(host, ':') != nullptr) {
    g_free(host);
    *error = EINVAL;  // an IPv6 address needs its brackets
    return -1;
  }
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const int resolved =
      getaddrinfo(*name != '\0' ? name : nullptr, colon + 1, &hints, &found);
  g_free(host);
  if (resolved != 0) {
    *error = EINVAL;
    return -1;
  }
  int fd = -1;
  *error = EADDRNOTAVAIL;
  for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
      *error = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Descriptor 3 when systemd passed this process its sockets.
bool socket_activated() {
  const gchar *pid = g_getenv("LISTEN_PID");
  const gchar *fds = g_getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) {
    return false;
  }
  gchar *end = nullptr;
  const guint64 listen_pid = g_ascii_strtoull(pid, &end, 10);
  if (end == pid || *end != '\0' ||
      listen_pid != static_cast<guint64>(getpid())) {
    return false;
  }
  const guint64 count = g_ascii_strtoull(fds, &end, 10);
  return end != fds && *end == '\0' && count >= 1 && is_listening(3);
}

}  // namespace

namespace plaincgi::fcgi {

CgiServer *server_for_connection(int fd) {
  CgiServer *s = new_server();
  if (s == nullptr || !add_buffers(s)) {
    cgi_server_close(s);
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  s->conn = fd;
  s->single_connection = true;
  return s;
}

const gchar *variable(CgiServer *server, const gchar *name) {
  if (server == nullptr || !server->in_request || name == nullptr) {
    return nullptr;
  }
  return server->params.lookup(name);
}

BodyStep read_body(CgiServer *s, gchar *into, size_t want, size_t *got) {
  *got = 0;
  while (s->stdin_left == 0) {
    if (s->aborted || s->broken) {
      return BodyStep::kError;
    }
    if (s->stdin_ended) {
      return BodyStep::kEnd;
    }
    const Pump p = pump(s, true, false);
    if (p != Pump::kRecord) {
      s->broken = true;
      return BodyStep::kError;
    }
    const Header &h = s->record;
    if (h.type == kStdin && h.request_id == s->id) {
      if (h.content_length == 0) {
        s->stdin_ended = true;
      } else {
        s->stdin_ptr = s->in + s->in_start + kHeaderSize;
        s->stdin_left = h.content_length;
      }
    } else if (!handle_other(s)) {
      s->broken = true;
    }
  }
  if (s->aborted || s->broken) {
    return BodyStep::kError;
  }
  const size_t n = want < s->stdin_left ? want : s->stdin_left;
  memcpy(into, s->stdin_ptr, n);
  s->stdin_ptr += n;
  s->stdin_left -= n;
  *got = n;
  return BodyStep::kData;
}

}  // namespace plaincgi::fcgi

extern "C" {

CgiServer *cgi_server_open(const gchar *address) {
  CgiServer *s = new_server();
  if (s == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (address == nullptr) {
    if (is_listening(0)) {
      s->listen_fd = 0;
    } else if (socket_activated()) {
      s->listen_fd = 3;
    } else {
      s->cgi_mode = true;
      return s;
    }
  } else {
    int error = 0;
    if (g_str_has_prefix(address, "unix:")) {
      s->listen_fd = open_unix(address + 5, &error);
      if (s->listen_fd >= 0) {
        s->unix_path = g_strdup(address + 5);
      }
    } else {
      s->listen_fd = open_tcp(address, &error);
    }
    if (s->listen_fd < 0) {
      g_free(s);
      errno = error;
      return nullptr;
    }
    s->owns_listen = true;
  }
  if (is_tcp(s->listen_fd)) {
    read_allowed(s);
  }
  if (!add_buffers(s)) {
    cgi_server_close(s);
    errno = ENOMEM;
    return nullptr;
  }
  return s;
}

CgiRequestResult cgi_server_accept(CgiServer *server) {
  if (server == nullptr) {
    return CGI_SERVER_END_INVALID;
  }
  cgi_server_finish(server);
  if (server->cgi_mode) {
    if (server->cgi_served) {
      return CGI_SERVER_END_SERVED;
    }
    server->cgi_served = true;
    return CGI_REQUEST_OK;
  }
  for (;;) {
    if (server->stop) {
      return CGI_SERVER_END_STOPPED;
    }
    if (server->conn < 0) {
      if (server->single_connection || server->listen_fd < 0) {
        return CGI_SERVER_END_ERROR;
      }
      const CgiRequestResult next = next_connection(server);
      if (next != CGI_REQUEST_OK) {
        return next;
      }
    }
    Pump p = wait_begin(server);
    if (p == Pump::kStopped) {
      return CGI_SERVER_END_STOPPED;
    }
    if (p == Pump::kRecord) {
      p = read_params(server);
      if (p == Pump::kRecord) {
        install(server);
        return CGI_REQUEST_OK;
      }
      if (p == Pump::kNone) {
        // Aborted before it began: ended, and the connection goes on
        // when the peer keeps it.
        end_request(server);
        continue;
      }
      server->broken = true;
      end_request(server);
      continue;
    }
    close_conn(server);
  }
}

gint cgi_server_finish(CgiServer *server) {
  if (server == nullptr) {
    return 0;
  }
  if (server->cgi_mode) {
    return fflush(stdout) == 0 ? 0 : -1;
  }
  return end_request(server) ? 0 : -1;
}

void cgi_server_close(CgiServer *server) {
  if (server == nullptr) {
    return;
  }
  if (!server->cgi_mode) {
    cgi_server_finish(server);
  }
  if (server->in != nullptr) {
    close_conn(server);
    g_free(server->in);
  } else if (server->conn >= 0) {
    close(server->conn);
  }
  g_free(server->out);
  server->params.release();
  if (server->owns_listen && server->listen_fd >= 0) {
    close(server->listen_fd);
  }
  if (server->unix_path != nullptr) {
    unlink(server->unix_path);
    g_free(server->unix_path);
  }
  explicit_bzero(server, sizeof *server);
  g_free(server);
}

gint cgi_server_buffer_output(CgiServer *server) {
  if (server == nullptr || server->cgi_mode || !server->in_request) {
    return -1;
  }
  server->buffering = true;
  return 0;
}

void cgi_server_stop(CgiServer *server) {
  if (server != nullptr) {
    server->stop = 1;
  }
}

void cgi_server_set_stall_timeout(CgiServer *server, guint milliseconds) {
  if (server != nullptr) {
    server->timeout_ms = milliseconds > static_cast<guint>(G_MAXINT)
                             ? G_MAXINT
                             : static_cast<gint>(milliseconds);
  }
}

}  // extern "C"
