// The web server's side of FastCGI, for tests: records built byte by byte
// and the records a responder sent, split again.  Written from the
// protocol's framing, independently of the library's record code.
#ifndef PLAINCGI_TESTS_FCGI_CLIENT_H
#define PLAINCGI_TESTS_FCGI_CLIENT_H

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace plaincgi_test::fcgi {

enum : unsigned char {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

constexpr unsigned kResponder = 1;
constexpr unsigned kAuthorizer = 2;
constexpr unsigned kFilter = 3;
constexpr unsigned char kKeepConn = 1;

// One record: header fields given whole, so tests can write any of them.
inline std::string Record(unsigned char type, unsigned id,
                          const std::string &content, unsigned padding = 0,
                          unsigned char version = 1) {
  std::string r;
  r += static_cast<char>(version);
  r += static_cast<char>(type);
  r += static_cast<char>((id >> 8) & 0xff);
  r += static_cast<char>(id & 0xff);
  r += static_cast<char>((content.size() >> 8) & 0xff);
  r += static_cast<char>(content.size() & 0xff);
  r += static_cast<char>(padding);
  r += '\0';
  r += content;
  r += std::string(padding, '\0');
  return r;
}

inline std::string Begin(unsigned id, unsigned role = kResponder,
                         unsigned char flags = 0) {
  std::string content(8, '\0');
  content[0] = static_cast<char>((role >> 8) & 0xff);
  content[1] = static_cast<char>(role & 0xff);
  content[2] = static_cast<char>(flags);
  return Record(kBeginRequest, id, content);
}

// A length of a name-value pair: 1 byte below 128, else 4 bytes.
inline std::string Length(size_t n, bool force_long = false) {
  std::string out;
  if (n < 128 && !force_long) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(((n >> 24) & 0x7f) | 0x80);
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
  }
  return out;
}

inline std::string Pair(const std::string &name, const std::string &value) {
  return Length(name.size()) + Length(value.size()) + name + value;
}

using Vars = std::vector<std::pair<std::string, std::string>>;

inline std::string Pairs(const Vars &vars) {
  std::string out;
  for (const auto &[name, value] : vars) out += Pair(name, value);
  return out;
}

// A stream of `type` records holding `data` in pieces of at most `piece`
// bytes, ended by an empty record.
inline std::string Stream(unsigned char type, unsigned id,
                          const std::string &data, size_t piece = 65535) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    out += Record(type, id, data.substr(at, piece));
  }
  out += Record(type, id, "");
  return out;
}

// A whole request: begin, params, body.
inline std::string Request(unsigned id, const Vars &vars,
                           const std::string &body = "",
                           unsigned char flags = 0) {
  return Begin(id, kResponder, flags) + Stream(kParams, id, Pairs(vars)) +
         Stream(kStdin, id, body);
}

struct Received {
  unsigned char type;
  unsigned id;
  std::string content;
};

// Splits what a responder sent into records; a cut-off record at the end
// sets *complete to false.
inline std::vector<Received> Split(const std::string &bytes,
                                   bool *complete = nullptr) {
  std::vector<Received> out;
  size_t at = 0;
  while (bytes.size() - at >= 8) {
    const auto *h = reinterpret_cast<const unsigned char *>(bytes.data() + at);
    const size_t length = (static_cast<size_t>(h[4]) << 8) | h[5];
    if (bytes.size() - at < 8 + length + h[6]) break;
    out.push_back({h[1], (static_cast<unsigned>(h[2]) << 8) | h[3],
                   bytes.substr(at + 8, length)});
    at += 8 + length + h[6];
  }
  if (complete != nullptr) *complete = at == bytes.size();
  return out;
}

// The FCGI_STDOUT bytes of request `id`, joined.
inline std::string Stdout(const std::vector<Received> &records,
                          unsigned id = 1) {
  std::string out;
  for (const auto &r : records) {
    if (r.type == kStdout && r.id == id) out += r.content;
  }
  return out;
}

// The protocol status of the FCGI_END_REQUEST of `id`, or -1 when none.
inline int EndStatus(const std::vector<Received> &records, unsigned id = 1) {
  for (const auto &r : records) {
    if (r.type == kEndRequest && r.id == id && r.content.size() == 8) {
      return static_cast<unsigned char>(r.content[4]);
    }
  }
  return -1;
}

// Writes all of `data`; false on error.
inline bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes or nothing arrives for `quiet_ms`.
inline std::string ReadAll(int fd, int quiet_ms = 5000) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Reads records until the FCGI_END_REQUEST of `id` (or the peer closes).
inline std::vector<Received> ReadUntilEnd(int fd, unsigned id = 1,
                                          int quiet_ms = 5000) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const auto records = Split(bytes);
    if (EndStatus(records, id) >= 0) return records;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return records;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return records;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// A connection to the unix socket at `path`, or -1.
inline int ConnectUnix(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return -1;
  }
  path.copy(address.sun_path, path.size());
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) ==
        0) {
      return fd;
    }
    usleep(10000);  // the server may still be starting
  }
  close(fd);
  return -1;
}

}  // namespace plaincgi_test::fcgi

#endif  // PLAINCGI_TESTS_FCGI_CLIENT_H
