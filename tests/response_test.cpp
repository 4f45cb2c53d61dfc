// The response writer: exact bytes on standard output, return values, the
// flush after every call, and the refusal of header values that could
// split the header block.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asan.h"
#include "child.h"
#include "plaincgi.h"
#include "stdout_faults.h"
#include "transform.h"
#include "wipe_shim.h"

using plaincgi_test::kBrokenStdouts;
using plaincgi_test::LimitAddressSpace;
using plaincgi_test::Mark;
using plaincgi_test::RunChild;
using plaincgi_test::SlowStdout;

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
      // Either side of the size up to which text is formatted on the stack.
      {"511 bytes",
       [] { return cgi_response_print("%s", std::string(511, 'y').c_str()); },
       std::string(511, 'y')},
      {"512 bytes",
       [] { return cgi_response_print("%s", std::string(512, 'y').c_str()); },
       std::string(512, 'y')},
      {"513 bytes",
       [] { return cgi_response_print("%s", std::string(513, 'y').c_str()); },
       std::string(513, 'y')},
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

// The escaped copy holds the marker until it is wiped; none of the blocks
// freed during the call may hold it.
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
           std::to_string(scan.frees >= 1);
  });
  const std::string expected_out = "&#x27;&#x27;&#x27;&#x27;" + marker + "&lt;";
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(r.report, std::to_string(expected_out.size()) + " 0 1");
}

// Every print call, each with the bytes it writes when all goes well.
struct PrintCall {
  const char *name;
  std::function<gint()> call;
};
const PrintCall kEveryPrintCall[] = {
    {"print", [] { return cgi_response_print("%s", "hello"); }},
    // A format without a conversion takes a path of its own.
    {"print without conversions", [] { return cgi_response_print("<p>"); }},
    {"status", [] { return cgi_response_print_status(nullptr); }},
    {"content length", [] { return cgi_response_print_content_length(7); }},
    {"content type",
     [] { return cgi_response_print_content_type("text/plain"); }},
    {"crlf", [] { return cgi_response_print_crlf(); }},
    {"html escaped", [] { return cgi_response_print_html_escaped("a<b"); }},
    {"header", [] { return cgi_response_print_header("Allow", "GET"); }},
    {"location", [] { return cgi_response_print_location("/x"); }},
    {"set-cookie",
     [] { return cgi_response_print_set_cookie("n", "v", nullptr); }},
    {"allow",
     [] {
       return cgi_response_print_allow(
           CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
           CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD));
     }},
};

// Standard output that takes no bytes: every call answers negative, also
// when the caller left text of its own in stdout's stdio buffer.
TEST(Response, OutputErrorsAreNegative) {
  for (const auto &output : kBrokenStdouts) {
    for (const bool caller_text : {false, true}) {
      auto r = RunChild({}, [&] {
        output.arrange();
        std::string signs;
        for (const auto &c : kEveryPrintCall) {
          if (caller_text) {
            fputs("caller's own text", stdout);
          }
          signs += c.call() < 0 ? '-' : '+';
          // The failed flush leaves the caller's text behind; drop it so
          // the next call starts alike.
          __fpurge(stdout);
          clearerr(stdout);
        }
        return signs;
      });
      EXPECT_TRUE(r.exited_cleanly) << output.name;
      EXPECT_EQ(r.report, std::string(std::size(kEveryPrintCall), '-'))
          << output.name << (caller_text ? ", after caller's text" : "");
    }
  }
}

// Text the caller printed through stdio comes out before the library's
// own, and none of the library's text waits in stdout's stdio buffer.
TEST(Response, CallersStdioTextKeepsItsPlace) {
  auto r = RunChild({}, [] {
    std::string pending;
    for (const auto &c : kEveryPrintCall) {
      fputs("[", stdout);
      c.call();
      pending += std::to_string(__fpending(stdout));
      Mark(c.name);
    }
    return pending;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, std::string(std::size(kEveryPrintCall), '0'));
  const std::string expected =
      "[hello[<p>[Status: 200 OK\r\n[Content-Length: 7\r\n"
      "[Content-Type: text/plain\r\n[\r\n[a&lt;b[Allow: GET\r\n"
      "[Location: /x\r\n"
      "[Set-Cookie: n=v; Path=/; Secure; HttpOnly; SameSite=Lax\r\n"
      "[Allow: GET, HEAD\r\n";
  EXPECT_EQ(r.out, expected);
  ASSERT_EQ(r.marks.size(), std::size(kEveryPrintCall));
  EXPECT_EQ(r.marks.back().second, expected);
}

// A pattern that differs from piece to piece, so lost or repeated bytes
// show.
std::string Piece(size_t index, size_t size) {
  std::string piece(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    piece[i] = static_cast<char>('a' + (index * 7 + i) % 26);
  }
  return piece;
}

// About 2 MB written by many calls of many sizes (short ones formatted on
// the stack, long ones in a block of their own) through a pipe whose
// reader, a process of its own, takes small bites with pauses.  With a
// 1 ms timer signal that does not restart system calls, and with a
// non-blocking descriptor that fills up, every byte arrives in order and
// every call returns its own count.  In the "stdio" cases the caller also
// prints a short text of its own through stdio before every call: those
// bytes wait in stdout's buffer until the next call, which must deliver
// them first, also when the pipe is full or a signal comes (stdio's own
// flush would drop them then).
TEST(Response, EveryByteArrivesAtASlowReader) {
  const size_t sizes[] = {1, 90, 600, 5000, 70000, 300000};
  std::vector<std::string> pieces;
  std::vector<std::string> own_texts;
  for (size_t total = 0, i = 0; total < 2000000; ++i) {
    pieces.push_back(Piece(i, sizes[i % std::size(sizes)]));
    total += pieces.back().size();
    own_texts.push_back("<" + std::to_string(i) + Piece(i + 3, i % 200) + ">");
  }
  const struct {
    const char *name;
    bool timer;
    bool nonblocking;
    bool stdio;
  } cases[] = {
      {"1 ms timer", true, false, false},
      {"non-blocking", false, true, false},
      {"non-blocking, 1 ms timer", true, true, false},
      {"stdio, 1 ms timer", true, false, true},
      {"stdio, non-blocking", false, true, true},
      {"stdio, non-blocking, 1 ms timer", true, true, true},
  };
  for (const auto &c : cases) {
    std::string expected;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (c.stdio) expected += own_texts[i];
      expected += pieces[i];
    }
    auto r = RunChild({}, [&] {
      SlowStdout out(4096, 200000, c.nonblocking, c.timer);
      std::string wrong;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (c.stdio) fputs(own_texts[i].c_str(), stdout);
        const gint n = i % 2 == 0
                           ? cgi_response_print("%s", pieces[i].c_str())
                           : cgi_response_print_html_escaped(pieces[i].c_str());
        if (n != static_cast<gint>(pieces[i].size())) {
          wrong += " piece " + std::to_string(i) + ": " + std::to_string(n);
        }
      }
      return wrong + out.Finish();
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_EQ(r.report, "") << c.name;
    EXPECT_EQ(r.out.size(), expected.size()) << c.name;
    EXPECT_TRUE(r.out == expected) << c.name;
  }
}

// The text of a long format is made in memory of its own.  When there is
// none to be had (here: an address-space limit just above what the child
// already uses), the call writes nothing and answers negative instead of
// ending the process; short texts need no memory and still go out.
TEST(Response, FormattingWithoutMemoryWritesNothing) {
#ifdef PLAINCGI_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit allows";
#endif
  if (!plaincgi_test::AddressSpaceLimitHolds()) {
    GTEST_SKIP() << plaincgi_test::kNoAddressSpaceLimit;
  }
  auto r = RunChild({}, [] {
    constexpr size_t kLong = 16 << 20;
    auto *text = static_cast<char *>(malloc(kLong + 1));
    if (text == nullptr) return std::string("no memory to start with");
    memset(text, 'x', kLong);
    text[kLong] = '\0';
    rlimit before;
    getrlimit(RLIMIT_AS, &before);
    if (!LimitAddressSpace(4 << 20)) {
      return std::string("no statm");
    }
    const gint long_text = cgi_response_print("%s", text);
    const gint short_text = cgi_response_print("%s", "short");
    setrlimit(RLIMIT_AS, &before);
    free(text);
    return std::to_string(long_text < 0) + " " + std::to_string(short_text);
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "1 5");
  EXPECT_EQ(r.out, "short");
}

}  // namespace
