// multipart/form-data parsing beside one memcpy of the body and beside
// GMime's MIME parser, on bodies of two shapes from 64 KiB to 4 MiB:
//   upload  two text fields and one file of random binary data filling the
//           rest, as a browser sends an upload
//   parts   parts of 1 KiB, every fourth a file, the rest text fields
// The request is read for real (body in a memory file on standard input);
// "plaincgi" times cgi_request_parse_multipart alone, the read and the
// release run with the clock stopped.  "gmime" times g_mime_parser on the
// same body behind its Content-Type header (given as a memory stream made
// untimed) and a walk over the parts that asks each for its name or
// filename and the length of its content, as a caller would; the objects
// are released untimed.  "memcpy" copies the body once into a buffer that
// is already mapped.
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "cgi_env.h"
#include "plaincgi.h"
#include "post_request.h"

namespace {

using plaincgi_bench::Rng;

const std::string kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

std::string random_bytes(Rng &rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const unsigned long long r = rng.next();
    memcpy(&s[i], &r, n - i < 8 ? n - i : 8);
  }
  return s;
}

std::string part(const std::string &disposition, const std::string &type,
                 const std::string &data) {
  std::string s = "--" + kBoundary + "\r\nContent-Disposition: form-data; " +
                  disposition + "\r\n";
  if (!type.empty()) s += "Content-Type: " + type + "\r\n";
  return s + "\r\n" + data + "\r\n";
}

enum class Shape { kUpload, kParts };

// A body of about `size` bytes; returns the number of parts in it.
size_t make_body(Shape shape, size_t size, std::string *body) {
  Rng rng(static_cast<unsigned>(shape) + 11);
  std::string &s = *body;
  const std::string close = "--" + kBoundary + "--\r\n";
  s.clear();
  size_t parts = 0;
  if (shape == Shape::kUpload) {
    s += part("name=\"title\"", "", "Holiday pictures");
    s += part("name=\"comment\"", "", "The one from the beach, full size.");
    const std::string head =
        part("name=\"upload\"; filename=\"IMG_2041.JPG\"", "image/jpeg", "");
    const size_t data = size - s.size() - head.size() - close.size();
    s += part("name=\"upload\"; filename=\"IMG_2041.JPG\"", "image/jpeg",
              random_bytes(rng, data));
    parts = 3;
  } else {
    while (s.size() + 1024 + close.size() <= size) {
      const std::string n = std::to_string(parts);
      const bool file = parts % 4 == 3;
      const std::string disposition =
          file ? "name=\"file" + n + "\"; filename=\"f" + n + ".bin\""
               : "name=\"field" + n + "\"";
      const std::string head =
          part(disposition, file ? "application/octet-stream" : "", "");
      std::string data = file ? random_bytes(rng, 1024 - head.size())
                              : std::string(1024 - head.size(), 't');
      s += part(disposition, file ? "application/octet-stream" : "", data);
      ++parts;
    }
  }
  s += close;
  return parts;
}

plaincgi_test::CgiEnv g_env;

void serve_body(const std::string &body) {
  plaincgi_bench::serve_post(&g_env, body,
                             "multipart/form-data; boundary=" + kBoundary);
}

CgiRequest *read_request() { return plaincgi_bench::read_request(&g_env); }

void plaincgi_parse(benchmark::State &state, const std::string &body,
                    size_t parts) {
  serve_body(body);
  for (auto _ : state) {
    state.PauseTiming();
    CgiRequest *request = read_request();
    state.ResumeTiming();
    if (cgi_request_parse_multipart(request) != CGI_REQUEST_OK) {
      state.SkipWithError("not parsed");
    }
    benchmark::DoNotOptimize(cgi_request_get_files(request));
    state.PauseTiming();
    cgi_request_free(request);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["items"] = static_cast<double>(parts);
}

void gmime_parse(benchmark::State &state, const std::string &body,
                 size_t parts) {
  const std::string message = "Content-Type: multipart/form-data; boundary=\"" +
                              kBoundary + "\"\r\n\r\n" + body;
  for (auto _ : state) {
    state.PauseTiming();
    GMimeStream *stream =
        g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    state.ResumeTiming();
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeObject *object = g_mime_parser_construct_part(parser, nullptr);
    size_t found = 0;
    gint64 bytes = 0;
    if (object != nullptr && GMIME_IS_MULTIPART(object)) {
      GMimeMultipart *multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) {
        GMimeObject *sub = g_mime_multipart_get_part(multipart, i);
        if (!GMIME_IS_PART(sub)) continue;
        GMimePart *p = GMIME_PART(sub);
        const char *name = g_mime_part_get_filename(p);
        if (name == nullptr) {
          name = g_mime_object_get_content_disposition_parameter(sub, "name");
        }
        benchmark::DoNotOptimize(name);
        GMimeDataWrapper *content = g_mime_part_get_content(p);
        if (content != nullptr) {
          bytes +=
              g_mime_stream_length(g_mime_data_wrapper_get_stream(content));
        }
        ++found;
      }
    }
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    if (found != parts) state.SkipWithError("GMime found other parts");
    if (object != nullptr) g_object_unref(object);
    g_object_unref(parser);
    g_object_unref(stream);
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["items"] = static_cast<double>(parts);
}

void copy(benchmark::State &state, const std::string &body) {
  std::vector<char> to(body.size());
  for (auto _ : state) {
    memcpy(to.data(), body.data(), body.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  g_mime_init();
  plaincgi_bench::SummaryReporter reporter;

  const struct {
    const char *name;
    Shape shape;
  } shapes[] = {{"upload", Shape::kUpload}, {"parts", Shape::kParts}};
  const struct {
    const char *name;
    size_t size;
  } sizes[] = {{"64KiB", 64u << 10}, {"1MiB", 1u << 20}, {"4MiB", 4u << 20}};

  static std::string bodies[2][3];
  for (size_t z = 0; z < 3; ++z) {
    for (size_t s = 0; s < 2; ++s) {
      std::string *body = &bodies[s][z];
      const size_t parts = make_body(shapes[s].shape, sizes[z].size, body);
      const std::string row =
          std::string("multipart/") + shapes[s].name + "/" + sizes[z].name;
      plaincgi_bench::add(reporter, row + "/plaincgi",
                          [body, parts](benchmark::State &st) {
                            plaincgi_parse(st, *body, parts);
                          })
          ->Unit(benchmark::kMicrosecond);
      plaincgi_bench::add(reporter, row + "/gmime",
                          [body, parts](benchmark::State &st) {
                            gmime_parse(st, *body, parts);
                          })
          ->Unit(benchmark::kMicrosecond);
    }
    // The floor of each size: one copy of the upload body of that size.
    const std::string *body = &bodies[0][z];
    plaincgi_bench::add(reporter,
                        std::string("memcpy/") + sizes[z].name + "/memcpy",
                        [body](benchmark::State &st) { copy(st, *body); })
        ->Unit(benchmark::kMicrosecond);
  }

  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_table("multipart parsing", "plaincgi", {"gmime"},
                             "memcpy");
  reporter.print_per_item_table("time per part", "plaincgi", "gmime");
  benchmark::Shutdown();
  g_mime_shutdown();
  return 0;
}
