// Request headers by name, cookies, and the status that answers a refused
// read.  Each table runs in a child process with its own environment.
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

TEST(RequestHeaders, NamesMapToTheServersVariables) {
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

// The status for every result code, and for every kind of CONTENT_LENGTH
// behind CGI_REQUEST_ERROR_CONTENT_LENGTH, beside what the read itself
// answered for that CONTENT_LENGTH.
TEST(RequestHeaders, RefusalStatusForEveryResult) {
  auto r = RunChild({}, [] {
    std::string s;
    for (const CgiRequestResult result : {0, 1, 2, 3, 5, 6, 7, -1}) {
      s += std::to_string(result) + " " +
           Shown(cgi_request_refusal_status(result, nullptr)) + "\n";
    }
    return s;
  });
  EXPECT_EQ(r.report,
            "0 null\n"
            "1 [500 Internal Server Error]\n"
            "2 [500 Internal Server Error]\n"
            "3 [405 Method Not Allowed]\n"
            "5 [400 Bad Request]\n"
            "6 [500 Internal Server Error]\n"
            "7 [500 Internal Server Error]\n"
            "-1 [500 Internal Server Error]\n");

  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_POST, 5};
  const struct {
    const char *content_length;  // null: absent
    const CgiRequestRestrict *restriction;
    const char *status;
  } cases[] = {
      {nullptr, nullptr, "411 Length Required"},
      {"", nullptr, "411 Length Required"},
      {"4194305", nullptr, "413 Content Too Large"},
      {"4194305", &CGI_REQUEST_RESTRICT_POST, "413 Content Too Large"},
      {"6", &kAtMost5, "413 Content Too Large"},
      {"+6", &kAtMost5, "413 Content Too Large"},
      {" 6", &kAtMost5, "413 Content Too Large"},
      {"99999999999999999999", nullptr, "413 Content Too Large"},
      {"9223372036854775807", nullptr, "413 Content Too Large"},
      {"-5", nullptr, "400 Bad Request"},
      {"-99999999999999999999", nullptr, "400 Bad Request"},
      {" ", nullptr, "400 Bad Request"},
      {"12 ", nullptr, "400 Bad Request"},
      {"12abc", nullptr, "400 Bad Request"},
      {"abc", nullptr, "400 Bad Request"},
      {"0x10", nullptr, "400 Bad Request"},
      {"1e3", nullptr, "400 Bad Request"},
      {"++12", nullptr, "400 Bad Request"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content_length != nullptr ? c.content_length : "absent");
    Vars env = {{"REQUEST_METHOD", "POST"}};
    if (c.content_length != nullptr) {
      env.emplace_back("CONTENT_LENGTH", c.content_length);
    }
    auto child = RunChild(Env(env, "xxxxxx"), [&c] {
      CgiRequest *request = nullptr;
      const CgiRequestResult read =
          cgi_request_read_restricted(&request, c.restriction);
      return std::to_string(read) + " " +
             Shown(cgi_request_refusal_status(read, c.restriction));
    });
    EXPECT_EQ(child.report, "4 [" + std::string(c.status) + "]");
  }
}

}  // namespace
