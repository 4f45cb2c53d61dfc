// Cookies: the headers step on a GET request whose HTTP_COOKIE is a
// browser's header of realistic shape (4 KiB, 50 cookies), one lookup and
// the release, beside a straightforward C parser that does the same work
// with strtok_r.
//   plaincgi  cgi_request_read_headers() (which splits the cookies), one
//             cgi_request_get_cookie(), cgi_request_free()
//   strtok    getenv("HTTP_COOKIE"), a copy, strtok_r at ";", each pair
//             trimmed of spaces and tabs, split at its first "=", one pair
//             of double quotes removed, kept in an array; the same lookup;
//             the copy wiped (explicit_bzero) and freed
// Calls are timed in batches of 64, like the 64-byte transforms.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_summary.h"
#include "cgi_env.h"
#include "plaincgi.h"

namespace {

using plaincgi_bench::Rng;

constexpr size_t kBatch = 64;

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// `n` bytes from `alphabet`.
std::string random_text(Rng &rng, const char *alphabet, size_t n) {
  const size_t size = strlen(alphabet);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += alphabet[rng.below(size)];
  }
  return s;
}

const char kDigits[] = "0123456789";
const char kHex[] = "0123456789abcdef";
const char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The name of the cookie both sides look up: the session, 32nd of 50.
const char kLookedUp[] = "sessionid";

// What a browser sends to a site with analytics, consent, A/B tests, a
// shopping cart and a login: 50 cookies separated by "; ", names of 3-24
// bytes, values from 1 to about 700 bytes (a signed token), some
// URL-escaped, one in double quotes; 4096 bytes in all (an analytics
// value takes up what is missing).
std::string cookie_header() {
  Rng rng(7);
  std::vector<std::pair<std::string, std::string>> cookies;
  auto add = [&cookies](const std::string &name, const std::string &value) {
    cookies.emplace_back(name, value);
  };
  add("_ga", "GA1.2." + random_text(rng, kDigits, 10) + "." +
                 random_text(rng, kDigits, 10));
  add("_gid", "GA1.2." + random_text(rng, kDigits, 9) + "." +
                  random_text(rng, kDigits, 10));
  add("_fbp", "fb.1." + random_text(rng, kDigits, 13) + "." +
                  random_text(rng, kDigits, 10));
  add("_gcl_au", "1.1." + random_text(rng, kDigits, 10) + "." +
                     random_text(rng, kDigits, 10));
  add("lang", "en-US");
  add("theme", "dark");
  add("tz", "Europe%2FBerlin");
  add("cookieconsent_status", "dismiss");
  add("OptanonConsent",
      "isGpcEnabled=0&datestamp=Fri+Dec+25+2026+03%3A12%3A44+GMT%2B0100&"
      "version=202310.1.0&browserGpcFlag=0&isIABGlobal=false&hosts=&"
      "consentId=" +
          random_text(rng, kHex, 8) + "-" + random_text(rng, kHex, 4) + "-" +
          random_text(rng, kHex, 4) +
          "&interactionCount=1&landingPath=NotLandingPage&groups=C0001%3A1%"
          "2CC0002%3A1%2CC0003%3A1%2CC0004%3A0");
  add("prefs", "\"compact,no-animations\"");
  add("cart", "%7B%22items%22%3A3%2C%22total%22%3A%2259.90%22%7D");
  add("recently_viewed", "1842%2C2291%2C77%2C1203%2C19");
  for (int i = 0; i < 18; ++i) {
    add("ab_test_" + std::to_string(i),
        rng.below(2) != 0 ? "control" : "variant_" + random_text(rng, "ab", 1));
  }
  add("csrftoken", random_text(rng, kBase64Url, 64));
  add(kLookedUp, random_text(rng, kHex, 32));
  add("auth_token", random_text(rng, kBase64Url, 36) + "." +
                        random_text(rng, kBase64Url, 620) + "." +
                        random_text(rng, kBase64Url, 43));
  add("__cf_bm", random_text(rng, kBase64Url, 43) + "-" +
                     random_text(rng, kDigits, 10) + "-0-" +
                     random_text(rng, kBase64Url, 200) + "=");
  add("_hjSessionUser_" + random_text(rng, kDigits, 7),
      random_text(rng, kBase64Url, 200));
  add("_hjSession_" + random_text(rng, kDigits, 7),
      random_text(rng, kBase64Url, 100));
  add("intercom-id-" + random_text(rng, kHex, 8),
      random_text(rng, kHex, 8) + "-" + random_text(rng, kHex, 4));
  add("visitor_id", random_text(rng, kDigits, 12));
  add("last_visit", random_text(rng, kDigits, 10));
  add("screen", "1920x1080");
  add("currency", "EUR");
  add("newsletter_popup", "seen");
  add("sidebar", "collapsed");
  add("font_size", "16");
  add("notifications", "1");
  add("region", "eu-central");
  add("ajs_anonymous_id", "%22" + random_text(rng, kHex, 8) + "-" +
                              random_text(rng, kHex, 4) + "-" +
                              random_text(rng, kHex, 12) + "%22");
  add("ajs_user_id", "%22u_" + random_text(rng, kDigits, 8) + "%22");
  add("amplitude_id", random_text(rng, kBase64Url, 400));
  add("_uetvid", random_text(rng, kHex, 32));
  std::string h;
  for (const auto &[name, value] : cookies) {
    h += (h.empty() ? "" : "; ") + name + "=" + value;
  }
  // The analytics value takes what is missing to 4096 bytes.
  if (h.size() < 4096) {
    cookies[cookies.size() - 2].second +=
        random_text(rng, kBase64Url, 4096 - h.size());
  }
  h.clear();
  for (const auto &[name, value] : cookies) {
    h += (h.empty() ? "" : "; ") + name + "=" + value;
  }
  h.resize(4096);
  return h;
}

plaincgi_test::CgiEnv g_env;

void serve_get(const std::string &header) {
  g_env.Set(plaincgi_test::kRequestMethod, "GET");
  g_env.Set(plaincgi_test::kContentType, std::nullopt);
  g_env.Set(plaincgi_test::kContentLength, std::nullopt);
  g_env.Set(plaincgi_test::kQueryString, "page=2");
  g_env.Set(plaincgi_test::kHttpCookie, header);
}

void ours(benchmark::State &state, const std::string &header) {
  serve_get(header);
  const gchar *found[kBatch];
  for (auto _ : state) {
    const double start = now_ns();
    for (size_t i = 0; i < kBatch; ++i) {
      CgiRequest *request = nullptr;
      if (cgi_request_read_headers(&request) != CGI_REQUEST_OK) {
        state.SkipWithError("headers step failed");
        return;
      }
      found[i] = cgi_request_get_cookie(request, kLookedUp);
      cgi_request_free(request);
    }
    state.SetIterationTime((now_ns() - start) / 1e9);
    benchmark::DoNotOptimize(found);
  }
  state.counters["calls"] = kBatch;
  state.counters["bytes"] = static_cast<double>(header.size());
}

// The C parser: what a CGI program without a library writes.
struct Cookie {
  char *name;
  char *value;
};

char *trim(char *s) {
  while (*s == ' ' || *s == '\t') ++s;
  char *end = s + strlen(s);
  while (end > s && (end[-1] == ' ' || end[-1] == '\t')) --end;
  *end = '\0';
  return s;
}

// Looks `name` up in HTTP_COOKIE; returns whether it was found (the
// value's length goes to *length), having wiped and freed its copy.
bool strtok_lookup(const char *name, size_t *length) {
  const char *header = getenv("HTTP_COOKIE");
  if (header == nullptr) {
    return false;
  }
  const size_t header_length = strlen(header);
  char *copy = strdup(header);
  size_t count = 0;
  size_t capacity = 16;
  auto *cookies = static_cast<Cookie *>(malloc(capacity * sizeof(Cookie)));
  char *save = nullptr;
  for (char *pair = strtok_r(copy, ";", &save); pair != nullptr;
       pair = strtok_r(nullptr, ";", &save)) {
    char *eq = strchr(pair, '=');
    if (eq == nullptr) {
      continue;
    }
    *eq = '\0';
    char *value = trim(eq + 1);
    const size_t value_length = strlen(value);
    if (value_length >= 2 && value[0] == '"' &&
        value[value_length - 1] == '"') {
      value[value_length - 1] = '\0';
      ++value;
    }
    if (count == capacity) {
      capacity *= 2;
      cookies =
          static_cast<Cookie *>(realloc(cookies, capacity * sizeof(Cookie)));
    }
    cookies[count++] = Cookie{trim(pair), value};
  }
  bool found = false;
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(cookies[i].name, name) == 0) {
      *length = strlen(cookies[i].value);
      found = true;
      break;
    }
  }
  free(cookies);
  explicit_bzero(copy, header_length);
  free(copy);
  return found;
}

void peer(benchmark::State &state, const std::string &header) {
  serve_get(header);
  size_t lengths[kBatch];
  for (auto _ : state) {
    const double start = now_ns();
    for (size_t i = 0; i < kBatch; ++i) {
      if (!strtok_lookup(kLookedUp, &lengths[i])) {
        state.SkipWithError("cookie not found");
        return;
      }
    }
    state.SetIterationTime((now_ns() - start) / 1e9);
    benchmark::DoNotOptimize(lengths);
  }
  state.counters["calls"] = kBatch;
  state.counters["bytes"] = static_cast<double>(header.size());
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  plaincgi_bench::SummaryReporter reporter;
  static const std::string header = cookie_header();
  plaincgi_bench::add(reporter, "cookies/50-cookies/4KiB/plaincgi",
                      [](benchmark::State &st) { ours(st, header); })
      ->UseManualTime();
  plaincgi_bench::add(reporter, "cookies/50-cookies/4KiB/strtok",
                      [](benchmark::State &st) { peer(st, header); })
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_table(
      "cookies (strtok: a strtok_r parser that copies, splits, trims, strips "
      "quotes and wipes)",
      "plaincgi", {"strtok"}, "");
  benchmark::Shutdown();
  return 0;
}
