/*
 * Blocks in poll() on one descriptor, going round again when a signal interrupts the wait.
 */
#include "util/fd_wait.h"

#include <errno.h>
#include <poll.h>

namespace plaincgi {

bool wait_for(int fd, short events) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const int ready = poll(&p, 1, -1);
    // POLLERR, POLLHUP and POLLNVAL count as ready too, whatever `events` asked for.
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace plaincgi
