// The answer side: the JSON string escape beside json-glib
// (json_generator on one string node), cJSON and nlohmann-json, the value
// escape beside the HTML escape, cgi_response_write of 4 MiB into a
// draining pipe beside a plain write(2) loop, and a statistical check
// that the secret comparison's time does not depend on where two strings
// differ.
//
// Inputs, 64 bytes and 4 MiB of each:
//   plain   ASCII letters, digits, spaces and punctuation, nothing to escape
//   mixed   text in many languages (Latin with accents, Cyrillic, Greek,
//           CJK, Arabic, emoji), quotes, line ends and a little markup
// Every peer is timed on serialising a value built outside the timed
// region (the node, cJSON item or nlohmann value holds the string), and
// every result is released outside it too.
#include <fcntl.h>
#include <glib.h>
#include <json-glib/json-glib.h>
#include <malloc.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cJSON.h>
#include <algorithm>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "plaincgi.h"

namespace {

using plaincgi_bench::Rng;

constexpr size_t kSmall = 64;
constexpr size_t kLarge = 4u << 20;

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Pieces of text put together at random, cut at a whole piece.
std::string text_of(const std::vector<std::string> &pieces, size_t n,
                    unsigned seed) {
  Rng rng(seed);
  std::string s;
  for (;;) {
    const std::string &piece = pieces[rng.below(pieces.size())];
    if (s.size() + piece.size() > n) break;
    s += piece;
  }
  while (s.size() < n) s += ' ';
  return s;
}

std::string plain_text(size_t n, unsigned seed) {
  return text_of({"The quick brown fox ", "jumps over the lazy dog. ",
                  "Order 4711, item 23; ", "price: 19.99 EUR ", "(see page 7) ",
                  "user_name-42 ", "Lorem ipsum dolor sit amet, "},
                 n, seed);
}

std::string mixed_text(size_t n, unsigned seed) {
  return text_of(
      {"Gr\xc3\xbc\xc3\x9f"
       "e aus M\xc3\xbcnchen! ",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1"
       "\x80! ",
       "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe4\xb8\x96\xe7\x95\x8c\xe3\x80"
       "\x82",
       "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf ",
       "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 ",
       "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 ",
       "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
       "e ",
       "\xf0\x9f\x98\x80\xf0\x9f\x91\x8d ",
       "She said \"hello\" \xe2\x80\x94 and left.\n", "a < b && c > d\n",
       "It\xe2\x80\x99s \xe2\x80\x9cquoted\xe2\x80\x9d. ", "path\\to\\file\t",
       "The quick brown fox jumps over the lazy dog. "},
      n, seed);
}

// Times `batch` calls per iteration (64 for small inputs), releasing the
// results outside the timed region.
template <class Call, class Release>
void run(benchmark::State &state, const std::string &input, Call call,
         Release release) {
  const size_t batch = input.size() <= kSmall ? 64 : 1;
  using Result = decltype(call());
  std::vector<Result> results(batch);
  for (auto _ : state) {
    const double start = now_ns();
    for (size_t i = 0; i < batch; ++i) results[i] = call();
    const double elapsed = now_ns() - start;
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
    for (auto &r : results) release(r);
    state.SetIterationTime(elapsed / 1e9);
  }
  state.counters["calls"] = static_cast<double>(batch);
  state.counters["bytes"] = static_cast<double>(input.size());
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * batch * input.size()));
}

const std::string &keep(std::string s) {
  static std::deque<std::string> all;
  all.push_back(std::move(s));
  return all.back();
}

void add_json_rows(plaincgi_bench::SummaryReporter &reporter,
                   const std::string &row, const std::string &input) {
  const std::string *in = &keep(input);
  auto add = [&](const char *impl, auto fn) {
    plaincgi_bench::add(reporter, "json/" + row + "/" + impl, fn)
        ->UseManualTime();
  };
  add("plaincgi", [in](benchmark::State &st) {
    run(
        st, *in, [in] { return cgi_util_str_json_escape(in->c_str()); },
        [](gchar *r) { cgi_util_zero_free_str(r); });
  });
  add("jsonglib", [in](benchmark::State &st) {
    JsonNode *node = json_node_new(JSON_NODE_VALUE);
    json_node_set_string(node, in->c_str());
    JsonGenerator *generator = json_generator_new();
    json_generator_set_root(generator, node);
    run(
        st, *in,
        [generator] { return json_generator_to_data(generator, nullptr); },
        [](gchar *r) { g_free(r); });
    g_object_unref(generator);
    json_node_unref(node);
  });
  add("cjson", [in](benchmark::State &st) {
    cJSON *item = cJSON_CreateStringReference(in->c_str());
    run(
        st, *in, [item] { return cJSON_PrintUnformatted(item); },
        [](char *r) { cJSON_free(r); });
    cJSON_Delete(item);
  });
  add("nlohmann", [in](benchmark::State &st) {
    const nlohmann::json value = *in;
    run(
        st, *in, [&value] { return new std::string(value.dump()); },
        [](std::string *r) { delete r; });
  });
}

void add_value_rows(plaincgi_bench::SummaryReporter &reporter,
                    const std::string &row, const std::string &input) {
  const std::string *in = &keep(input);
  plaincgi_bench::add(
      reporter, "value/" + row + "/plaincgi",
      [in](benchmark::State &st) {
        run(
            st, *in,
            [in] { return cgi_util_str_html_escape_value(in->c_str()); },
            [](gchar *r) { cgi_util_zero_free_str(r); });
      })
      ->UseManualTime();
  plaincgi_bench::add(
      reporter, "value/" + row + "/htmlescape",
      [in](benchmark::State &st) {
        run(
            st, *in, [in] { return cgi_util_str_htmlescape(in->c_str()); },
            [](gchar *r) { cgi_util_zero_free_str(r); });
      })
      ->UseManualTime();
}

// A thread that reads a pipe to its end as fast as it can.
void *drain(void *fd) {
  static char sink[1 << 16];
  while (read(*static_cast<int *>(fd), sink, sizeof sink) > 0) {
  }
  return nullptr;
}

// 4 MiB written to standard output, which is a pipe drained by a thread,
// by cgi_response_write or by a plain write(2) loop.
void write_into_pipe(benchmark::State &state, bool library) {
  static const std::string data(kLarge, 'w');
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pthread_t reader;
  pthread_create(&reader, nullptr, drain, &fds[0]);
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  bool ok = true;
  for (auto _ : state) {
    const double start = now_ns();
    if (library) {
      ok &= cgi_response_write(data.data(), data.size()) ==
            static_cast<gssize>(data.size());
    } else {
      for (size_t done = 0; done < data.size();) {
        const ssize_t n =
            write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n <= 0) {
          ok = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    state.SetIterationTime((now_ns() - start) / 1e9);
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  pthread_join(reader, nullptr);
  close(fds[0]);
  if (!ok) state.SkipWithError("a write failed");
  state.counters["bytes"] = static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge));
}

// The timing check: the comparison is timed on pairs that differ in their
// first byte, in their last byte, and on equal pairs, the three kinds
// interleaved at random; a Welch t-test between each two kinds (as dudect
// does) tells whether their times differ.  |t| below 4.5 over a million
// samples is no sign of a difference; memcmp's early exit shows how large
// a real one is.
struct TimingCheck {
  const char *name;
  double median[3];
  double t_first_last;
  double t_first_equal;
};

double welch_t(const std::vector<double> &a, const std::vector<double> &b) {
  auto mean_var = [](const std::vector<double> &v, double *mean, double *var) {
    double m = 0;
    for (double x : v) m += x;
    m /= static_cast<double>(v.size());
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    *mean = m;
    *var = s / static_cast<double>(v.size() - 1);
  };
  double ma, va, mb, vb;
  mean_var(a, &ma, &va);
  mean_var(b, &mb, &vb);
  return (ma - mb) / std::sqrt(va / static_cast<double>(a.size()) +
                               vb / static_cast<double>(b.size()));
}

// Drops the slowest 5 % (interrupts, migrations), as dudect's cropping.
std::vector<double> cropped(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  v.resize(v.size() * 95 / 100);
  return v;
}

template <class Compare>
TimingCheck timing_check(const char *name, size_t length, size_t samples,
                         Compare compare) {
  // One buffer for every kind, changed in place before each sample, so
  // that the kinds differ in nothing but where the byte differs.
  const std::string secret(length, 's');
  std::string other = secret;
  const size_t where[3] = {0, length - 1, length};  // length: equal
  std::vector<double> times[3];
  std::mt19937 rng(99);
  volatile int sink = 0;
  constexpr int kRepeat = 16;  // calls per sample, to rise above the clock
  for (size_t i = 0; i < samples; ++i) {
    const unsigned kind = rng() % 3;
    if (where[kind] < length) other[where[kind]] = 't';
    const char *a = secret.c_str();
    const char *b = other.c_str();
    const double start = now_ns();
    for (int r = 0; r < kRepeat; ++r) sink = sink + compare(a, b);
    times[kind].push_back((now_ns() - start) / kRepeat);
    if (where[kind] < length) other[where[kind]] = 's';
  }
  TimingCheck check{name, {}, 0, 0};
  for (int k = 0; k < 3; ++k) {
    times[k] = cropped(times[k]);
    check.median[k] = times[k][times[k].size() / 2];
  }
  check.t_first_last = welch_t(times[0], times[1]);
  check.t_first_equal = welch_t(times[0], times[2]);
  return check;
}

void print_timing_checks() {
  const size_t samples = 1000000;
  const TimingCheck checks[] = {
      timing_check("equal_secret, 43 B (a token)", 43, samples,
                   [](const char *a, const char *b) {
                     return cgi_util_str_equal_secret(a, b);
                   }),
      timing_check("equal_secret, 4 KiB", 4096, samples,
                   [](const char *a, const char *b) {
                     return cgi_util_str_equal_secret(a, b);
                   }),
      timing_check("memcmp, 4 KiB (early exit)", 4096, samples,
                   [](const char *a, const char *b) {
                     return memcmp(a, b, 4096) == 0 ? 1 : 0;
                   }),
  };
  printf(
      "\n== secret comparison timing (%zu samples; medians in ns per call; "
      "Welch t, |t| < 4.5: no difference found)\n",
      samples);
  printf("%-30s %10s %10s %10s %12s %12s %s\n", "case", "first", "last",
         "equal", "t first/last", "t first/eq", "verdict");
  for (const TimingCheck &c : checks) {
    const bool same =
        std::fabs(c.t_first_last) < 4.5 && std::fabs(c.t_first_equal) < 4.5;
    printf("%-30s %10.1f %10.1f %10.1f %12.2f %12.2f %s\n", c.name, c.median[0],
           c.median[1], c.median[2], c.t_first_last, c.t_first_equal,
           same ? "same" : "DIFFERENT");
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Large blocks from the heap, as a program settles on after freeing a
  // few, for every implementation alike (transforms_bench's warm case).
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  plaincgi_bench::SummaryReporter reporter;
  const struct {
    const char *name;
    size_t n;
  } sizes[] = {{"64B", kSmall}, {"4MiB", kLarge}};
  for (const auto &size : sizes) {
    add_json_rows(reporter, std::string("plain/") + size.name,
                  plain_text(size.n, 1));
    add_json_rows(reporter, std::string("mixed/") + size.name,
                  mixed_text(size.n, 2));
    add_value_rows(reporter, std::string("plain/") + size.name,
                   plain_text(size.n, 3));
    add_value_rows(reporter, std::string("mixed/") + size.name,
                   mixed_text(size.n, 4));
  }
  plaincgi_bench::add(reporter, "write/pipe/4MiB/plaincgi",
                      [](benchmark::State &st) { write_into_pipe(st, true); })
      ->UseManualTime();
  plaincgi_bench::add(reporter, "write/pipe/4MiB/write",
                      [](benchmark::State &st) { write_into_pipe(st, false); })
      ->UseManualTime();

  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_table("JSON string escape", "plaincgi",
                             {"jsonglib", "cjson", "nlohmann"}, "", "json/");
  reporter.print_ratio_table("value escape (x htmlescape: its time / ours)",
                             "plaincgi", {"htmlescape"}, "", "value/");
  reporter.print_ratio_table(
      "cgi_response_write into a draining pipe (x write: write(2) loop time "
      "/ ours; 1.0 = as fast)",
      "plaincgi", {"write"}, "", "write/");
  print_timing_checks();
  benchmark::Shutdown();
  return 0;
}
