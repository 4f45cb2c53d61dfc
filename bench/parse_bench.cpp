// Form parsing beside GLib's g_uri_parse_params, on bodies of the four
// shapes of form_bodies.h (realistic, tiny, large, empty) from 16 KiB to
// 4 MiB.
// The request is read for real: the body sits in a memory file on standard
// input, with REQUEST_METHOD and CONTENT_LENGTH in the environment.
// "plaincgi" times cgi_request_parse alone (the read and the release happen
// with the clock stopped), "plaincgi_read" times the read and the parse
// together; "glib" times g_uri_parse_params on the same bytes (releasing
// its table untimed).  The ratio tables also give the time per pair.
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "bench_summary.h"
#include "cgi_env.h"
#include "form_bodies.h"
#include "plaincgi.h"
#include "post_request.h"

namespace {

using plaincgi_bench::make_body;
using plaincgi_bench::Shape;

// The web server's side: the request's variables and standard input.
plaincgi_test::CgiEnv g_env;

void serve_body(const std::string &body) {
  plaincgi_bench::serve_post(&g_env, body, std::nullopt);
}

CgiRequest *read_request() { return plaincgi_bench::read_request(&g_env); }

// Times the parse, and the read before it when `with_read` is set.
void parse(benchmark::State &state, const std::string &body, size_t pairs,
           bool with_read) {
  serve_body(body);
  for (auto _ : state) {
    if (!with_read) {
      state.PauseTiming();
    }
    CgiRequest *request = read_request();
    if (!with_read) {
      state.ResumeTiming();
    }
    cgi_request_parse(request);
    state.PauseTiming();
    cgi_request_free(request);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["items"] = static_cast<double>(pairs);
}

void glib_parse(benchmark::State &state, const std::string &body,
                size_t pairs) {
  for (auto _ : state) {
    GHashTable *table =
        g_uri_parse_params(body.data(), static_cast<gssize>(body.size()), "&",
                           G_URI_PARAMS_WWW_FORM, nullptr);
    benchmark::DoNotOptimize(table);
    if (table == nullptr) {
      state.SkipWithError("GLib refused the body");
      return;
    }
    state.PauseTiming();
    g_hash_table_unref(table);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["items"] = static_cast<double>(pairs);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  plaincgi_bench::SummaryReporter reporter;

  const struct {
    const char *name;
    Shape shape;
  } shapes[] = {{"realistic", Shape::kRealistic},
                {"tiny", Shape::kTiny},
                {"large", Shape::kLarge},
                {"empty", Shape::kEmpty}};
  const struct {
    const char *name;
    size_t size;
  } sizes[] = {{"16KiB", 16u << 10},
               {"64KiB", 64u << 10},
               {"256KiB", 256u << 10},
               {"1MiB", 1u << 20},
               {"4MiB", 4u << 20}};

  static std::string bodies[4][5];
  for (size_t s = 0; s < 4; ++s) {
    for (size_t z = 0; z < 5; ++z) {
      std::string *body = &bodies[s][z];
      const size_t pairs = make_body(shapes[s].shape, sizes[z].size, body);
      const std::string row =
          std::string("parse/") + shapes[s].name + "/" + sizes[z].name;
      plaincgi_bench::add(reporter, row + "/plaincgi",
                          [body, pairs](benchmark::State &st) {
                            parse(st, *body, pairs, false);
                          })
          ->Unit(benchmark::kMicrosecond);
      plaincgi_bench::add(reporter, row + "/plaincgi_read",
                          [body, pairs](benchmark::State &st) {
                            parse(st, *body, pairs, true);
                          })
          ->Unit(benchmark::kMicrosecond);
      plaincgi_bench::add(
          reporter, row + "/glib",
          [body, pairs](benchmark::State &st) { glib_parse(st, *body, pairs); })
          ->Unit(benchmark::kMicrosecond);
    }
  }

  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_table("form parsing", "plaincgi",
                             {"plaincgi_read", "glib"}, "");
  reporter.print_per_item_table("time per pair", "plaincgi", "glib");
  benchmark::Shutdown();
  return 0;
}
