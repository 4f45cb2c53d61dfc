// CONTENT_TYPE as a media type and its parameters; the meta-variables and
// the TLS check.  Each table runs in a child process whose environment the
// cases set before each headers step.
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

// Brackets keep a missing answer apart from an empty one: nullptr gives null, "" gives [] and the
// text null itself would give [null]. The expected types and the child's answers both go through
// here, so they are compared in one notation.
std::string Shown(const gchar *s) {
  return s == nullptr ? "null" : "[" + std::string(s) + "]";
}

// The two answer columns are written differently. The type is bare text and passes through Shown()
// when the expected report is built, while the second half of a params pair is already in
// Shown()'s form, so a new row writes "text/plain" but "[utf-8]".
struct MediaCase {
  std::optional<std::string> content_type;  // nullopt: absent
  const char *type;                         // nullptr: not a media type
  // Parameters looked up, and what each answers ("null" or "[value]").
  std::vector<std::pair<const char *, const char *>> params;
};

// Parent and child walk this table in the same order, one report line for each row. The literals
// carry two layers of escapes: in the row that answers a"b\c the header itself holds x="a\"b\\c",
// and the parser's own unescaping removes the second layer.
const MediaCase kMediaCases[] = {
    {std::nullopt, nullptr, {{"charset", "null"}}},
    {"", nullptr, {}},
    {"application/json", "application/json", {{"charset", "null"}}},
    // Type, subtype and parameter names in any case; values keep theirs.
    {"Application/JSON", "application/json", {}},
    {"APPLICATION/JSON;CHARSET=UTF-8",
     "application/json",
     {{"charset", "[UTF-8]"}, {"Charset", "[UTF-8]"}, {"CHARSET", "[UTF-8]"}}},
    {"application/json; charset=utf-8",
     "application/json",
     {{"charset", "[utf-8]"}, {"char", "null"}, {"charsets", "null"}}},
    {"text/html; charset=\"UTF-8\"", "text/html", {{"charset", "[UTF-8]"}}},
    {"application/vnd.api+json", "application/vnd.api+json", {}},
    {"x-!#$%&'*+-.^_`|~/y", "x-!#$%&'*+-.^_`|~/y", {}},
    // Optional white space around ";" and the whole value; empty
    // parameters.
    {" \ttext/plain \t", "text/plain", {}},
    {"text/plain;", "text/plain", {}},
    {"text/plain ; ; ;charset=a ;", "text/plain", {{"charset", "[a]"}}},
    {"text/plain;;format=flowed;;", "text/plain", {{"format", "[flowed]"}}},
    {"multipart/form-data; boundary=----x; charset=utf-8",
     "multipart/form-data",
     {{"boundary", "[----x]"}, {"charset", "[utf-8]"}}},
    // Quoted strings: separators, spaces, 8-bit bytes and tabs inside; a
    // backslash takes the byte after it.
    {"multipart/form-data; boundary=\"a b;c=d,e\"",
     "multipart/form-data",
     {{"boundary", "[a b;c=d,e]"}}},
    {"text/plain; x=\"a\\\"b\\\\c\"", "text/plain", {{"x", "[a\"b\\c]"}}},
    {"text/plain; x=\"\\a\\ \\\t\"", "text/plain", {{"x", "[a \t]"}}},
    {"text/plain; x=\"\"", "text/plain", {{"x", "[]"}}},
    {"text/plain; x=\"\xC3\xA9\t\x80\"",
     "text/plain",
     {{"x", "[\xC3\xA9\t\x80]"}}},
    {"text/plain; x=\"\\\xC3\"", "text/plain", {{"x", "[\xC3]"}}},
    // A parameter given twice answers NULL; the others still answer.
    {"text/plain; charset=a; CHARSET=b; q=1",
     "text/plain",
     {{"charset", "null"}, {"q", "[1]"}}},
    // Not media types: nothing answers.
    {"application", nullptr, {}},
    {"application/", nullptr, {}},
    {"/json", nullptr, {}},
    {"/", nullptr, {}},
    {"application/json/x", nullptr, {}},
    {"application /json", nullptr, {}},
    {"application/ json", nullptr, {}},
    {"t\xC3\xA9xt/plain", nullptr, {}},
    {"text/pl@in", nullptr, {}},
    {"text/plain charset=a", nullptr, {{"charset", "null"}}},
    {"text/plain; charset = utf-8", nullptr, {{"charset", "null"}}},
    {"text/plain; charset =utf-8", nullptr, {}},
    {"text/plain; charset= utf-8", nullptr, {}},
    {"text/plain; charset=", nullptr, {}},
    {"text/plain; charset", nullptr, {}},
    {"text/plain; =utf-8", nullptr, {}},
    {"text/plain; a=b c=d", nullptr, {{"a", "null"}}},
    {"text/plain; a=b, c=d", nullptr, {}},
    {"text/plain; a=b/c", nullptr, {}},
    {"text/plain; a=b;c", nullptr, {{"a", "null"}}},
    {"text/plain; a=\"b", nullptr, {}},
    {"text/plain; a=\"b\\\"", nullptr, {}},
    {"text/plain; a=\"b\"c", nullptr, {}},
    {"text/plain; a=\"b\x01\"", nullptr, {}},
    {"text/plain; a=\"b\x7f\"", nullptr, {}},
    {"text/plain; a=\"b\\\x01\"", nullptr, {}},
    {"text/plain; a=\xC3\xA9", nullptr, {}},
    {"text/plain\x01", nullptr, {}},
    {"text/plain, text/html", nullptr, {}},
};

TEST(MediaType, TypesAndParameters) {
  std::string expected;
  for (const MediaCase &c : kMediaCases) {
    expected += Shown(c.type);
    for (const auto &[name, value] : c.params) {
      expected += std::string(" ") + name + "=" + value;
    }
    expected += "\n";
  }
  auto r = RunChild(Env({{"REQUEST_METHOD", "POST"}}), [] {
    std::string s;
    for (const MediaCase &c : kMediaCases) {
      // Absent and empty are separate cases: setenv() with "" leaves the variable present without
      // text. The unsetenv() branch is needed because the loop stays in one process, where the
      // value of the row before would otherwise still be set.
      if (c.content_type) {
        setenv("CONTENT_TYPE", c.content_type->c_str(), 1);
      } else {
        unsetenv("CONTENT_TYPE");
      }
      CgiRequest *request = nullptr;
      if (cgi_request_read_headers(&request) != CGI_REQUEST_OK) return s;
      s += Shown(cgi_request_get_media_type(request));
      for (const auto &[name, value] : c.params) {
        s += std::string(" ") + name + "=" +
             Shown(cgi_request_get_content_type_param(request, name));
      }
      s += "\n";
      cgi_request_free(request);
    }
    return s;
  });
  EXPECT_EQ(r.report, expected);
}

// Hostile sizes: 100,000 parameters, 50,000 of them of one name, and a
// quoted string of 1 MiB of escapes, all split in one pass each; a
// parameter whose name is given again at the very end answers NULL.
TEST(MediaType, ManyParametersAndLongQuotedStrings) {
  // Each turn adds two parameters; the first gives ";p0=0; q=x". After 50,000 turns the names p0
  // to p49999 stand once each and q stands 50,000 times, with white space before q and none before
  // the others.
  std::string many = "application/x";
  for (int i = 0; i < 50000; ++i) {
    many += ";p" + std::to_string(i) + "=" + std::to_string(i) + "; q=x";
  }
  // 1 << 19 is 524,288 escapes of two bytes each, a backslash and a quote: 1 MiB in the header,
  // 524,288 quotes once unescaped. The parameter "last" behind it shows that splitting goes on
  // after the closing quote.
  std::string quoted = "text/plain; long=\"";
  for (int i = 0; i < (1 << 19); ++i) quoted += "\\\"";
  quoted += "\"; last=1";
  auto r = RunChild(Env({{"REQUEST_METHOD", "POST"}}), [&many, &quoted] {
    std::string s;
    setenv("CONTENT_TYPE", many.c_str(), 1);
    CgiRequest *request = nullptr;
    cgi_request_read_headers(&request);
    // The lookups take the first name, the last distinct name in the other case, the repeated
    // name, and one just past the end. Both q and p50000 answer NULL, one for being given more
    // than once and the other for not being there.
    s += Shown(cgi_request_get_media_type(request)) +
         Shown(cgi_request_get_content_type_param(request, "p0")) +
         Shown(cgi_request_get_content_type_param(request, "P49999")) +
         Shown(cgi_request_get_content_type_param(request, "q")) +
         Shown(cgi_request_get_content_type_param(request, "p50000"));
    cgi_request_free(request);
    setenv("CONTENT_TYPE", quoted.c_str(), 1);
    cgi_request_read_headers(&request);
    const gchar *value = cgi_request_get_content_type_param(request, "long");
    // strspn() counts leading quotes, so it equals strlen() only when the value is quotes to its
    // end; one backslash left in would give "other". The length is printed as well because an
    // empty value would also pass that comparison.
    s += " " + std::to_string(value != nullptr ? strlen(value) : 0) +
         (value != nullptr && strspn(value, "\"") == strlen(value) ? " quotes"
                                                                   : " other") +
         Shown(cgi_request_get_content_type_param(request, "last"));
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report, "[application/x][0][49999]nullnull 524288 quotes[1]");
}

// The whole-string classification and the raw value stay as they were.
TEST(MediaType, OldAccessorsKeepTheirAnswers) {
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "GET"},
           {"CONTENT_TYPE", "Application/JSON; charset=UTF-8"}}),
      [] {
        CgiRequest *request = nullptr;
        cgi_request_read(&request);
        // Four answers joined without separators: the number of the whole-string classification,
        // the raw value with its case and parameter, the type in lower case, and null for a null
        // parameter name.
        std::string s =
            std::to_string(cgi_request_get_content_type(request)) +
            Shown(cgi_request_get_content_type_str(request)) +
            Shown(cgi_request_get_media_type(request)) +
            Shown(cgi_request_get_content_type_param(request, nullptr));
        cgi_request_free(request);
        return s;
      });
  EXPECT_EQ(r.report,
            "0[Application/JSON; charset=UTF-8][application/json]null");
  EXPECT_EQ(cgi_request_get_media_type(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_content_type_param(nullptr, "charset"), nullptr);
}

TEST(Variables, ByName) {
  const std::vector<std::pair<std::string, std::string>> env = {
      {"REQUEST_METHOD", "GET"},
      {"PATH_INFO", "/42"},
      {"SCRIPT_NAME", "/cgi-bin/notes"},
      {"REMOTE_ADDR", "192.0.2.7"},
      {"REQUEST_URI", "/cgi-bin/notes/42?x=1"},
      {"EMPTY", ""},
      {"HTTP_USER_AGENT", "curl"},
  };
  // Environment entries have the form NAME=value, so "PATH_INFO=/42" is byte for byte an existing
  // entry and must still miss, because the name is only the part before the "=". EMPTY is set
  // without text and answers [], not null.
  const std::pair<const char *, const char *> cases[] = {
      {"PATH_INFO", "[/42]"},
      {"SCRIPT_NAME", "[/cgi-bin/notes]"},
      {"REMOTE_ADDR", "[192.0.2.7]"},
      {"REQUEST_URI", "[/cgi-bin/notes/42?x=1]"},
      {"EMPTY", "[]"},
      {"HTTP_USER_AGENT", "[curl]"},
      // Exact names.
      {"path_info", "null"},
      {"PATH_INFO ", "null"},
      {"QUERY_STRING", "null"},
      {"", "null"},
      {"PATH_INFO=/42", "null"},
      {"=", "null"},
  };
  auto r = RunChild(Env(env), [&cases] {
    CgiRequest *request = nullptr;
    cgi_request_read(&request);
    std::string s;
    for (const auto &[name, expected] : cases) {
      s += std::string(name) + " " +
           Shown(cgi_request_get_variable(request, name)) + "\n";
    }
    // The null name stands outside the table because the loop builds a std::string from each name,
    // which is not allowed with a null pointer.
    s += "null " + Shown(cgi_request_get_variable(request, nullptr)) + "\n";
    // The header lookup reads through the same variables.
    s += "header " + Shown(cgi_request_get_header(request, "User-Agent"));
    cgi_request_free(request);
    return s;
  });
  std::string expected;
  for (const auto &[name, value] : cases) {
    expected += std::string(name) + " " + value + "\n";
  }
  expected += "null null\nheader [curl]";
  EXPECT_EQ(r.report, expected);
  EXPECT_EQ(cgi_request_get_variable(nullptr, "PATH"), nullptr);
}

TEST(Variables, Https) {
  // Either variable is enough: HTTPS counts for "on" in any case or for "1", REQUEST_SCHEME for
  // "https" in any case. So "off" with "https" is true, and so is "on" with "http", while "on "
  // with its space is not trimmed and stays false.
  const struct {
    std::optional<std::string> https;
    std::optional<std::string> scheme;
    bool expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {"on", std::nullopt, true},
      {"ON", std::nullopt, true},
      {"On", std::nullopt, true},
      {"1", std::nullopt, true},
      {"off", std::nullopt, false},
      {"", std::nullopt, false},
      {"0", std::nullopt, false},
      {"on ", std::nullopt, false},
      {"yes", std::nullopt, false},
      {std::nullopt, "https", true},
      {std::nullopt, "HTTPS", true},
      {std::nullopt, "http", false},
      {std::nullopt, "", false},
      {"off", "https", true},
      {"on", "http", true},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"REQUEST_METHOD", "GET"}};
    if (c.https) env.emplace_back("HTTPS", *c.https);
    if (c.scheme) env.emplace_back("REQUEST_SCHEME", *c.scheme);
    auto r = RunChild(Env(env), [] {
      CgiRequest *request = nullptr;
      cgi_request_read(&request);
      const gboolean https = cgi_request_is_https(request);
      cgi_request_free(request);
      // gboolean is an int, so a returned 2 would still count as true in an if. Comparing with
      // both constants turns such a value into "?", which matches neither expected text.
      return std::string(https == TRUE    ? "TRUE"
                         : https == FALSE ? "FALSE"
                                          : "?");
    });
    EXPECT_EQ(r.report, c.expected ? "TRUE" : "FALSE")
        << c.https.value_or("absent") << " " << c.scheme.value_or("absent");
  }
  EXPECT_EQ(cgi_request_is_https(nullptr), FALSE);
}

}  // namespace
