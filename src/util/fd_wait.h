// Waiting on a file descriptor that said EAGAIN.  Knows nothing of
// requests or output.
#ifndef PLAINCGI_UTIL_FD_WAIT_H
#define PLAINCGI_UTIL_FD_WAIT_H

namespace plaincgi {

// Waits, without a time limit, until poll() reports `fd` ready for
// `events` (POLLIN or POLLOUT), or an error or hang-up that the next read
// or write will report; an interrupted poll() is resumed.  False when
// poll() itself fails.
bool wait_for(int fd, short events);

}  // namespace plaincgi

#endif  // PLAINCGI_UTIL_FD_WAIT_H
