// Whole-process memory of a CGI program that parses a 4 MiB form post: runs
// form_plaincgi (the library) and form_glib (GLib alone:
// g_uri_parse_params) as new processes, as a web server would (POST in the
// environment, the body on standard input from a memory file, standard
// output to /dev/null), and reports for each body shape the median peak
// resident memory (wait4, ru_maxrss) and wall time from spawn to exit.
// The rows with no body give each program's own footprint.
//
//   form_memory_driver [runs]     default 20 runs of each program per shape
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "form_bodies.h"
#include "spawn_run.h"

namespace {

using plaincgi_bench::median;
using plaincgi_bench::Run;

// Runs `path` once with the body in `body_fd` (from its start) on standard
// input and standard output on `out_fd`; false when it did not exit 0.
bool run_once(const std::string &path, int body_fd, size_t length, int out_fd,
              Run *run) {
  lseek(body_fd, 0, SEEK_SET);
  std::string content_length = "CONTENT_LENGTH=" + std::to_string(length);
  char *env[] = {
      const_cast<char *>("REQUEST_METHOD=POST"),
      const_cast<char *>("CONTENT_TYPE=application/x-www-form-urlencoded"),
      content_length.data(), const_cast<char *>("GATEWAY_INTERFACE=CGI/1.1"),
      nullptr};
  return plaincgi_bench::run_program(path, env, body_fd, out_fd, run);
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 20;
  std::string dir = argv[0];
  dir =
      dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
  const std::string programs[] = {dir + "/form_plaincgi", dir + "/form_glib"};

  const struct {
    const char *name;
    plaincgi_bench::Shape shape;
    size_t size;
  } shapes[] = {{"none", plaincgi_bench::Shape::kTiny, 0},
                {"a=b& (tiny)", plaincgi_bench::Shape::kTiny, 4u << 20},
                {"=& (empty)", plaincgi_bench::Shape::kEmpty, 4u << 20},
                {"realistic", plaincgi_bench::Shape::kRealistic, 4u << 20}};

  const int devnull = open("/dev/null", O_WRONLY);
  printf(
      "\n== whole-process peak memory, 4 MiB form posts, %d runs each "
      "(medians)\n",
      runs);
  printf("%-14s %9s  %-14s %12s %9s %10s\n", "body", "pairs", "program",
         "peak RSS MB", "x body", "wall ms");
  for (const auto &shape : shapes) {
    std::string body;
    size_t pairs = 0;
    if (shape.size != 0) {
      pairs = plaincgi_bench::make_body(shape.shape, shape.size, &body);
    }
    const int fd = memfd_create("body", 0);
    if (fd < 0 || write(fd, body.data(), body.size()) !=
                      static_cast<ssize_t>(body.size())) {
      perror("memfd");
      return 1;
    }
    // A spawned child shares the driver's memory until it executes the
    // program, and the kernel counts the peak of that memory in the
    // child's: the driver keeps the body in the memory file only, and
    // resets its own peak to what it holds now.
    const size_t length = body.size();
    std::string().swap(body);
    const int clear = open("/proc/self/clear_refs", O_WRONLY);
    if (clear < 0 || write(clear, "5", 1) != 1) {
      fprintf(stderr, "cannot reset the peak in /proc/self/clear_refs\n");
      return 1;
    }
    close(clear);
    std::vector<std::vector<double>> wall(2);
    std::vector<std::vector<long>> rss(2);
    // Rounds alternate between the programs; the first warms the caches.
    for (int r = 0; r < runs + 1; ++r) {
      for (size_t i = 0; i < 2; ++i) {
        Run run;
        if (!run_once(programs[i], fd, length, devnull, &run)) {
          fprintf(stderr, "%s failed\n", programs[i].c_str());
          return 1;
        }
        if (r > 0) {
          wall[i].push_back(run.wall_us);
          rss[i].push_back(run.maxrss_kib);
        }
      }
    }
    close(fd);
    for (size_t i = 0; i < 2; ++i) {
      const std::string name = programs[i].substr(programs[i].rfind('/') + 1);
      const double mb = static_cast<double>(median(rss[i])) * 1024 / 1e6;
      char ratio[32] = "-";
      if (length != 0) {
        snprintf(ratio, sizeof ratio, "%.2fx",
                 mb * 1e6 / static_cast<double>(length));
      }
      printf("%-14s %9zu  %-14s %12.1f %9s %10.2f\n", shape.name, pairs,
             name.c_str(), mb, ratio, median(wall[i]) / 1e3);
    }
  }
  return 0;
}
