// Header lines with the caller's text: any header, Location, Set-Cookie.
// A line is either written whole (and its length returned) or refused
// whole: a negative result and not one byte on standard output.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Mark;
using plaincgi_test::RunChild;

namespace {

// One call and the line it must write. An empty line can stand for a refusal because a written
// line holds at least its CR LF.
struct LineCase {
  std::string what;
  // Runs later, inside the child, so it must own what it uses or point to data that lives until
  // ExpectLines returns.
  std::function<gint()> call;
  std::string line;  // empty: refused
};

// Runs every case in one child and checks each call's result and output:
// the output seen right after a call is exactly its line, so each line is
// flushed and a refused one adds nothing.
void ExpectLines(const std::vector<LineCase> &cases) {
  // The child only collects numbers and marks; the comparisons are made in the parent, where a
  // failed expectation is reported by the test itself.
  auto r = RunChild({}, [&cases] {
    std::string results;
    for (const LineCase &c : cases) {
      const gint written = c.call();
      // Has to follow the call directly, as the mark records the output up to this point. The
      // label is just the current size of results, which grows with each case and so never
      // repeats; it is not compared with anything.
      Mark(std::to_string(results.size()));
      // Every negative result is folded into -1, so the tables ask for a refusal and not for a
      // particular error value.
      results += std::to_string(written < 0 ? -1 : written) + "\n";
    }
    return results;
  });
  ASSERT_TRUE(r.exited_cleanly);
  // Stops the test on a wrong count, since the loop below indexes the marks by case number.
  ASSERT_EQ(r.marks.size(), cases.size());
  std::string expected_results;
  std::string out;
  for (size_t i = 0; i < cases.size(); ++i) {
    const LineCase &c = cases[i];
    // The expected output accumulates: after "Allow: GET, POST\r\n" it is 18 bytes long, and a
    // refused case adds an empty string, so its mark must show the same text as the one before.
    out += c.line;
    EXPECT_EQ(r.marks[i].second, out) << c.what;
    // The length counts the CR LF too, so the "Allow" line above must return 18.
    expected_results +=
        std::to_string(c.line.empty() ? -1 : gint(c.line.size())) + "\n";
  }
  EXPECT_EQ(r.report, expected_results);
  // Compares the final output as well, which catches anything that comes out only after the last
  // mark, for example when the child ends.
  EXPECT_EQ(r.out, out);
}

// Builds the expected line from the arguments, so an empty value still has the colon and the
// space: "X-A: \r\n". The strings are captured by value because the parameters are gone by the
// time the call runs.
LineCase Header(std::string name, std::string value, bool written) {
  return {"header [" + name + "] [" + value + "]",
          [name, value] {
            // c_str() cuts a string at its first zero byte while the expected line would keep the
            // rest, so the case with a zero inside the value is written out by hand in the table.
            return cgi_response_print_header(name.c_str(), value.c_str());
          },
          written ? name + ": " + value + "\r\n" : ""};
}

TEST(HeaderLines, NamesAndValues) {
  // Refused names stand beside near misses that must pass. "TE" is refused but "Tee" is written,
  // so matching by prefix fails the test; "Upgrade" is refused but "X-Upgrade" is written, so
  // searching inside the name fails it too. The reserved names appear in several spellings because
  // header names do not depend on case.
  std::vector<LineCase> cases = {
      Header("Allow", "GET, POST", true),
      Header("Cache-Control", "no-store", true),
      Header("X-Frame-Options", "DENY", true),
      // Every byte a token may hold.
      Header("!#$%&'*+-.^_`|~09AZaz", "v", true),
      // Values: inner white space and tabs, 8-bit bytes and empty pass.
      Header("X-A", "a b\tc", true),
      Header("X-A", "caf\xC3\xA9 \xFF", true),
      Header("X-A", "", true),
      Header("X-A", "\"quoted\", (comment); x=y", true),
      // Names that are not tokens.
      Header("", "v", false),
      Header("X A", "v", false),
      Header("X-A:", "v", false),
      Header("X\r\nSet-Cookie", "v", false),
      Header("X\nA", "v", false),
      Header("X(A)", "v", false),
      Header("X/A", "v", false),
      Header("X\"A", "v", false),
      Header("X\x7f", "v", false),
      Header("Caf\xC3\xA9", "v", false),
      // Names that have a call of their own, in any case.
      Header("Status", "200 OK", false),
      Header("content-type", "text/plain", false),
      Header("CONTENT-LENGTH", "5", false),
      Header("Location", "/x", false),
      Header("set-cookie", "a=b", false),
      // Hop-by-hop and framing headers: the server frames the response,
      // and a program's own would misframe it.
      Header("Transfer-Encoding", "chunked", false),
      Header("transfer-encoding", "identity", false),
      Header("Connection", "close", false),
      Header("CONNECTION", "keep-alive", false),
      Header("Keep-Alive", "timeout=5", false),
      Header("Upgrade", "websocket", false),
      Header("TE", "trailers", false),
      Header("te", "gzip", false),
      Header("Trailer", "X-Sum", false),
      // Names that only begin like them are other headers.
      Header("Connection-Id", "1", true),
      Header("X-Upgrade", "1", true),
      Header("Tee", "1", true),
      Header("Trailers", "1", true),
      // Values that could split the header block or start a header line.
      Header("X-A", "a\r\nSet-Cookie: s=1", false),
      Header("X-A", "a\rb", false),
      Header("X-A", "a\nb", false),
      Header("X-A", "\r\n", false),
      Header("X-A", "a\x01", false),
      Header("X-A", "a\x1b[2J", false),
      Header("X-A", "a\x7f", false),
      // White space at either end.
      Header("X-A", " a", false),
      Header("X-A", "a ", false),
      Header("X-A", "\ta", false),
      Header("X-A", "a\t", false),
      Header("X-A", " ", false),
      {"NUL inside a value ends it: what is left is checked",
       [] { return cgi_response_print_header("X-A", "ok\0\r\nX: y"); },
       "X-A: ok\r\n"},
      {"null name", [] { return cgi_response_print_header(nullptr, "v"); }, ""},
      {"null value", [] { return cgi_response_print_header("X-A", nullptr); },
       ""},
  };
  // Every control byte but tab, and DEL, is refused inside a value; every
  // other byte passes.
  for (int b = 1; b < 256; ++b) {
    // The loop starts at 1, as a zero byte would end the C string. The condition holds for 0x01 to
    // 0x08, 0x0A to 0x1F and 0x7F, which is 31 bytes; the other 224 must be written unchanged.
    const bool refused = (b < 0x20 && b != '\t') || b == 0x7f;
    // The byte sits between two letters so that only the byte itself decides. At either end, a tab
    // or a space would be refused by the white space rule although it is allowed inside.
    cases.push_back(Header(
        "X-B", "a" + std::string(1, static_cast<char>(b)) + "z", !refused));
  }
  ExpectLines(cases);
}

// The url is printed exactly as given: an accepted one appears byte for byte behind "Location: ",
// with no normalizing of case, port or path.
LineCase Location(std::string url, bool written) {
  return {"location [" + url + "]",
          [url] { return cgi_response_print_location(url.c_str()); },
          written ? "Location: " + url + "\r\n" : ""};
}

// Two forms are accepted: a path that begins with one slash, and an absolute http or https URL,
// the scheme in any case, with a host in it. The rest is refused, a plain relative reference such
// as "x" included.
TEST(HeaderLines, Locations) {
  ExpectLines({
      Location("/", true),
      Location("/x", true),
      Location("/cgi-bin/form?sent=1&a=%3C#top", true),
      Location("/a/b;c=d/e@f:g!$&'()*+,=~._-", true),
      Location("https://a.example/p?q", true),
      Location("http://a.example", true),
      Location("HTTPS://A.EXAMPLE:8443/x", true),
      Location("https://user@a.example/", true),
      Location("https://[::1]:8080/", true),
      // Another host, or no host where one must be.
      Location("//evil.example", false),
      Location("//evil.example/x", false),
      Location("/\\evil.example", false),
      Location("\\\\evil.example", false),
      Location("https:///evil.example", false),
      Location("https://", false),
      Location("https://?x", false),
      Location("http:/x", false),
      // An authority without a host: only user information or a port.
      Location("https://@/", false),
      Location("https://@", false),
      Location("http://:80/", false),
      Location("http://:80", false),
      Location("https://user@/x", false),
      Location("https://user@:443/x", false),
      Location("https://user:pw@?q", false),
      Location("https://[]/", false),
      // A host is all that is asked for: any host, with user information
      // or a port, also one that is not the program's own.
      Location("http://evil.example", true),
      Location("https://a@evil/", true),
      Location("https://:@a.example/", true),
      Location("http://a.example:/", true),
      // Other schemes, and relative references.
      Location("javascript:alert(1)", false),
      Location("JavaScript:alert(1)", false),
      Location("data:text/html,<b>", false),
      Location("ftp://a.example/", false),
      Location("mailto:a@b.example", false),
      Location("x", false),
      Location("../x", false),
      Location("?q", false),
      Location("", false),
      // Bytes that are no URI bytes.
      Location("/a b", false),
      Location("/a\r\nSet-Cookie: s=1", false),
      Location("/a\nb", false),
      Location("/a\tb", false),
      Location("/\t/evil.example", false),
      Location("/a\x7f", false),
      Location("/caf\xC3\xA9", false),
      Location("/a\"b", false),
      Location("/<script>", false),
      Location("/a{b}|^`", false),
      Location("https://a.example/ b", false),
      {"null url", [] { return cgi_response_print_location(nullptr); }, ""},
  });
}

// The expected line is passed in whole, as it depends on defaults and on the order of the
// attributes. The lambda copies the attributes structure but not the strings its pointers refer
// to, so a path or domain built at run time must stay alive until ExpectLines has finished.
LineCase Cookie(std::string what, std::string name, std::string value,
                std::optional<CgiResponseCookie> attributes, std::string line) {
  return {what + " [" + name + "=" + value + "]",
          [name, value, attributes] {
            // Without attributes the call gets a null pointer and falls back on its own defaults.
            // Otherwise the pointer leads into the copy held by the lambda, which outlives the
            // call.
            return cgi_response_print_set_cookie(
                name.c_str(), value.c_str(),
                attributes ? &*attributes : nullptr);
          },
          line};
}

TEST(HeaderLines, Cookies) {
  // What a null attributes pointer must produce. Secure and HttpOnly are on here, unlike in kPlain
  // below, where the caller's structure switches both off.
  const std::string kDefaults = "; Path=/; Secure; HttpOnly; SameSite=Lax\r\n";
  auto set = [](const std::string &rest) { return "Set-Cookie: " + rest; };
  // The fields are, in order, max_age, path, domain, same_site, secure and http_only. A max_age of
  // -1 and a null domain leave their attributes out, while a null path still gives "Path=/" and a
  // null same_site gives "SameSite=Lax".
  const CgiResponseCookie kPlain = {-1,      nullptr, nullptr,
                                    nullptr, FALSE,   FALSE};
  CgiResponseCookie full = {3600,     "/cgi-bin", "a.example",
                            "Strict", TRUE,       TRUE};
  // Zero is not the same as unset: it writes "Max-Age=0", which tells the browser to drop the
  // cookie, whereas -1 writes no Max-Age at all.
  CgiResponseCookie delete_it = kPlain;
  delete_it.max_age = 0;
  CgiResponseCookie none_secure = kPlain;
  none_secure.same_site = "None";
  none_secure.secure = TRUE;
  // Differs from none_secure in the secure flag alone, so the refusal can only come from
  // SameSite=None being used without Secure.
  CgiResponseCookie none_insecure = none_secure;
  none_insecure.secure = FALSE;
  // Stores the bare pointer in a copy of kPlain. A literal or one of the named strings below will
  // do; the c_str() of a temporary would dangle before the case runs.
  auto with_path = [&](const char *path) {
    CgiResponseCookie c = kPlain;
    c.path = path;
    return c;
  };
  auto with_domain = [&](const char *domain) {
    CgiResponseCookie c = kPlain;
    c.domain = domain;
    return c;
  };
  auto with_same_site = [&](const char *same_site) {
    CgiResponseCookie c = kPlain;
    c.same_site = same_site;
    return c;
  };
  CgiResponseCookie secure = kPlain;
  secure.secure = TRUE;
  // Starts from secure, not from kPlain: a __Host- name needs Secure as well, and without it the
  // case would be refused for that reason before the domain could matter. The same goes for
  // host_with_path.
  CgiResponseCookie host_with_domain = secure;
  host_with_domain.domain = "a.example";
  CgiResponseCookie host_with_path = secure;
  host_with_path.path = "/x";
  // The first 8 characters are "; Path=/". Cases with another path take substr(8), which leaves ";
  // SameSite=Lax\r\n", and put their own path in front.
  const std::string kPlainTail = "; Path=/; SameSite=Lax\r\n";
  // With the one-byte name "k" this comes to 4096 bytes, the most that is accepted; the "=" does
  // not count. One more "v" makes 4097 and is refused.
  const std::string kLongest(4095, 'v');
  const std::string kPath1024 = "/" + std::string(1023, 'p');
  const std::string kPath1025 = kPath1024 + "p";
  // Host names of `size` bytes: labels of 62 letters and the rest.
  auto host_name = [](size_t size) {
    // Each round adds 63 bytes, a label and its dot, until at most 63 are left, so the last label
    // is never empty and never too long. For 1024 that is 16 rounds, or 1008 bytes, and a label of
    // 16; for 1025 the last label has 17. Both names are well formed, so only the total length can
    // separate them.
    std::string name;
    while (size - name.size() > 63) name += std::string(62, 'd') + ".";
    return name + std::string(size - name.size(), 'd');
  };
  const std::string kDomain1024 = host_name(1024);
  const std::string kDomain1025 = host_name(1025);
  // The longest label allowed. The two names below differ by one letter in the first label, 63
  // against 64 bytes, and stay far from the limit on the whole domain.
  const std::string kLabel63(63, 'l');
  const std::string kDomainLabel63 = kLabel63 + ".example";
  const std::string kDomainLabel64 = kLabel63 + "l.example";
  // Every part is at its limit at once. G_MAXINT64 also gives the longest number, with 19 digits.
  CgiResponseCookie longest = {
      G_MAXINT64, kPath1024.c_str(), kDomain1024.c_str(), "Strict", TRUE, TRUE};

  // Most refusals change one thing in a cookie that is otherwise accepted, so each points to a
  // single rule. The longest line comes to 6239 bytes: 4097 for "k=" and the value, 1024 each for
  // path and domain, 19 digits, and 75 for the fixed text with its CR LF. A smaller buffer would
  // cut it, and the comparison of both text and length would show that.
  std::vector<LineCase> cases = {
      Cookie("defaults", "sid", "abc123", std::nullopt,
             set("sid=abc123" + kDefaults)),
      Cookie("empty value", "sid", "", std::nullopt, set("sid=" + kDefaults)),
      Cookie("every attribute", "sid", "1", full,
             set("sid=1; Path=/cgi-bin; Domain=a.example; Max-Age=3600; "
                 "Secure; HttpOnly; SameSite=Strict\r\n")),
      Cookie("deletion", "sid", "", delete_it,
             set("sid=; Path=/; Max-Age=0; SameSite=Lax\r\n")),
      Cookie("SameSite=None with Secure", "sid", "1", none_secure,
             set("sid=1; Path=/; Secure; SameSite=None\r\n")),
      Cookie("URL coding passes", "name", "%3Cb%3E+x%2C", kPlain,
             set("name=%3Cb%3E+x%2C" + kPlainTail)),
      Cookie("every cookie-octet", "n",
             "!#$%&'()*+-./0123456789:<=>?@AZ[]^_`az{|}~", kPlain,
             set("n=!#$%&'()*+-./0123456789:<=>?@AZ[]^_`az{|}~" + kPlainTail)),
      Cookie("name and value at 4096 bytes", "k", kLongest, kPlain,
             set("k=" + kLongest + kPlainTail)),
      Cookie("__Secure- with Secure", "__Secure-id", "1", secure,
             set("__Secure-id=1; Path=/; Secure; SameSite=Lax\r\n")),
      Cookie("__Host- with Secure and Path=/", "__Host-id", "1", secure,
             set("__Host-id=1; Path=/; Secure; SameSite=Lax\r\n")),
      Cookie("plain http, as the README sets it", "name", "Zo%C3%AB",
             CgiResponseCookie{-1, "/", nullptr, "Lax", FALSE, TRUE},
             set("name=Zo%C3%AB; Path=/; HttpOnly; SameSite=Lax\r\n")),
      // Values: no separator, quote, backslash, white space or control.
      Cookie("semicolon", "n", "a;b", kPlain, ""),
      Cookie("comma", "n", "a,b", kPlain, ""),
      Cookie("double quote", "n", "\"a\"", kPlain, ""),
      Cookie("backslash", "n", "a\\b", kPlain, ""),
      Cookie("space", "n", "a b", kPlain, ""),
      Cookie("tab", "n", "a\tb", kPlain, ""),
      Cookie("CR LF", "n", "a\r\nSet-Cookie: x=1", kPlain, ""),
      Cookie("control", "n", "a\x01", kPlain, ""),
      Cookie("DEL", "n", "a\x7f", kPlain, ""),
      Cookie("8-bit", "n", "caf\xC3\xA9", kPlain, ""),
      Cookie("over 4096 bytes", "k", kLongest + "v", kPlain, ""),
      // Names: tokens only.
      Cookie("empty name", "", "v", kPlain, ""),
      Cookie("name with =", "a=b", "v", kPlain, ""),
      Cookie("name with ;", "a;b", "v", kPlain, ""),
      Cookie("name with space", "a b", "v", kPlain, ""),
      Cookie("name with comma", "a,b", "v", kPlain, ""),
      Cookie("name with quote", "a\"", "v", kPlain, ""),
      Cookie("name with CR LF", "a\r\n", "v", kPlain, ""),
      // Attributes.
      Cookie("SameSite=None without Secure", "sid", "1", none_insecure, ""),
      Cookie("SameSite in lower case", "n", "1", with_same_site("lax"), ""),
      Cookie("SameSite unknown", "n", "1", with_same_site("Strict; x"), ""),
      Cookie("SameSite empty", "n", "1", with_same_site(""), ""),
      Cookie("path", "n", "1", with_path("/a/b,c"),
             set("n=1; Path=/a/b,c" + kPlainTail.substr(8))),
      Cookie("path not starting with /", "n", "1", with_path("a"), ""),
      Cookie("empty path", "n", "1", with_path(""), ""),
      Cookie("path with ;", "n", "1", with_path("/a;Domain=evil.example"), ""),
      Cookie("path with space", "n", "1", with_path("/a b"), ""),
      Cookie("path with CR LF", "n", "1", with_path("/\r\nX: y"), ""),
      Cookie("domain", "n", "1", with_domain(".a-b.example"),
             set("n=1; Path=/; Domain=.a-b.example; SameSite=Lax\r\n")),
      Cookie("empty domain", "n", "1", with_domain(""), ""),
      Cookie("domain with ;", "n", "1", with_domain("a.example;Secure"), ""),
      Cookie("domain with port", "n", "1", with_domain("a.example:80"), ""),
      Cookie("domain with space", "n", "1", with_domain("a example"), ""),
      // Domain: a host name of letter-digit-hyphen labels, as browsers
      // take it; one leading dot is kept (browsers ignore it).
      Cookie("domain of one label", "n", "1", with_domain("localhost"),
             set("n=1; Path=/; Domain=localhost; SameSite=Lax\r\n")),
      Cookie("domain of digits", "n", "1", with_domain("127.0.0.1"),
             set("n=1; Path=/; Domain=127.0.0.1; SameSite=Lax\r\n")),
      Cookie("domain in upper case", "n", "1", with_domain("A-1.EXAMPLE"),
             set("n=1; Path=/; Domain=A-1.EXAMPLE; SameSite=Lax\r\n")),
      Cookie("domain label of 63 bytes", "n", "1",
             with_domain(kDomainLabel63.c_str()),
             set("n=1; Path=/; Domain=" + kLabel63 +
                 ".example; SameSite=Lax\r\n")),
      Cookie("domain label of 64 bytes", "n", "1",
             with_domain(kDomainLabel64.c_str()), ""),
      Cookie("domain label ending in -", "n", "1", with_domain("bad-.abc"), ""),
      Cookie("domain label starting with -", "n", "1",
             with_domain("a.-bad.example"), ""),
      Cookie("domain of a hyphen", "n", "1", with_domain("-"), ""),
      Cookie("domain with an empty label", "n", "1", with_domain("a..example"),
             ""),
      Cookie("domain ending in a dot", "n", "1", with_domain("a.example."), ""),
      Cookie("domain of a dot", "n", "1", with_domain("."), ""),
      Cookie("domain of two leading dots", "n", "1", with_domain("..a.example"),
             ""),
      Cookie("domain with _", "n", "1", with_domain("a_b.example"), ""),
      Cookie("__Secure- without Secure", "__Secure-id", "1", kPlain, ""),
      // The prefixes in any case, as browsers match them.
      Cookie("__SECURE- without Secure", "__SECURE-id", "1", kPlain, ""),
      Cookie("__secure- without Secure", "__secure-id", "1", kPlain, ""),
      Cookie("__host- without Secure", "__host-id", "1", kPlain, ""),
      Cookie("__HOST- with a domain", "__HOST-id", "1", host_with_domain, ""),
      Cookie("__Host- in mixed case with a path", "__hOsT-id", "1",
             host_with_path, ""),
      Cookie("__SECURE- with Secure", "__SECURE-id", "1", secure,
             set("__SECURE-id=1; Path=/; Secure; SameSite=Lax\r\n")),
      Cookie("__HOST- with Secure and Path=/", "__HOST-id", "1", secure,
             set("__HOST-id=1; Path=/; Secure; SameSite=Lax\r\n")),
      Cookie("no prefix without its dash", "__Secureid", "1", kPlain,
             set("__Secureid=1" + kPlainTail)),
      Cookie("__Host- without Secure", "__Host-id", "1", kPlain, ""),
      Cookie("__Host- with a domain", "__Host-id", "1", host_with_domain, ""),
      Cookie("__Host- with a path", "__Host-id", "1", host_with_path, ""),
      Cookie("path of 1024 bytes", "n", "1", with_path(kPath1024.c_str()),
             set("n=1; Path=" + kPath1024 + kPlainTail.substr(8))),
      Cookie("path of 1025 bytes", "n", "1", with_path(kPath1025.c_str()), ""),
      Cookie("domain of 1025 bytes", "n", "1", with_domain(kDomain1025.c_str()),
             ""),
      // The longest line there is: every part at its largest.
      Cookie("the longest line", "k", kLongest, longest,
             set("k=" + kLongest + "; Path=" + kPath1024 +
                 "; Domain=" + kDomain1024 +
                 "; Max-Age=9223372036854775807; Secure; HttpOnly; "
                 "SameSite=Strict\r\n")),
      {"null name",
       [] { return cgi_response_print_set_cookie(nullptr, "v", nullptr); }, ""},
      {"null value",
       [] { return cgi_response_print_set_cookie("n", nullptr, nullptr); }, ""},
  };
  // Has to run in this scope, because the cases hold pointers into kPath1024, kDomain1024 and the
  // other strings above.
  ExpectLines(cases);
}

// A refused line is refused before anything is written, also in the
// middle of a response: the lines around it arrive as they were.
TEST(HeaderLines, RefusalLeavesTheResponseIntact) {
  // Each call has its own statement because the operands of one long + could be evaluated in any
  // order, and the order of the calls is the order of the output.
  auto r = RunChild({}, [] {
    std::string rc;
    rc += std::to_string(cgi_response_print_status("303 See Other")) + ",";
    rc += std::to_string(cgi_response_print_location("//evil.example")) + ",";
    rc += std::to_string(cgi_response_print_location("/done")) + ",";
    rc += std::to_string(cgi_response_print_header("X-A", "a\r\n")) + ",";
    rc += std::to_string(cgi_response_print_crlf());
    return rc;
  });
  EXPECT_TRUE(r.exited_cleanly);
  // The results are not folded here, so both refusals must return exactly -1. The others are line
  // lengths: 23 for the status line, 17 for "Location: /done" and 2 for the empty line, each with
  // its CR LF. Together they make up the 42 bytes of output checked next.
  EXPECT_EQ(r.report, "23,-1,17,-1,2");
  EXPECT_EQ(r.out, "Status: 303 See Other\r\nLocation: /done\r\n\r\n");
}

}  // namespace
