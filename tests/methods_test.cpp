// Every method: which reads accept it, what its body step reads under each
// CONTENT_LENGTH, and the Allow line of a set of methods.  Each request
// runs in a child process with its own environment and a real pipe on
// standard input.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::Mark;
using plaincgi_test::ReadAllStdin;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

constexpr guint kEvery = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_POST) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PUT) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_DELETE) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PATCH) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_OPTIONS);

constexpr char kInput[] = "hello world";  // 11 bytes on standard input

struct Method {
  const char *name;
  CgiRequestMethod method;
  // What the body step reads: "none", "if given" or "required".
  const char *rule;
};

const Method kMethods[] = {
    {"GET", CGI_REQUEST_METHOD_GET, "none"},
    {"HEAD", CGI_REQUEST_METHOD_HEAD, "none"},
    {"POST", CGI_REQUEST_METHOD_POST, "required"},
    {"PUT", CGI_REQUEST_METHOD_PUT, "required"},
    {"PATCH", CGI_REQUEST_METHOD_PATCH, "required"},
    {"DELETE", CGI_REQUEST_METHOD_DELETE, "if given"},
    {"OPTIONS", CGI_REQUEST_METHOD_OPTIONS, "if given"},
};

// Per rule and CONTENT_LENGTH: the body step's result, the body, and what
// is left unread on standard input ("result|body|rest").
struct BodyRow {
  std::optional<std::string> length;  // nullopt: absent
  const char *none;
  const char *if_given;
  const char *required;
};

const BodyRow kBodyRows[] = {
    {std::nullopt, "0||hello world", "0||hello world", "4"},
    {"", "0||hello world", "0||hello world", "4"},
    {"5", "0||hello world", "0|hello| world", "0|hello| world"},
    {"0", "0||hello world", "0||hello world", "0||hello world"},
    {"x", "0||hello world", "4", "4"},
    {"-1", "0||hello world", "4", "4"},
    // Above the restriction's maximum of 8 bytes.
    {"9", "0||hello world", "4", "4"},
    // More than standard input holds: the read ends early.
    {"8", "0||hello world", "0|hello wo|rld", "0|hello wo|rld"},
};

std::string BodyStep(const Method &m, const BodyRow &row) {
  Vars env = {{"REQUEST_METHOD", m.name}};
  if (row.length) env.emplace_back("CONTENT_LENGTH", *row.length);
  auto r = RunChild(Env(env, kInput), [&m] {
    static const CgiRequestRestrict kAtMost8 = {CGI_REQUEST_METHOD_ANY, 8};
    CgiRequest *request = nullptr;
    const CgiRequestResult result =
        cgi_request_read_allowing(&request, kEvery, &kAtMost8);
    if (result != CGI_REQUEST_OK) {
      return std::to_string(result) + (request == nullptr ? "" : " kept");
    }
    std::string s = "0|";
    if (cgi_request_get_method(request) != m.method) s += "wrong method ";
    s.append(cgi_request_get_data(request),
             static_cast<size_t>(cgi_request_get_data_length(request)));
    cgi_request_free(request);
    return s + "|" + ReadAllStdin();
  });
  return r.exited_cleanly ? r.report : "crashed";
}

TEST(Methods, EveryMethodUnderEveryBodyRule) {
  for (const Method &m : kMethods) {
    for (const BodyRow &row : kBodyRows) {
      const std::string rule = m.rule;
      const char *expected = rule == "none"       ? row.none
                             : rule == "if given" ? row.if_given
                                                  : row.required;
      EXPECT_EQ(BodyStep(m, row), expected)
          << m.name << ", CONTENT_LENGTH " << row.length.value_or("absent");
    }
  }
}

// A body that ends early fails as for POST, for the methods that read one.
TEST(Methods, ShortBodyIsAReadError) {
  for (const char *method : {"PUT", "PATCH", "DELETE", "OPTIONS"}) {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", method}, {"CONTENT_LENGTH", "20"}}, kInput),
        [] {
          CgiRequest *request = nullptr;
          const int result =
              cgi_request_read_allowing(&request, kEvery, nullptr);
          return std::to_string(result) + (request == nullptr ? "" : " kept");
        });
    EXPECT_EQ(r.report, "5") << method;
  }
}

// Which reads accept which REQUEST_METHOD.  The reads without a set keep
// accepting GET and POST only.
TEST(Methods, AllowedSets) {
  const guint get_head = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                         CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD);
  const struct {
    const char *method;  // nullptr: absent
    guint allowed;
    const char *expected;  // headers_allowing, then the old headers step
  } cases[] = {
      {"GET", kEvery, "0:1 0:1"},
      {"POST", kEvery, "0:2 0:2"},
      {"HEAD", kEvery, "0:3 3"},
      {"PUT", kEvery, "0:4 3"},
      {"DELETE", kEvery, "0:5 3"},
      {"PATCH", kEvery, "0:6 3"},
      {"OPTIONS", kEvery, "0:7 3"},
      {"HEAD", get_head, "0:3 3"},
      {"GET", get_head, "0:1 0:1"},
      {"POST", get_head, "3 0:2"},
      {"DELETE", get_head, "3 3"},
      {"GET", 0, "3 0:1"},
      // The bit of CGI_REQUEST_METHOD_ANY and unknown bits allow nothing.
      {"GET", CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_ANY), "3 0:1"},
      {"GET", ~0u & ~CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET), "3 0:1"},
      {"GET", ~0u, "0:1 0:1"},
      // Names compared exactly.
      {"head", kEvery, "3 3"},
      {"Get", kEvery, "3 3"},
      {"HEAD ", kEvery, "3 3"},
      {"", kEvery, "3 3"},
      {nullptr, kEvery, "3 3"},
      {"PROPFIND", kEvery, "3 3"},
      {"CONNECT", kEvery, "3 3"},
      {"TRACE", kEvery, "3 3"},
  };
  for (const auto &c : cases) {
    Vars env;
    if (c.method != nullptr) env.emplace_back("REQUEST_METHOD", c.method);
    auto r = RunChild(Env(env), [&c] {
      std::string s;
      for (int old = 0; old < 2; ++old) {
        CgiRequest *request = nullptr;
        const int result =
            old ? cgi_request_read_headers(&request)
                : cgi_request_read_headers_allowing(&request, c.allowed);
        s += (old ? " " : "") + std::to_string(result);
        if (result == 0) {
          s += ":" + std::to_string(cgi_request_get_method(request));
        } else if (request != nullptr) {
          s += " touched";
        }
        cgi_request_free(request);
      }
      return s;
    });
    EXPECT_EQ(r.report, c.expected)
        << (c.method ? c.method : "absent") << " in " << c.allowed;
  }
}

// A restriction's method applies to every method, and a refusal releases
// the request; the old combined reads refuse the new methods before
// reading anything; the refusal status of 3 stays 405.
TEST(Methods, RestrictionsAndRefusals) {
  const CgiRequestRestrict put_only = {CGI_REQUEST_METHOD_PUT, 100};
  const struct {
    const char *method;
    const CgiRequestRestrict *restriction;
    const char *expected;
  } cases[] = {
      {"PUT", &put_only, "0 5 hello|"},
      {"POST", &put_only, "3 released hello"},
      {"PUT", &CGI_REQUEST_RESTRICT_POST, "3 released hello"},
      {"DELETE", &CGI_REQUEST_RESTRICT_GET, "3 released hello"},
      {"HEAD", &CGI_REQUEST_RESTRICT_GET, "3 released hello"},
      {"OPTIONS", &CGI_REQUEST_RESTRICT_DEFAULTS, "0 5 hello|"},
  };
  for (const auto &c : cases) {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", c.method}, {"CONTENT_LENGTH", "5"}}, "hello"),
        [&c] {
          CgiRequest *request = nullptr;
          const int result =
              cgi_request_read_allowing(&request, kEvery, c.restriction);
          std::string s = std::to_string(result);
          if (result != 0) {
            s += request == nullptr ? " released" : " kept";
            s += std::string(" ") + ReadAllStdin();
            s += " " + std::string(cgi_request_refusal_status(result, nullptr));
            return s;
          }
          s += " " + std::to_string(cgi_request_get_data_length(request)) +
               " " + cgi_request_get_data(request) + "|" + ReadAllStdin();
          cgi_request_free(request);
          return s;
        });
    std::string expected = c.expected;
    if (expected[0] == '3') expected += " 405 Method Not Allowed";
    EXPECT_EQ(r.report, expected) << c.method;
  }
  // The reads without a set refuse the new methods, stdin untouched.
  for (const char *method : {"HEAD", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", method}, {"CONTENT_LENGTH", "5"}}, "hello"),
        [] {
          CgiRequest *request = nullptr;
          const int read = cgi_request_read(&request);
          const int restricted = cgi_request_read_restricted(&request, nullptr);
          return std::to_string(read) + std::to_string(restricted) +
                 (request == nullptr ? "" : " touched") + " " + ReadAllStdin();
        });
    EXPECT_EQ(r.report, "33 hello") << method;
  }
  // A null handle.
  EXPECT_EQ(cgi_request_read_headers_allowing(nullptr, kEvery),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(cgi_request_read_allowing(nullptr, kEvery, nullptr),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
}

// The body steps beside the plain one take every method that has a body:
// reading to the end (PUT without a length, as a chunked upload arrives),
// dropping it, and the parses.
TEST(Methods, OtherBodyStepsAndParses) {
  const struct {
    const char *method;
    std::optional<std::string> length;
    const char *expected;
  } cases[] = {
      {"PUT", std::nullopt, "0 a=1&b=2 parse 0 a=1 b=2"},
      {"PATCH", std::nullopt, "0 a=1&b=2 parse 0 a=1 b=2"},
      {"POST", std::nullopt, "0 a=1&b=2 parse 0 a=1 b=2"},
      // Without a length DELETE and OPTIONS have no body: stdin stays.
      {"DELETE", std::nullopt, "0  parse 0 rest a=1&b=2"},
      {"OPTIONS", std::nullopt, "0  parse 0 rest a=1&b=2"},
      {"DELETE", "7", "0 a=1&b=2 parse 0 a=1 b=2"},
      {"HEAD", "7", "0  parse 0 rest a=1&b=2"},
  };
  for (const auto &c : cases) {
    Vars env = {{"REQUEST_METHOD", c.method}};
    if (c.length) env.emplace_back("CONTENT_LENGTH", *c.length);
    auto r = RunChild(Env(env, "a=1&b=2"), [] {
      CgiRequest *request = nullptr;
      int result = cgi_request_read_headers_allowing(&request, kEvery);
      if (result == 0) result = cgi_request_read_body_to_end(&request, nullptr);
      if (result != 0) return std::to_string(result);
      std::string s = "0 " + std::string(cgi_request_get_data(request)) +
                      " parse " + std::to_string(cgi_request_parse(request));
      for (const GList *l = cgi_request_get_parsed_data(request); l != nullptr;
           l = l->next) {
        const auto *p = static_cast<const CgiRequestParam *>(l->data);
        s += std::string(" ") + p->key + "=" + p->value;
      }
      cgi_request_free(request);
      const std::string rest = ReadAllStdin();
      return rest.empty() ? s : s + " rest " + rest;
    });
    EXPECT_EQ(r.report, c.expected) << c.method;
  }
  // cgi_request_discard_body() for a DELETE refused by its restriction.
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "DELETE"}, {"CONTENT_LENGTH", "5"}}, "helloX"),
      [] {
        CgiRequest *request = nullptr;
        const int result = cgi_request_read_allowing(&request, kEvery,
                                                     &CGI_REQUEST_RESTRICT_GET);
        const gint64 dropped = cgi_request_discard_body(100);
        return std::to_string(result) + " " + std::to_string(dropped) + " " +
               ReadAllStdin();
      });
  EXPECT_EQ(r.report, "3 5 X");
}

// A multipart body of any method that has one.
TEST(Methods, MultipartBodyOfEveryMethodWithABody) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n"
      "\r\nxyz\r\n--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n"
      "v\r\n--b--\r\n";
  for (const char *method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", method},
             {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
             {"CONTENT_LENGTH", std::to_string(body.size())}},
            body),
        [] {
          CgiRequest *request = nullptr;
          std::string s = std::to_string(
              cgi_request_read_allowing(&request, kEvery, nullptr));
          s += std::to_string(cgi_request_parse_multipart(request));
          const CgiRequestFile *f = cgi_request_get_file(request, "f");
          s += f != nullptr ? " " + std::string(f->data, f->length) : " none";
          const gchar *t = cgi_request_get_value(request, "t");
          s += t != nullptr ? std::string(" ") + t : " none";
          cgi_request_free(request);
          return s;
        });
    EXPECT_EQ(r.report, "00 xyz v") << method;
  }
}

// One fixed order whatever the set; any bit of no method is refused with
// nothing written.
TEST(Methods, AllowLine) {
  auto bit = [](CgiRequestMethod m) { return CGI_REQUEST_ALLOW(m); };
  const struct {
    guint allowed;
    const char *line;  // nullptr: refused
  } cases[] = {
      {bit(CGI_REQUEST_METHOD_GET) | bit(CGI_REQUEST_METHOD_HEAD) |
           bit(CGI_REQUEST_METHOD_POST),
       "Allow: GET, HEAD, POST\r\n"},
      {bit(CGI_REQUEST_METHOD_POST) | bit(CGI_REQUEST_METHOD_HEAD) |
           bit(CGI_REQUEST_METHOD_GET),
       "Allow: GET, HEAD, POST\r\n"},
      {kEvery, "Allow: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS\r\n"},
      {bit(CGI_REQUEST_METHOD_OPTIONS) | bit(CGI_REQUEST_METHOD_DELETE) |
           bit(CGI_REQUEST_METHOD_PATCH) | bit(CGI_REQUEST_METHOD_PUT),
       "Allow: PUT, PATCH, DELETE, OPTIONS\r\n"},
      {bit(CGI_REQUEST_METHOD_DELETE), "Allow: DELETE\r\n"},
      {bit(CGI_REQUEST_METHOD_OPTIONS) | bit(CGI_REQUEST_METHOD_GET),
       "Allow: GET, OPTIONS\r\n"},
      {0, "Allow: \r\n"},
      {bit(CGI_REQUEST_METHOD_ANY), nullptr},
      {bit(CGI_REQUEST_METHOD_ANY) | bit(CGI_REQUEST_METHOD_GET), nullptr},
      {1u << 8, nullptr},
      {kEvery | (1u << 31), nullptr},
      {~0u, nullptr},
  };
  for (const auto &c : cases) {
    auto r = RunChild({}, [&c] {
      const gint written = cgi_response_print_allow(c.allowed);
      Mark("after");
      return std::to_string(written);
    });
    if (c.line == nullptr) {
      EXPECT_LT(std::stoi(r.report), 0) << c.allowed;
      EXPECT_EQ(r.out, "") << c.allowed;
      continue;
    }
    EXPECT_EQ(r.report, std::to_string(strlen(c.line))) << c.allowed;
    EXPECT_EQ(r.out, c.line) << c.allowed;
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_EQ(r.marks[0].second, c.line) << "not flushed";
  }
}

}  // namespace
