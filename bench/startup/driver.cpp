// Whole-process cost of a minimal CGI program: runs each program as a new
// process many times, as a web server would (GET request in the
// environment, standard output to /dev/null), and reports the median wall
// time from spawn to exit, its ratio to the GLib-only program, and the
// peak resident memory.  Rounds alternate between the programs so that
// the machine's drifts reach them alike.
//
//   startup_driver [runs] [program...]
// Without programs, runs startup_plaincgi, startup_glib and startup_libc
// found next to the driver; the first program listed is compared with
// the one named *glib*.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "spawn_run.h"

namespace {

using plaincgi_bench::median;
using plaincgi_bench::Run;

char *const kEnv[] = {const_cast<char *>("REQUEST_METHOD=GET"),
                      const_cast<char *>("QUERY_STRING=name=%3Cyou%3E&lang=en"),
                      const_cast<char *>("SERVER_PROTOCOL=HTTP/1.1"),
                      const_cast<char *>("GATEWAY_INTERFACE=CGI/1.1"), nullptr};

// Runs `path` once with stdout on `out_fd`; false when it did not exit 0.
bool run_once(const std::string &path, int out_fd, Run *run) {
  return plaincgi_bench::run_program(path, kEnv, -1, out_fd, run);
}

// The program's answer, to check that it did the work.
std::string answer_of(const std::string &path) {
  const int fd = memfd_create("answer", 0);
  Run run;
  std::string out;
  if (fd >= 0 && run_once(path, fd, &run)) {
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(got));
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 1000;
  std::vector<std::string> programs(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (programs.empty()) {
    std::string dir = argv[0];
    dir = dir.find('/') == std::string::npos ? "."
                                             : dir.substr(0, dir.rfind('/'));
    for (const char *p : {"startup_plaincgi", "startup_glib", "startup_libc"}) {
      programs.push_back(dir + "/" + p);
    }
  }

  for (const auto &p : programs) {
    const std::string answer = answer_of(p);
    if (answer.find("Hello, &lt;you&gt;!") == std::string::npos) {
      fprintf(stderr, "%s did not answer as expected:\n%s\n", p.c_str(),
              answer.c_str());
      return 1;
    }
  }

  const int devnull = open("/dev/null", O_WRONLY);
  std::vector<std::vector<double>> wall(programs.size());
  std::vector<std::vector<long>> rss(programs.size());
  for (int r = 0; r < runs + 20; ++r) {
    for (size_t i = 0; i < programs.size(); ++i) {
      Run run;
      if (!run_once(programs[i], devnull, &run)) {
        fprintf(stderr, "%s failed\n", programs[i].c_str());
        return 1;
      }
      if (r >= 20) {  // the first rounds warm the page cache
        wall[i].push_back(run.wall_us);
        rss[i].push_back(run.maxrss_kib);
      }
    }
  }

  size_t glib = 0;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (programs[i].find("glib") != std::string::npos) {
      glib = i;
    }
  }
  const double glib_us = median(wall[glib]);
  printf("\n== start-up, %d runs each (median wall time spawn to exit)\n",
         runs);
  printf("%-24s %12s %10s %14s\n", "program", "median us", "x glib",
         "max RSS KiB");
  for (size_t i = 0; i < programs.size(); ++i) {
    const std::string name = programs[i].substr(programs[i].rfind('/') + 1);
    printf("%-24s %12.1f %9.3fx %14ld\n", name.c_str(), median(wall[i]),
           median(wall[i]) / glib_us, median(rss[i]));
  }
  return 0;
}
