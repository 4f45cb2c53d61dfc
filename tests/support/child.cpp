/*
 * Runs a test body in a forked child that has its own environment, standard input and standard
 * output, and hands back what it printed, the string it returned and how it exited. Five pipes
 * join the two processes: input, output, report, marks and acknowledgements. The parent serves
 * them from one poll() loop until the child's three outgoing pipes are closed, and only then reaps
 * it. Mark() makes the child wait while the parent records the output so far. The address-space
 * helpers let a test cap its memory and find out whether such a cap is enforced.
 */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "asan.h"
#ifdef PLAINCGI_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace plaincgi_test {
namespace {

// The exit status that valgrind (--error-exitcode) and the sanitizers
// (exitcode=) are told to use when they find an error.
constexpr int kCheckerExitCode = 99;

// Both stay -1 in the parent and are set in the child after fork(), so Mark() does nothing outside
// a child.
int g_mark_fd = -1;
int g_ack_fd = -1;

// Close-on-exec keeps the pipe ends out of programs the body may start; the copies dup2() makes
// for standard input and output do not carry the flag.
void MustPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    perror("pipe2");
    abort();
  }
}

void WriteAll(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads what is available now; returns false at end of file.
bool DrainNonBlocking(int fd, std::string *into) {
  // The descriptor must be non-blocking, or the read after the last available byte would hang the
  // loop.
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: nothing more for now
  }
}

// The monotonic clock keeps piece delays right when the system time is changed.
long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

ChildSpec Env(std::vector<std::pair<std::string, std::string>> env,
              std::string stdin_data) {
  ChildSpec spec;
  spec.env = std::move(env);
  // No piece is added for empty data: RunChild() then closes the input at once and the child sees
  // end of file. It moves past a piece only after writing at least one byte, so pieces must not be
  // empty.
  if (!stdin_data.empty()) spec.stdin_pieces.push_back(std::move(stdin_data));
  return spec;
}

// Reads through stdio, so bytes already buffered in stdin are included.
std::string ReadAllStdin() {
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
  return all;
}

// Flush stdout before calling this, or the text is missing from the snapshot. A label must not
// contain a newline, which separates marks on the pipe.
void Mark(const std::string &label) {
  if (g_mark_fd < 0) return;
  WriteAll(g_mark_fd, label + "\n");
  char ack;
  // Waits for the parent's acknowledgement; end of file, when the parent is gone, ends the wait
  // too.
  while (read(g_ack_fd, &ack, 1) < 0 && errno == EINTR) {
  }
}

// The first field of statm is the current size in pages. With 1,000 pages of 4,096 bytes and a
// headroom of 16 MiB the limit is 4,096,000 + 16,777,216 = 20,873,216 bytes. It applies to the
// whole process from then on, so call it in a child.
bool LimitAddressSpace(size_t headroom) {
  long pages = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) {
    return false;
  }
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  if (!read) {
    return false;
  }
  rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
      headroom;
  setrlimit(RLIMIT_AS, &limit);
  return true;
}

bool AddressSpaceLimitHolds() {
  // The probe runs once per process and its answer is kept. It asks for 256 MiB with 16 MiB of
  // headroom, which an enforced limit must refuse.
  static const bool holds = [] {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      abort();
    }
    if (pid == 0) {
      if (!LimitAddressSpace(16u << 20)) _exit(2);
      void *p = mmap(nullptr, 256u << 20, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      _exit(p == MAP_FAILED ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a mapping that succeeded says no: a child that could not set
    // the limit leaves the tests to report that themselves.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }();
  return holds;
}

ChildResult RunChild(const ChildSpec &spec,
                     const std::function<std::string()> &body) {
  // A child may exit without reading its input; the parent's write must then fail with EPIPE
  // instead of killing the test program.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], report[2], mark[2], ack[2];
  MustPipe(in);
  MustPipe(out);
  MustPipe(report);
  MustPipe(mark);
  MustPipe(ack);
  // Output still buffered at fork() would be copied into the child and printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Only the child's ends stay open, or its stdin would never end.
    for (int fd : {in[0], in[1], out[0], out[1], report[0], mark[0], ack[1]}) {
      close(fd);
    }
    g_mark_fd = mark[1];
    g_ack_fd = ack[0];
    // The body sees only the variables in spec.env, so one left out is truly absent.
    clearenv();
    for (const auto &[name, value] : spec.env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::string result = body();
    // _exit() does not flush stdio, so the output would be lost without this.
    fflush(stdout);
    WriteAll(report[1], result);
#ifdef PLAINCGI_TEST_ASAN
    // _exit() skips the leak check that normally runs at exit.
    __lsan_do_leak_check();
#endif
    _exit(0);
  }
  // While the parent held these write ends, its reads would never see end of file and the loop
  // below would not finish.
  close(in[0]);
  close(out[1]);
  close(report[1]);
  close(mark[1]);
  close(ack[0]);
  // A blocking write of a large piece could deadlock: the parent waiting for the child to read,
  // the child waiting for its output to be drained.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  fcntl(mark[0], F_SETFL, O_NONBLOCK);

  ChildResult result;
  size_t piece = 0, offset = 0;
  long long next_piece_at = NowMs();
  int stdin_fd = in[1];
  if (spec.stdin_pieces.empty()) {
    close(stdin_fd);
    stdin_fd = -1;
  }
  bool out_open = true, report_open = true, mark_open = true;
  std::string mark_buf;
  while (out_open || report_open || mark_open) {
    pollfd fds[4];
    int count = 0;
    int timeout = -1;
    int stdin_slot = -1;
    if (stdin_fd >= 0) {
      // The input is polled only when a piece is due, since a writable pipe would wake poll() at
      // once. With a 20 ms delay and 5 ms gone, the timeout is 15.
      long long wait = next_piece_at - NowMs();
      if (wait <= 0) {
        stdin_slot = count;
        fds[count++] = {stdin_fd, POLLOUT, 0};
      } else {
        timeout = static_cast<int>(wait);
      }
    }
    int out_slot = -1, report_slot = -1, mark_slot = -1;
    if (out_open) {
      out_slot = count;
      fds[count++] = {out[0], POLLIN, 0};
    }
    if (report_open) {
      report_slot = count;
      fds[count++] = {report[0], POLLIN, 0};
    }
    if (mark_open) {
      mark_slot = count;
      fds[count++] = {mark[0], POLLIN, 0};
    }
    if (poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stdin_slot >= 0 && fds[stdin_slot].revents) {
      const std::string &p = spec.stdin_pieces[piece];
      ssize_t n = write(stdin_fd, p.data() + offset, p.size() - offset);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        close(stdin_fd);  // the child is gone or closed its end
        stdin_fd = -1;
      } else if (n > 0) {
        // Writes may be partial: after 65,536 bytes of a 100,000-byte piece, the next round sends
        // the remaining 34,464.
        offset += static_cast<size_t>(n);
        if (offset == p.size()) {
          ++piece;
          offset = 0;
          next_piece_at = NowMs() + spec.piece_delay_ms;
          if (piece == spec.stdin_pieces.size()) {
            close(stdin_fd);
            stdin_fd = -1;
          }
        }
      }
    }
    if (out_slot >= 0 && fds[out_slot].revents) {
      out_open = DrainNonBlocking(out[0], &result.out);
    }
    if (report_slot >= 0 && fds[report_slot].revents) {
      report_open = DrainNonBlocking(report[0], &result.report);
    }
    if (mark_slot >= 0 && fds[mark_slot].revents) {
      mark_open = DrainNonBlocking(mark[0], &mark_buf);
      size_t nl;
      while ((nl = mark_buf.find('\n')) != std::string::npos) {
        // Everything flushed before the mark is in the pipe by now.
        if (out_open) out_open = DrainNonBlocking(out[0], &result.out);
        // Each mark stores all output since the start, not just the part since the previous mark.
        // The child stays blocked until the acknowledgement below, so nothing printed later gets
        // in.
        result.marks.emplace_back(mark_buf.substr(0, nl), result.out);
        mark_buf.erase(0, nl + 1);
        WriteAll(ack[1], "k");
      }
    }
  }
  if (stdin_fd >= 0) close(stdin_fd);
  close(out[0]);
  close(report[0]);
  close(mark[0]);
  close(ack[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.wait_status = status;
  result.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // A child is a process of its own: what valgrind or the sanitizers find
  // in it shows only in its exit status, which their CI runs set to this.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCheckerExitCode) {
    ADD_FAILURE() << "a memory checker reported an error in the child";
  }
  return result;
}

}  // namespace plaincgi_test
