// The persistent mode in-process: a peer thread on a socketpair keeps the
// connection fed with FastCGI requests (kept connection, as nginx's
// upstream keepalive sends them) and drains the answers, while the loop
// here does what a program does per request: accept, read, three prints,
// and the end of the request at the next accept.
//
//   PerRequest/0   time of accept + read + 3 prints + end, per request
//   PerRequest/1   the same with the output collected into one send
//   RetainedMemory RSS after 1,000 and after 100,000 requests, and the
//                  growth between them (the goal: under 1 MiB)
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "fcgi_client.h"
#include "plaincgi.h"
#include "server/server.h"

namespace fc = plaincgi_test::fcgi;

namespace {

// A GET as nginx sends it: its usual params and an empty body.
std::string NginxLikeRequest() {
  const fc::Vars vars = {
      {"QUERY_STRING", "name=bench"},
      {"REQUEST_METHOD", "GET"},
      {"CONTENT_TYPE", ""},
      {"CONTENT_LENGTH", ""},
      {"SCRIPT_NAME", "/hello"},
      {"REQUEST_URI", "/hello?name=bench"},
      {"DOCUMENT_URI", "/hello"},
      {"DOCUMENT_ROOT", "/var/www/html"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"REQUEST_SCHEME", "http"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_SOFTWARE", "nginx/1.22.1"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"REMOTE_PORT", "51234"},
      {"SERVER_ADDR", "127.0.0.1"},
      {"SERVER_PORT", "80"},
      {"SERVER_NAME", "localhost"},
      {"HTTP_HOST", "localhost"},
      {"HTTP_USER_AGENT", "bench/1.0"},
      {"HTTP_ACCEPT", "*/*"},
      {"HTTP_COOKIE", "session=0123456789abcdef; theme=dark"},
  };
  return fc::Request(1, vars, "", fc::kKeepConn);
}

// A connection fed by a peer thread until stop() closes it.
class Feed {
 public:
  Feed() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      perror("socketpair");
      return;
    }
    peer_ = fds[0];
    server_ = plaincgi::fcgi::server_for_connection(fds[1]);
    std::string batch;
    for (int i = 0; i < 64; ++i) batch += NginxLikeRequest();
    writer_ = std::thread([this, batch] {
      while (!done_ && fc::WriteAll(peer_, batch)) {
      }
    });
    reader_ = std::thread([this] {
      char buffer[65536];
      while (read(peer_, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~Feed() {
    done_ = true;
    shutdown(peer_, SHUT_RDWR);
    writer_.join();
    reader_.join();
    cgi_server_close(server_);
    close(peer_);
  }
  CgiServer *server() const { return server_; }

 private:
  int peer_ = -1;
  CgiServer *server_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread writer_;
  std::thread reader_;
};

// One request as the hello example answers it; `collect`: its output
// collected and sent with the end (cgi_server_buffer_output()).
bool Serve(CgiServer *server, bool collect = false) {
  const CgiRequestResult accepted = cgi_server_accept(server);
  if (accepted != CGI_REQUEST_OK) {
    fprintf(stderr, "accept %d\n", accepted);
    return false;
  }
  CgiRequest *request = nullptr;
  const CgiRequestResult read = cgi_request_read(&request);
  if (read != CGI_REQUEST_OK) {
    fprintf(stderr, "read %d\n", read);
    return false;
  }
  if (collect) cgi_server_buffer_output(server);
  cgi_response_print_status(nullptr);
  cgi_response_print_content_type("text/html; charset=utf-8");
  cgi_response_print("\r\n<p>Hello, %s!</p>\n",
                     cgi_request_get_query_str(request));
  cgi_request_free(request);
  return true;
}

void PerRequest(benchmark::State &state) {
  Feed feed;
  for (auto _ : state) {
    if (!Serve(feed.server(), state.range(0) != 0)) {
      state.SkipWithError("request not served");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument 0: each print sent at once; 1: the output collected.
BENCHMARK(PerRequest)->Arg(0)->Arg(1)->UseRealTime();

long RssKiB() {
  FILE *f = fopen("/proc/self/statm", "r");
  long pages = 0;
  long resident = 0;
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void RetainedMemory(benchmark::State &state) {
  for (auto _ : state) {
    Feed feed;
    for (int i = 0; i < 1000; ++i) Serve(feed.server());
    const long after_1000 = RssKiB();
    for (int i = 1000; i < 100000; ++i) Serve(feed.server());
    const long after_100000 = RssKiB();
    state.counters["rss_1000_KiB"] = static_cast<double>(after_1000);
    state.counters["rss_100000_KiB"] = static_cast<double>(after_100000);
    state.counters["growth_KiB"] =
        static_cast<double>(after_100000 - after_1000);
  }
}
BENCHMARK(RetainedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
