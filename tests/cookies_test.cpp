// Cookies: HTTP_COOKIE split by the headers step, the lookups, and the
// headers that give none.  Each table runs in a child process with its own
// environment.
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

// All cookies of a request as "name=value" items in order, "|"-separated.
std::string AllCookies(const CgiRequest *request) {
  std::string s;
  for (const GList *l = cgi_request_get_cookies(request); l != nullptr;
       l = l->next) {
    const auto *c = static_cast<const CgiRequestParam *>(l->data);
    s += (s.empty() ? "" : "|") + Shown(c->key) + "=" + Shown(c->value);
  }
  return s.empty() ? "none" : s;
}

// One HTTP_COOKIE and every cookie the headers step splits it into.
struct CookieCase {
  const char *what;
  std::string header;
  std::string cookies;  // all, as AllCookies() shows them
};

// Reads a GET with each header in a child of its own and compares.
template <size_t N>
void ExpectCookies(const CookieCase (&cases)[N]) {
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
    EXPECT_EQ(r.report, "0 " + c.cookies);
  }
}

// Cookie headers as browsers and curl send them, and as they should not.
TEST(Cookies, CookieHeaders) {
  const std::string kLongest(CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH - 2, 'v');
  // 300 cookies, and pairs without "=" between them: more than one call
  // of the splitter takes, and more than the splitter keeps on its stack.
  std::string many_header;
  std::string many_cookies;
  for (int k = 0; k < 300; ++k) {
    const std::string n = std::to_string(k);
    many_header += "c" + n + "=" + n + "; flag" + n + ";";
    many_cookies += (k != 0 ? "|[c" : "[c") + n + "]=[" + n + "]";
  }
  const CookieCase cases[] = {
      {"one", "sid=abc", "[sid]=[abc]"},
      {"as browsers send several", "a=1; b=2; c=3", "[a]=[1]|[b]=[2]|[c]=[3]"},
      {"as curl -b sends several", "a=1;b=2", "[a]=[1]|[b]=[2]"},
      {"white space around pairs, names and values", " \ta = 1 \t;\t b\t=\t2 ",
       "[a]=[1]|[b]=[2]"},
      {"white space inside a value stays", "a=x y", "[a]=[x y]"},
      {"split at the first =", "a=b=c; d==", "[a]=[b=c]|[d]=[=]"},
      {"empty value", "a=; b=", "[a]=[]|[b]=[]"},
      {"no = is no cookie", "flag; a=1; other", "[a]=[1]"},
      {"empty pairs are skipped", ";; a=1;;; b=2;", "[a]=[1]|[b]=[2]"},
      {"duplicates kept in order", "a=1; a=2", "[a]=[1]|[a]=[2]"},
      {"one pair of quotes removed", "a=\"x y\"; b=\"\"; c=\"\"q\"\"",
       "[a]=[x y]|[b]=[]|[c]=[\"q\"]"},
      {"a lone or unbalanced quote stays", "a=\"; b=\"x; c=x\"",
       "[a]=[\"]|[b]=[\"x]|[c]=[x\"]"},
      {"quotes inside white space", "a= \"v\" ", "[a]=[v]"},
      // Each name and value ends where its own bytes do: the white space,
      // quote, "=" or ";" after it, or the header's end, whatever pieces
      // are skipped between them.
      {"each string ends at its own end",
       "x=\" v \"; ]bad=1; y= a=b ;flag; n \t= 1 \t;z=\"\";w=;q=\"x\"",
       "[x]=[ v ]|[y]=[a=b]|[n]=[1]|[z]=[]|[w]=[]|[q]=[x]"},
      {"not URL-decoded", "a=%3Cb%3E+x", "[a]=[%3Cb%3E+x]"},
      {"comma is no separator", "a=1, b=2", "[a]=[1, b=2]"},
      {"8-bit bytes pass", "n=caf\xC3\xA9", "[n]=[caf\xC3\xA9]"},
      {"names keep their case", "SID=1; sid=2", "[SID]=[1]|[sid]=[2]"},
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
  ExpectCookies(cases);
}

TEST(Cookies, CookieLookup) {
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
        // "=e" names no cookie: an empty name is no token.
        for (const char *name : {"a", "b", "", "n", "A", "c", " a"}) {
          s += " " + std::string(name) + ":" +
               Shown(cgi_request_get_cookie(request, name));
        }
        s += " value:" + Shown(cgi_request_get_value(request, "a"));
        s += " null:" + Shown(cgi_request_get_cookie(request, nullptr));
        s += " " + std::to_string(g_list_length(
                       const_cast<GList *>(cgi_request_get_cookies(request))));
        cgi_request_free(request);
        s += " " + Shown(cgi_request_get_cookie(nullptr, "a"));
        s += cgi_request_get_cookies(nullptr) == nullptr ? " none" : " list";
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "0 0 a:[1] b:[two] :null n:[] A:null c:null  a:null value:[9] "
            "null:null 4 null none");
}

// A cookie whose name is not an HTTP token (RFC 9110: 1*tchar, tchar
// being letters, digits and !#$%&'*+-.^_`|~) is skipped, and the cookies
// around it are kept.  Such names come from no Set-Cookie a browser takes;
// they are text smuggled in ("Set-Cookie: a" in a cookie name) or a
// header written by hand.  The white space around a name is dropped first.
TEST(RequestHeaders, CookieNamesMustBeTokens) {
  const CookieCase cases[] = {
      {"every token byte", "!#$%&'*+-.^_`|~09AZaz=1",
       "[!#$%&'*+-.^_`|~09AZaz]=[1]"},
      {"white space around the name goes first", " \ta\t =1", "[a]=[1]"},
      {"bracket first", "]foo=x", "none"},
      {"bracket inside", "blah[foo=x", "none"},
      {"a header line as a name", "Set-Cookie: foo=bar", "none"},
      {"space inside", "a b=1", "none"},
      {"tab inside", "a\tb=1", "none"},
      {"empty name", "=v", "none"},
      {"empty name after white space", "  =v", "none"},
      {"empty name after one blank", " =v;\t=w; b=1", "[b]=[1]"},
      {"one blank, not before the name", "a =1;b\t=2;c d=3", "[a]=[1]|[b]=[2]"},
      {"quote", "\"a\"=1", "none"},
      {"comma", "a,b=1", "none"},
      {"colon", "a:b=1", "none"},
      {"slash", "a/b=1", "none"},
      {"question mark", "a?b=1", "none"},
      {"at sign", "a@b=1", "none"},
      {"braces", "a{b}=1", "none"},
      {"parentheses", "(a)=1", "none"},
      {"angle brackets", "<a>=1", "none"},
      {"backslash", "a\\b=1", "none"},
      {"8-bit bytes", "caf\xC3\xA9=1", "none"},
      {"only those are skipped", "]a=1; ok=2; b[=3; =4; c=5",
       "[ok]=[2]|[c]=[5]"},
      {"the value may hold what a name may not", "a=]x[ y@z", "[a]=[]x[ y@z]"},
      {"skipped names take no lookup", "]a=1; a=2", "[a]=[2]"},
  };
  ExpectCookies(cases);
}

// No cookie header, or a request that failed: no cookies, and a failing
// cookie header never fails the read.
TEST(Cookies, NoCookies) {
  auto r = RunChild(Env({{"REQUEST_METHOD", "GET"}}), [] {
    CgiRequest *request = nullptr;
    std::string s = std::to_string(cgi_request_read_headers(&request));
    s += " " + AllCookies(request) + " " +
         Shown(cgi_request_get_cookie(request, "a"));
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report, "0 none null");
  r = RunChild(Env({{"REQUEST_METHOD", "PUT"}, {"HTTP_COOKIE", "a=1"}}), [] {
    CgiRequest *request = nullptr;
    return std::to_string(cgi_request_read_headers(&request)) +
           (request == nullptr ? " untouched" : " set");
  });
  EXPECT_EQ(r.report, "3 untouched");
}

}  // namespace
