// What the body tests share: requests whose body arrives on a real pipe,
// piece by piece, in a child process (tests/support/child.h), and a 1 ms
// timer that interrupts the reads.
#ifndef PLAINCGI_TESTS_BODY_READS_H
#define PLAINCGI_TESTS_BODY_READS_H

#include <signal.h>
#include <sys/time.h>

#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "plaincgi.h"

namespace plaincgi_test {

using Vars = std::vector<std::pair<std::string, std::string>>;

// A counting pattern, so that a lost, doubled or shifted piece shows.
inline std::string Pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return s;
}

inline ChildSpec Spec(Vars env, std::vector<std::string> pieces,
                      int delay_ms = 0) {
  ChildSpec spec;
  spec.env = std::move(env);
  spec.stdin_pieces = std::move(pieces);
  spec.piece_delay_ms = delay_ms;
  return spec;
}

// The result, the body (or "null" for a released request) and what the
// read left on standard input.
inline std::string Describe(CgiRequestResult result,
                            const CgiRequest *request) {
  std::string s = std::to_string(result) + " ";
  if (request == nullptr) {
    s += "null";
  } else if (cgi_request_get_data(request) == nullptr) {
    s += "no body";
  } else {
    const gint64 length = cgi_request_get_data_length(request);
    s += "[" +
         std::string(cgi_request_get_data(request),
                     static_cast<size_t>(length)) +
         "]";
    if (cgi_request_get_data(request)[length] != '\0') s += " unterminated";
  }
  return s + " rest=[" + ReadAllStdin() + "]";
}

// Ignores the 1 ms timer: its only job is to interrupt system calls.
inline void Tick(int) {}

inline void StartTimer() {
  struct sigaction tick = {};
  tick.sa_handler = Tick;  // no SA_RESTART: reads see EINTR
  sigaction(SIGALRM, &tick, nullptr);
  const itimerval every_ms = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
}

inline void StopTimer() {
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_BODY_READS_H
