// The cookies of an arbitrary HTTP_COOKIE, read through the real headers
// step.  The input is the header (cut at its first zero byte, as the
// environment would hold it).  The cookies must be the ";"-separated
// pairs that hold an "=" after a name that is a token, trimmed of spaces
// and tabs around the pair and around the "=", with one pair of double quotes
// taken off the value, in order; a header longer than the limit or holding a
// control byte other than tab must give no cookies; lookups answer the first
// cookie of a name.  The splitting is restated here apart from the library's
// code.  Then every pair splitter kernel (scalar and, where built, SSE2)
// is compared with the reference on the whole input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi_env.h"
#include "check.h"
#include "kernel_runs.h"
#include "plaincgi.h"

namespace {

plaincgi_test::CgiEnv g_env;

using Cookie = std::pair<std::string, std::string>;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110's token: one or more letters, digits and !#$%&'*+-.^_`|~.
bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (const unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                       (c >= 'a' && c <= 'z');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) ==
            std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::vector<Cookie> Expected(std::string_view header) {
  std::vector<Cookie> cookies;
  if (header.size() > CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH) return cookies;
  for (unsigned char c : header) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return cookies;
  }
  while (true) {
    const size_t semicolon = header.find(';');
    const std::string_view pair = header.substr(0, semicolon);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = Trim(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      const std::string_view name = Trim(pair.substr(0, eq));
      if (IsToken(name)) cookies.emplace_back(name, value);
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return cookies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view header(reinterpret_cast<const char *>(data), size);
  header = header.substr(0, header.find('\0'));
  g_env.Set(plaincgi_test::kRequestMethod, "GET");
  g_env.Set(plaincgi_test::kHttpCookie, header);

  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read_headers(&request) == CGI_REQUEST_OK);
  const std::vector<Cookie> expected = Expected(header);
  size_t i = 0;
  for (const GList *l = cgi_request_get_cookies(request); l != nullptr;
       l = l->next, ++i) {
    const auto *c = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(i < expected.size());
    FUZZ_CHECK(c->key != nullptr && c->value != nullptr);
    FUZZ_CHECK(c->key == expected[i].first);
    FUZZ_CHECK(c->value == expected[i].second);
    // The first cookie of this name answers the lookup.
    size_t first = 0;
    while (expected[first].first != expected[i].first) ++first;
    const gchar *found = cgi_request_get_cookie(request, c->key);
    FUZZ_CHECK(found != nullptr && found == expected[first].second);
  }
  FUZZ_CHECK(i == expected.size());
  cgi_request_free(request);

  // Every pair splitter kernel sees every byte (zero bytes too), with room
  // for one piece per call and for many.
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto pieces = plaincgi_test::RefSplitPairs(bytes);
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    for (size_t max : {1, 64}) {
      FUZZ_CHECK(plaincgi_test::RunSplitPairs(set, bytes, max) == pieces);
    }
  }
  return 0;
}
