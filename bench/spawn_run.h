// Runs a CGI program as a new process, as a web server would, and measures
// it: the wall time from spawn to exit and the peak resident memory.  Used
// by the whole-process drivers (startup, form_memory).
#ifndef PLAINCGI_BENCH_SPAWN_RUN_H
#define PLAINCGI_BENCH_SPAWN_RUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plaincgi_bench {

inline double now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 +
         static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Run {
  double wall_us;
  long maxrss_kib;
};

// Runs `path` once with environment `env`, standard input from `in_fd`
// (/dev/null when it is -1) and standard output on `out_fd`; false when it
// did not exit 0.
inline bool run_program(const std::string &path, char *const env[], int in_fd,
                        int out_fd, Run *run) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (in_fd < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
  const double start = now_us();
  pid_t pid;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    return false;
  }
  run->wall_us = now_us() - start;
  run->maxrss_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace plaincgi_bench

#endif
