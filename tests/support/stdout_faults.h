// Standard output as the response tests break it or slow it down, set up
// inside a child process (tests/support/child.h) before the calls run.
#ifndef PLAINCGI_TEST_STDOUT_FAULTS_H
#define PLAINCGI_TEST_STDOUT_FAULTS_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace plaincgi_test {

// Standard output made a pipe whose reader is gone.
inline void StdoutToClosedPipe() {
  int fds[2];
  if (pipe(fds) != 0) abort();
  close(fds[0]);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
}

// Ways in which standard output takes no bytes; each arrangement is made
// in the child before the calls.
struct BrokenStdout {
  const char *name;
  void (*arrange)();
};

inline const BrokenStdout kBrokenStdouts[] = {
    {"/dev/full",
     [] {
       const int fd = open("/dev/full", O_WRONLY);
       dup2(fd, STDOUT_FILENO);
       close(fd);
     }},
    {"closed", [] { close(STDOUT_FILENO); }},
    {"reader gone, SIGPIPE ignored",
     [] {
       signal(SIGPIPE, SIG_IGN);
       StdoutToClosedPipe();
     }},
};

// Standard output made a pipe to a reader of its own (a process that
// copies what it reads to the first standard output), which takes `bite`
// bytes at a time and pauses `pause_ns` after each; optionally the pipe
// is non-blocking and a 1 ms timer signal, installed without SA_RESTART,
// interrupts the writer's system calls.
class SlowStdout {
 public:
  SlowStdout(size_t bite, long pause_ns, bool nonblocking, bool timer)
      : timer_(timer) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    reader_ = fork();
    if (reader_ == 0) {
      close(fds[1]);
      Copy(fds[0], bite, pause_ns);
    }
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    if (nonblocking) {
      fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    ticks_ = 0;
    struct sigaction tick = {};
    tick.sa_handler = Tick;  // no SA_RESTART
    sigaction(SIGALRM, &tick, nullptr);
    const itimerval every_ms = {{0, 1000}, {0, 1000}};
    if (timer_) setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  SlowStdout(const SlowStdout &) = delete;
  SlowStdout &operator=(const SlowStdout &) = delete;

  // Stops the timer, closes standard output and waits for the reader:
  // "" when the reader copied everything and the timer fired often enough
  // to have interrupted the writes, else what went wrong.
  std::string Finish() {
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(STDOUT_FILENO);
    int status = 0;
    while (waitpid(reader_, &status, 0) < 0 && errno == EINTR) {
    }
    const bool ticked = !timer_ || ticks_ > 10;
    return std::string(ticked ? "" : " too few signals") +
           (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ""
                                                          : " reader failed");
  }

 private:
  static inline volatile sig_atomic_t ticks_ = 0;
  static void Tick(int) { ticks_ = ticks_ + 1; }

  [[noreturn]] static void Copy(int from, size_t bite, long pause_ns) {
    char buffer[8192];
    if (bite > sizeof buffer) bite = sizeof buffer;
    const timespec pause = {0, pause_ns};
    for (;;) {
      const ssize_t n = read(from, buffer, bite);
      if (n <= 0) _exit(n == 0 ? 0 : 1);
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(STDOUT_FILENO, buffer + done, n - done);
        if (w <= 0) _exit(1);
        done += w;
      }
      nanosleep(&pause, nullptr);
    }
  }

  bool timer_;
  pid_t reader_ = -1;
};

}  // namespace plaincgi_test

#endif  // PLAINCGI_TEST_STDOUT_FAULTS_H
