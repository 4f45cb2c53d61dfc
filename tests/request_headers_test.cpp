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

// An empty header or cookie value prints as "[]", so it cannot be taken for a missing one, which
// prints as "null".
std::string Shown(const gchar *s) {
  return s == nullptr ? "null" : "[" + std::string(s) + "]";
}

// A lookup ignores case, turns "-" into "_" and puts HTTP_ in front, so "uSeR-aGeNt" reads
// HTTP_USER_AGENT. The expected values follow from that rule, its two exceptions for the body
// headers, and the refusal of names that are not field names.
TEST(RequestHeaders, NamesMapToTheServersVariables) {
  // Some entries are here to be found by mistake: HTTP_CONTENT_TYPE competes with CONTENT_TYPE,
  // PATH must stay out of reach of a header called "Path", and HTTP_ is what an empty name would
  // reach if it were looked up.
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
  // The second member is already in the form Shown() gives, so "[]" means present but empty and
  // "null" means no value.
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
    // Reading the headers is enough for these lookups, so CONTENT_LENGTH can say 12 although no
    // body is supplied.
    std::string s = std::to_string(cgi_request_read_headers(&request));
    for (const auto &[name, expected] : cases) {
      s += "\n" + std::string(name) + " " +
           Shown(cgi_request_get_header(request, name));
    }
    // A null name and a null request each answer null, so neither needs a check by the caller.
    s += "\nnull name " + Shown(cgi_request_get_header(request, nullptr));
    s += "\nnull request " + Shown(cgi_request_get_header(nullptr, "Accept"));
    cgi_request_free(request);
    return s;
  });
  // Built from the same table in the same order and with the same separators as the report in the
  // child, so a new row needs no second edit. The leading 0 is the result of reading the headers.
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
  // Result 4 is absent because a code alone does not settle its status; the rows below pair it
  // with a CONTENT_LENGTH. A null restriction is accepted for all the codes here.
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
            "7 [400 Bad Request]\n"
            "-1 [500 Internal Server Error]\n");

  // Makes 6 the smallest length that is too large, so the limit can be tested with a body of six
  // bytes.
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_POST, 5};
  // The sign decides between 413 and 400 even when the digits overflow: 99999999999999999999 is
  // too large, and the same number with a minus is malformed. Hexadecimal and exponent forms are
  // not read as numbers.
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
    // A null row leaves the variable unset, while "" sets it to an empty string; both must lead to
    // 411.
    if (c.content_length != nullptr) {
      env.emplace_back("CONTENT_LENGTH", c.content_length);
    }
    auto child = RunChild(Env(env, "xxxxxx"), [&c] {
      CgiRequest *request = nullptr;
      const CgiRequestResult read =
          cgi_request_read_restricted(&request, c.restriction);
      // The status is asked for in the child that made the read, with the same restriction,
      // because it depends on that child's CONTENT_LENGTH and on the limit in force.
      return std::to_string(read) + " " +
             Shown(cgi_request_refusal_status(read, c.restriction));
    });
    EXPECT_EQ(child.report, "4 [" + std::string(c.status) + "]");
  }
}

// All cookies of a request as "name=value" items in order, "|"-separated.
std::string AllCookies(const CgiRequest *request) {
  std::string s;
  for (const GList *l = cgi_request_get_cookies(request); l != nullptr;
       l = l->next) {
    const auto *c = static_cast<const CgiRequestParam *>(l->data);
    // The parentheses are needed because + binds tighter than ?:. The separator goes before each
    // item but the first, giving "[a]=[1]|[b]=[2]" for two cookies.
    s += (s.empty() ? "" : "|") + Shown(c->key) + "=" + Shown(c->value);
  }
  // The word "none" cannot be confused with a cookie, since a cookie's text starts with a bracket
  // or with "null=".
  return s.empty() ? "none" : s;
}

// Cookie headers as browsers and curl send them, and as they should not.
TEST(RequestHeaders, CookieHeaders) {
  // Two bytes are taken off for the "a=" put in front below, so that header is exactly at the
  // limit; the row that appends one more "v" is just over it.
  const std::string kLongest(CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH - 2, 'v');
  // 300 cookies, and pairs without "=" between them: more than one call
  // of the splitter takes, and more than the splitter keeps on its stack.
  std::string many_header;
  std::string many_cookies;
  // Round 7 adds "c7=7; flag7;" to the header but only "[c7]=[7]" to the expected text, because a
  // pair without "=" is no cookie. The 300 rounds make 600 pairs.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    many_header += "c" + n + "=" + n + "; flag" + n + ";";
    many_cookies += (i != 0 ? "|[c" : "[c") + n + "]=[" + n + "]";
  }
  // Two kinds of bad input have to stay apart. A pair with an unusable name is dropped alone, so
  // "a b=1; c=2" keeps c, while a control byte or too long a header discards everything, so "a=1;
  // b=\x01; c=3" keeps not even a.
  const struct {
    const char *what;
    std::string header;
    std::string cookies;  // all, as AllCookies() shows them
  } cases[] = {
      {"one", "sid=abc", "[sid]=[abc]"},
      {"as browsers send several", "a=1; b=2; c=3", "[a]=[1]|[b]=[2]|[c]=[3]"},
      {"as curl -b sends several", "a=1;b=2", "[a]=[1]|[b]=[2]"},
      {"white space around pairs, names and values", " \ta = 1 \t;\t b\t=\t2 ",
       "[a]=[1]|[b]=[2]"},
      {"white space inside a value stays", "a=x y", "[a]=[x y]"},
      {"split at the first =", "a=b=c; d==", "[a]=[b=c]|[d]=[=]"},
      {"empty value", "a=; b=", "[a]=[]|[b]=[]"},
      {"an empty name is no token", "=v; a=1", "[a]=[1]"},
      {"no = is no cookie", "flag; a=1; other", "[a]=[1]"},
      {"empty pairs are skipped", ";; a=1;;; b=2;", "[a]=[1]|[b]=[2]"},
      {"duplicates kept in order", "a=1; a=2", "[a]=[1]|[a]=[2]"},
      {"one pair of quotes removed", "a=\"x y\"; b=\"\"; c=\"\"q\"\"",
       "[a]=[x y]|[b]=[]|[c]=[\"q\"]"},
      {"a lone or unbalanced quote stays", "a=\"; b=\"x; c=x\"",
       "[a]=[\"]|[b]=[\"x]|[c]=[x\"]"},
      {"quotes inside white space", "a= \"v\" ", "[a]=[v]"},
      {"not URL-decoded", "a=%3Cb%3E+x", "[a]=[%3Cb%3E+x]"},
      {"comma is no separator", "a=1, b=2", "[a]=[1, b=2]"},
      {"8-bit bytes pass", "n=caf\xC3\xA9", "[n]=[caf\xC3\xA9]"},
      {"names keep their case", "SID=1; sid=2", "[SID]=[1]|[sid]=[2]"},
      // A cookie whose name is not a token (RFC 9110) is skipped, and
      // the others are kept.
      {"every token byte in a name", "!#$%&'*+-.^_`|~Az09=1",
       "[!#$%&'*+-.^_`|~Az09]=[1]"},
      {"space inside a name", "a b=1; c=2", "[c]=[2]"},
      {"separators in names",
       "a(=1; )=2; a<b=3; >=4; @=5; a,b=6; c=7; :=8; \\=9; \"=10; /=11; "
       "[=12; ]=13; ?=14; {=15; }=16",
       "[c]=[7]"},
      {"8-bit byte in a name", "caf\xC3\xA9=1; d=2", "[d]=[2]"},
      {"tab inside a name", "a\tb=1; e=2", "[e]=[2]"},
      {"quoted name", "\"a\"=1; f=2", "[f]=[2]"},
      {"only white space", " \t ", "none"},
      {"empty", "", "none"},
      {"the longest header", "a=" + kLongest, "[a]=[" + kLongest + "]"},
      {"many cookies", many_header, many_cookies},
      {"many cookies, then a control byte", many_header + "z=\x01", "none"},
      // Headers that cannot be split are no cookies at all.
      {"one byte longer", "a=" + kLongest + "v", "none"},
      {"control byte", "a=1; b=\x01; c=3", "none"},
      {"line feed", "a=1\nSet-Cookie: x", "none"},
      {"DEL", "a=1\x7f", "none"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", c.header}}), [] {
          CgiRequest *request = nullptr;
          const CgiRequestResult read = cgi_request_read(&request);
          std::string s = std::to_string(read) + " " + AllCookies(request);
          cgi_request_free(request);
          return s;
        });
    EXPECT_TRUE(r.exited_cleanly);
    // The 0 is required in every row, so a header that yields no cookies must still leave the read
    // successful.
    EXPECT_EQ(r.report, "0 " + c.cookies);
  }
}

// The name "a" occurs twice among the cookies and once in the body with another value, so the
// report shows which store and which duplicate each lookup used.
TEST(RequestHeaders, CookieLookup) {
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "POST"},
           {"CONTENT_LENGTH", "3"},
           {"HTTP_COOKIE", "a=1; b=\"two\"; a=3; =e; n="}},
          "a=9"),
      [] {
        CgiRequest *request = nullptr;
        std::string s = std::to_string(cgi_request_read(&request));
        // Cookies are read by the headers step: a parse of the body
        // neither needs nor changes them.
        s += " " + std::to_string(cgi_request_parse(request));
        // The empty name finds nothing because "=e" was never kept, and "n" finds an empty value,
        // not null. "A" and " a" find nothing: a lookup respects case and does not trim the name
        // it is given.
        for (const char *name : {"a", "b", "", "n", "A", "c", " a"}) {
          s += " " + std::string(name) + ":" +
               Shown(cgi_request_get_cookie(request, name));
        }
        // This looks in the parsed body and gives 9, whereas the cookie lookup gave 1, the first
        // of the two cookies called "a".
        s += " value:" + Shown(cgi_request_get_value(request, "a"));
        s += " null:" + Shown(cgi_request_get_cookie(request, nullptr));
        // Four cookies remain: a, b, the second a, and n. The cast is needed because g_list_length
        // takes a non-const list, though it only counts the cells.
        s += " " + std::to_string(g_list_length(
                       const_cast<GList *>(cgi_request_get_cookies(request))));
        cgi_request_free(request);
        s += " " + Shown(cgi_request_get_cookie(nullptr, "a"));
        s += cgi_request_get_cookies(nullptr) == nullptr ? " none" : " list";
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  // The double space before "a:null" is the separator followed by the space in the looked-up name
  // " a".
  EXPECT_EQ(r.report,
            "0 0 a:[1] b:[two] :null n:[] A:null c:null  a:null value:[9] "
            "null:null 4 null none");
}

// No cookie header, or a request that failed: no cookies, and a failing
// cookie header never fails the read.
TEST(RequestHeaders, NoCookies) {
  auto r = RunChild(Env({{"REQUEST_METHOD", "GET"}}), [] {
    CgiRequest *request = nullptr;
    std::string s = std::to_string(cgi_request_read_headers(&request));
    s += " " + AllCookies(request) + " " +
         Shown(cgi_request_get_cookie(request, "a"));
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report, "0 none null");
  // The read refuses PUT with result 3 before any request is handed out. The pointer stays null,
  // so there is nothing to free, and the cookie in the environment makes no difference.
  r = RunChild(Env({{"REQUEST_METHOD", "PUT"}, {"HTTP_COOKIE", "a=1"}}), [] {
    CgiRequest *request = nullptr;
    return std::to_string(cgi_request_read_headers(&request)) +
           (request == nullptr ? " untouched" : " set");
  });
  EXPECT_EQ(r.report, "3 untouched");
}

}  // namespace
