// Request headers by name (cgi_request_get_header): the CGI meta-variables
// the server names after them.  The table runs in a child process with its
// own environment.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

std::string Shown(const gchar *s) {
  return s == nullptr ? "null" : "[" + std::string(s) + "]";
}

TEST(HeaderLookup, NamesMapToTheServersVariables) {
  const Vars env = {
      {"REQUEST_METHOD", "GET"},
      {"HTTP_USER_AGENT", "curl/7.88.1"},
      {"HTTP_ACCEPT", "*/*"},
      {"HTTP_X_FORWARDED_FOR", "192.0.2.1"},
      {"HTTP_EMPTY", ""},
      {"HTTP_COOKIE", "a=1"},
      {"CONTENT_TYPE", "text/plain"},
      {"CONTENT_LENGTH", "12"},
      {"HTTP_CONTENT_TYPE", "from HTTP_CONTENT_TYPE"},
      {"PATH", "/usr/bin"},
      {"HTTP_", "prefix alone"},
  };
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"User-Agent", "[curl/7.88.1]"},
      {"user-agent", "[curl/7.88.1]"},
      {"USER-AGENT", "[curl/7.88.1]"},
      {"uSeR-aGeNt", "[curl/7.88.1]"},
      {"User_Agent", "[curl/7.88.1]"},
      {"Accept", "[*/*]"},
      {"X-Forwarded-For", "[192.0.2.1]"},
      {"Empty", "[]"},
      {"Cookie", "[a=1]"},
      // The two body headers have variables of their own.
      {"Content-Type", "[text/plain]"},
      {"content-length", "[12]"},
      // Only the names themselves: "_" is no "-" there.
      {"Content_Type", "[from HTTP_CONTENT_TYPE]"},
      // Absent headers.
      {"Referer", "null"},
      {"Accept-Language", "null"},
      // Not field names: never looked up, so no other variable is read.
      {"", "null"},
      {"User Agent", "null"},
      {"User-Agent:", "null"},
      {"User-Agent\n", "null"},
      {"Us\xC3\xA9r", "null"},
      {"=x", "null"},
      {"Cookie=a", "null"},
      {"(Accept)", "null"},
      {"Accept/x", "null"},
      // No header maps to a variable outside HTTP_*.
      {"Path", "null"},
  };
  auto r = RunChild(Env(env), [&cases] {
    CgiRequest *request = nullptr;
    std::string s = std::to_string(cgi_request_read_headers(&request));
    for (const auto &[name, expected] : cases) {
      s += "\n" + std::string(name) + " " +
           Shown(cgi_request_get_header(request, name));
    }
    s += "\nnull name " + Shown(cgi_request_get_header(request, nullptr));
    s += "\nnull request " + Shown(cgi_request_get_header(nullptr, "Accept"));
    cgi_request_free(request);
    return s;
  });
  std::string expected = "0";
  for (const auto &[name, value] : cases) {
    expected += "\n" + std::string(name) + " " + value;
  }
  expected += "\nnull name null\nnull request null";
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, expected);
}

}  // namespace
