// The response writer: exact bytes on standard output, return values, the
// flush after every call, and the refusal of header values that could
// split the header block.
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "transform.h"
#include "wipe_shim.h"

using plaincgi_test::Mark;
using plaincgi_test::RunChild;

namespace {

// A null format, called as a caller's variable would be.  The compiler's
// format checks rightly flag a non-literal format; here it is the point.
gint PrintNullFormat() {
  const gchar *volatile format = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return cgi_response_print(format);
#pragma GCC diagnostic pop
}

// Each call runs alone in a child whose standard output is a pipe (so
// fully buffered by stdio); the parent records what it can read at the
// mark right after the call, which shows the call flushed its output.
TEST(Response, EachCallWritesExactBytesAndFlushes) {
  const struct {
    const char *name;
    std::function<gint()> call;
    std::string out;  // the call returns its length
  } cases[] = {
      {"status NULL", [] { return cgi_response_print_status(nullptr); },
       "Status: 200 OK\r\n"},
      {"status 302", [] { return cgi_response_print_status("302 Found"); },
       "Status: 302 Found\r\n"},
      {"status with tab",
       [] { return cgi_response_print_status("404\tNot Found"); },
       "Status: 404\tNot Found\r\n"},
      {"length 0", [] { return cgi_response_print_content_length(0); },
       "Content-Length: 0\r\n"},
      {"length max",
       [] { return cgi_response_print_content_length(4294967295u); },
       "Content-Length: 4294967295\r\n"},
      {"type", [] { return cgi_response_print_content_type("text/plain"); },
       "Content-Type: text/plain\r\n"},
      {"type with parameter",
       [] {
         return cgi_response_print_content_type("text/html; charset=utf-8");
       },
       "Content-Type: text/html; charset=utf-8\r\n"},
      {"type NULL", [] { return cgi_response_print_content_type(nullptr); },
       ""},
      {"crlf", [] { return cgi_response_print_crlf(); }, "\r\n"},
      {"escaped (12 bytes)",
       [] { return cgi_response_print_html_escaped("a<b\n"); },
       "a&lt;b<br/>\n"},
      {"escaped UTF-8",
       [] { return cgi_response_print_html_escaped("\xC3\xA9\r\n&"); },
       "\xC3\xA9<br/>\n&amp;"},
      {"escaped empty", [] { return cgi_response_print_html_escaped(""); }, ""},
      {"escaped NULL", [] { return cgi_response_print_html_escaped(nullptr); },
       ""},
      {"format",
       [] { return cgi_response_print("%d|%s|%c|%%", 42, "\xC3\xA9", 'x'); },
       "42|\xC3\xA9|x|%"},
      {"format without conversions",
       [] { return cgi_response_print("<p>\r\n"); }, "<p>\r\n"},
      {"empty format", [] { return cgi_response_print("%s", ""); }, ""},
      {"null format", PrintNullFormat, ""},
  };
  for (const auto &c : cases) {
    auto r = RunChild({}, [&c] {
      const gint written = c.call();
      Mark("after");
      return std::to_string(written);
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_EQ(r.report, std::to_string(c.out.size())) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    ASSERT_EQ(r.marks.size(), 1u) << c.name;
    EXPECT_EQ(r.marks[0].second, c.out) << c.name;
  }
}

// A status or content type holding a control byte other than tab (or DEL)
// is refused whole: a negative result and not one byte written.
TEST(Response, HeaderValuesWithControlBytesAreRefused) {
  const std::string values[] = {
      "200 OK\r\nSet-Cookie: session=1",
      "text/html\r\n\r\n<script>alert(1)</script>",
      "200 OK\n",
      "\r",
      "text/plain\x1b[2J",
      "text/plain\x7f",
  };
  auto r = RunChild({}, [&values] {
    std::string signs;
    for (const auto &v : values) {
      signs += cgi_response_print_status(v.c_str()) < 0 ? '-' : '+';
      signs += cgi_response_print_content_type(v.c_str()) < 0 ? '-' : '+';
    }
    return signs;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, std::string(2 * std::size(values), '-'));
  EXPECT_EQ(r.out, "");
}

// Every byte value inside a status and a content type: exactly the
// control bytes 0x01-0x1F other than tab, and DEL, are refused.
TEST(Response, HeaderValuesOverEveryByteValue) {
  auto status_of = [](int b) {
    return "20" + std::string(1, static_cast<char>(b)) + "0 X";
  };
  auto type_of = [](int b) {
    return "text/" + std::string(1, static_cast<char>(b)) + "x";
  };
  auto r = RunChild({}, [&] {
    std::string results;
    for (int b = 1; b < 256; ++b) {
      const std::string status = status_of(b);
      const std::string type = type_of(b);
      const gint s = cgi_response_print_status(status.c_str());
      const gint t = cgi_response_print_content_type(type.c_str());
      results += s < 0 ? '-' : s == gint(status.size() + 10) ? '+' : '?';
      results += t < 0 ? '-' : t == gint(type.size() + 16) ? '+' : '?';
    }
    return results;
  });
  std::string expected_results;
  std::string expected_out;
  for (int b = 1; b < 256; ++b) {
    const bool refused = (b < 0x20 && b != '\t') || b == 0x7f;
    expected_results += refused ? "--" : "++";
    if (!refused) {
      expected_out += "Status: " + status_of(b) + "\r\n";
      expected_out += "Content-Type: " + type_of(b) + "\r\n";
    }
  }
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, expected_results);
  EXPECT_EQ(r.out, expected_out);
}

// A whole minimal response; each piece is in the pipe as soon as its call
// has returned.
TEST(Response, FullSequenceArrivesPieceByPiece) {
  auto r = RunChild({}, [] {
    std::string rc;
    rc += std::to_string(cgi_response_print_status(nullptr)) + ",";
    Mark("status");
    rc += std::to_string(cgi_response_print_content_type("text/plain")) + ",";
    Mark("type");
    rc += std::to_string(cgi_response_print_crlf()) + ",";
    Mark("crlf");
    rc += std::to_string(cgi_response_print("hi"));
    Mark("body");
    return rc;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "16,26,2,2");
  EXPECT_EQ(r.out, "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\nhi");
  const std::vector<std::pair<std::string, std::string>> marks = {
      {"status", "Status: 200 OK\r\n"},
      {"type", "Status: 200 OK\r\nContent-Type: text/plain\r\n"},
      {"crlf", "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n"},
      {"body", "Status: 200 OK\r\nContent-Type: text/plain\r\n\r\nhi"},
  };
  EXPECT_EQ(r.marks, marks);
}

// The escaped copy (and the escaping scratch buffer) hold the marker until
// they are wiped; none of the blocks freed during the call may hold it.
// The marker in the child's stdio buffer is never freed.
TEST(Response, HtmlEscapedCopyIsZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string marker = "Zq7mark";
  const std::string text = "''''" + marker + "<";
  auto r = RunChild({}, [&] {
    gint written = 0;
    const auto scan = plaincgi_test::ScanFrees(marker, [&] {
      written = cgi_response_print_html_escaped(text.c_str());
    });
    return std::to_string(written) + " " + std::to_string(scan.hits) + " " +
           std::to_string(scan.frees >= 2);
  });
  const std::string expected_out = "&#x27;&#x27;&#x27;&#x27;" + marker + "&lt;";
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(r.report, std::to_string(expected_out.size()) + " 0 1");
}

}  // namespace
