// The answer calls: status lines by number, bytes as they are, the 64-bit
// length, JSON and value text printed, and the whole refusal answer.
// Exact bytes and results in a child whose standard output is a pipe;
// output errors, a slow reader under signals, and bodies drained.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "plaincgi.hpp"
#include "stdout_faults.h"
#include "wipe_shim.h"

using plaincgi_test::Env;
using plaincgi_test::kBrokenStdouts;
using plaincgi_test::Mark;
using plaincgi_test::RunChild;
using plaincgi_test::SlowStdout;
using plaincgi_test::StdoutToClosedPipe;

namespace {

// The phrases the IANA registry gives, written out here on their own.
const std::map<guint, std::string> kRegistered = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

// Serves codes from 100 to 599 that have no registered phrase. The index is the first digit less
// one, so 299 gives 2 - 1 = 1, "Success", and 599 gives 4, "Server Error".
const char *const kClasses[] = {"Informational", "Success", "Redirection",
                                "Client Error", "Server Error"};

// Every code from 0 to 1000 and the ends of guint: the phrase, and the
// line that the print call writes (nothing outside 100-599).
TEST(Answers, StatusCodesEveryOneAndTheEdges) {
  // These 1003 codes drive both the expectation built below and the calls in the child, so the two
  // sides walk the same list in the same order.
  std::vector<guint> codes;
  for (guint code = 0; code <= 1000; ++code) codes.push_back(code);
  codes.push_back(G_MAXUINT);
  codes.push_back(G_MAXUINT - 1);
  std::string expected_report;
  std::string expected_out;
  for (guint code : codes) {
    std::string phrase;
    // The range test has to come before the table lookup. For 600 the index would be 5, past the
    // end of kClasses, and for 99 the unsigned 0 - 1 would wrap to a huge number.
    if (code >= 100 && code <= 599) {
      const auto found = kRegistered.find(code);
      phrase =
          found != kRegistered.end() ? found->second : kClasses[code / 100 - 1];
      const std::string line =
          "Status: " + std::to_string(code) + " " + phrase + "\r\n";
      // Each code adds one comma-ended item to the report: the length of its line, or "-" for a
      // refusal. 404 gives "Status: 404 Not Found" with CR LF, so its item is "23,".
      expected_out += line;
      expected_report += std::to_string(line.size()) + ",";
    } else {
      expected_report += "-,";
    }
    const gchar *got = cgi_response_reason_phrase(code);
    // An empty phrase can only mean a code outside 100-599, since each code inside gets a
    // registered or a class phrase.
    if (phrase.empty()) {
      EXPECT_EQ(got, nullptr) << code;
    } else {
      // This must be an ASSERT, because the next line builds a std::string from the pointer, which
      // is undefined for null.
      ASSERT_NE(got, nullptr) << code;
      EXPECT_EQ(std::string(got), phrase) << code;
      EXPECT_EQ(plaincgi::reason_phrase(code).value_or(""), phrase);
    }
  }
  // All codes are printed by one child, so the captured output is the status lines joined in
  // order. A stray byte for a refused code would shift everything after it and fail the
  // comparison.
  auto r = RunChild({}, [&codes] {
    std::string report;
    for (guint code : codes) {
      const gint n = cgi_response_print_status_code(code);
      // Any negative number becomes "-", so the test fixes the sign of a refusal and not its exact
      // value.
      report += n < 0 ? std::string("-") : std::to_string(n);
      report += ",";
    }
    return report;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, expected_report);
  EXPECT_EQ(r.out, expected_out);
  // The edges, spelled out.
  EXPECT_EQ(cgi_response_reason_phrase(99), nullptr);
  EXPECT_STREQ(cgi_response_reason_phrase(100), "Continue");
  EXPECT_STREQ(cgi_response_reason_phrase(599), "Server Error");
  EXPECT_EQ(cgi_response_reason_phrase(600), nullptr);
  // 418 is not in kRegistered, so it takes the phrase of its class, at index 4 - 1 = 3.
  EXPECT_STREQ(cgi_response_reason_phrase(418), "Client Error");
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // As 131 is odd, each run of 256 bytes holds every byte value once, and i / 256 shifts each
    // run by one: byte 0 is 0 and byte 256 is 1. The pattern repeats only after 65536 bytes, so a
    // lost or moved block shows.
    bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  }
  return bytes;
}

// Each call alone in a child: its result, its bytes, and all of them in
// the pipe at the mark right after it.
TEST(Answers, EachCallWritesExactBytesAndFlushes) {
  // 70000 bytes is more than the 65536 a Linux pipe holds by default, so this write cannot
  // complete in one go unless the reader takes bytes meanwhile. The lambda in the table holds a
  // reference, so the string must outlive the cases.
  const std::string binary = Bytes(70000);
  // Text with zeros inside needs an explicit length on both sides, as a plain literal would stop
  // at the first zero: "a\0b\0\0c" counts 6 bytes, not 1.
  const struct {
    const char *name;
    std::function<gssize()> call;
    std::string out;  // the call returns its length
  } cases[] = {
      {"status 404", [] { return cgi_response_print_status_code(404); },
       "Status: 404 Not Found\r\n"},
      {"status 299", [] { return cgi_response_print_status_code(299); },
       "Status: 299 Success\r\n"},
      {"bytes with zeros", [] { return cgi_response_write("a\0b\0\0c", 6); },
       std::string("a\0b\0\0c", 6)},
      {"every byte value",
       [&binary] { return cgi_response_write(binary.data(), binary.size()); },
       binary},
      {"no bytes", [] { return cgi_response_write(nullptr, 0); }, ""},
      {"C++ bytes", [] { return plaincgi::write(std::string_view("x\0y", 3)); },
       std::string("x\0y", 3)},
      {"length 0", [] { return cgi_response_print_content_length64(0); },
       "Content-Length: 0\r\n"},
      {"length 4 GiB",
       [] { return cgi_response_print_content_length64(4294967296u); },
       "Content-Length: 4294967296\r\n"},
      {"length max",
       [] { return cgi_response_print_content_length64(G_MAXUINT64); },
       "Content-Length: 18446744073709551615\r\n"},
      {"JSON",
       [] {
         return cgi_response_print_json_escaped(
             "a\"b\\c\n</script>&\xe2\x80\xa8\x01\xc3\xa9");
       },
       "a\\\"b\\\\c\\n\\u003c/script\\u003e\\u0026\\u2028\\u0001\xc3\xa9"},
      {"JSON empty", [] { return cgi_response_print_json_escaped(""); }, ""},
      {"value",
       [] {
         // Line breaks must come out as they are, CR included, while both kinds of quote become
         // entities, so that the value fits in an attribute with either quoting.
         return cgi_response_print_html_escaped_value(
             "line 1\r\nline \"2\" & <'3'>");
       },
       "line 1\r\nline &quot;2&quot; &amp; &lt;&#39;3&#39;&gt;"},
      {"value NULL",
       [] { return cgi_response_print_html_escaped_value(nullptr); }, ""},
      {"C++ value", [] { return plaincgi::print_html_escaped_value("a\nb<"); },
       "a\nb&lt;"},
  };
  for (const auto &c : cases) {
    auto r = RunChild({}, [&c] {
      const gssize written = c.call();
      // The mark comes straight after the call and before the child ends. Bytes still sitting in
      // the stdio buffer would be missing at the mark, even if they were written later at exit.
      Mark("after");
      return std::to_string(written);
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_EQ(r.report, std::to_string(c.out.size())) << c.name;
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 binary bytes.
    EXPECT_TRUE(r.out == c.out) << c.name;
    // Stops here if the mark is missing, because the next line reads marks[0].
    ASSERT_EQ(r.marks.size(), 1u) << c.name;
    EXPECT_EQ(r.marks[0].second.size(), c.out.size()) << c.name;
  }
}

// Calls refused before writing: a negative result and no byte.
TEST(Answers, RefusedCallsWriteNothing) {
  // The ten calls share one child, and each adds one character, so the position of a "+" in the
  // report tells which call was accepted.
  auto r = RunChild({}, [] {
    std::string signs;
    // Zero counts as "+", so a refused call must return less than zero and not merely write
    // nothing.
    auto sign = [&signs](gssize n) { signs += n < 0 ? '-' : '+'; };
    sign(cgi_response_print_status_code(0));
    sign(cgi_response_print_status_code(99));
    sign(cgi_response_print_status_code(600));
    sign(cgi_response_write(nullptr, 1));
    // A count above G_MAXSSIZE could not be returned as a gssize. The refusal must come before any
    // byte is read, since the buffer really holds only "x" and its terminator.
    sign(cgi_response_write("x", static_cast<gsize>(G_MAXSSIZE) + 1));
    sign(cgi_response_print_json_escaped(nullptr));
    // Three kinds of invalid UTF-8 follow: a lead byte with nothing after it, an encoded surrogate
    // (U+D800), and an overlong form of "/".
    sign(cgi_response_print_json_escaped("\xc3"));
    sign(cgi_response_print_json_escaped("\xed\xa0\x80"));
    sign(cgi_response_print_json_escaped("\xc0\xaf"));
    // CGI_REQUEST_OK is not a refusal, so there is no answer to print for it.
    sign(cgi_response_print_refusal(CGI_REQUEST_OK, 0));
    return signs;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "----------");
  EXPECT_EQ(r.out, "");
}

// Every new print call, with what it writes when all goes well.
struct PrintCall {
  const char *name;
  std::function<gssize()> call;
};
// The error and SIGPIPE tests below both loop over this table, so a print call added here is
// covered by both. Each entry must write at least one byte, or it would have nothing to fail on.
const PrintCall kEveryAnswerCall[] = {
    {"status code", [] { return cgi_response_print_status_code(404); }},
    {"write", [] { return cgi_response_write("a\0b", 3); }},
    {"write 1 MiB",
     [] {
       // One MiB is far more than a stdio buffer usually holds, so this entry also covers writes
       // that cannot simply be buffered. The string is static so that it is built once per
       // process, at the first call.
       static const std::string mib(1 << 20, '\0');
       return cgi_response_write(mib.data(), mib.size());
     }},
    {"length64", [] { return cgi_response_print_content_length64(1); }},
    {"json", [] { return cgi_response_print_json_escaped("a<b"); }},
    {"value", [] { return cgi_response_print_html_escaped_value("a<b"); }},
    {"refusal", [] { return cgi_response_print_refusal(5, 0); }},
};

// Standard output that takes no bytes: every call answers negative, also
// after the caller left text in stdout's stdio buffer.
TEST(Answers, OutputErrorsAreNegative) {
  for (const auto &output : kBrokenStdouts) {
    for (const bool caller_text : {false, true}) {
      auto r = RunChild({}, [&] {
        // Runs inside the child, before the first call, so that only the child's standard output
        // is broken and each case starts from a fresh process.
        output.arrange();
        std::string signs;
        for (const auto &c : kEveryAnswerCall) {
          // With this text pending, the call may meet the error while flushing bytes that are not
          // its own, and it still has to report it.
          if (caller_text) fputs("caller's own text", stdout);
          signs += c.call() < 0 ? '-' : '+';
          // Unwritten bytes and the stream's error flag would both outlive the failed call.
          // Dropping them here makes the next call fail by its own output and not by what the last
          // one left behind.
          __fpurge(stdout);
          clearerr(stdout);
        }
        return signs;
      });
      EXPECT_TRUE(r.exited_cleanly) << output.name;
      // One "-" is expected for each table entry, so the expected length follows the table by
      // itself.
      EXPECT_EQ(r.report, std::string(std::size(kEveryAnswerCall), '-'))
          << output.name << (caller_text ? ", after caller's text" : "");
    }
  }
}

// With SIGPIPE at its default, a reader that is gone ends the process
// with that signal (the library changes no disposition).
TEST(Answers, ReaderGoneRaisesSigpipe) {
  for (const auto &c : kEveryAnswerCall) {
    auto r = RunChild({}, [&c] {
      // An ignored signal stays ignored across fork, so the default is set again here. Were
      // SIGPIPE ignored, the write would fail with EPIPE instead and the child would live on.
      signal(SIGPIPE, SIG_DFL);
      StdoutToClosedPipe();
      c.call();
      // Reached only if the signal did not end the child; the check on the wait status then fails.
      return std::string("survived");
    });
    // WTERMSIG has a meaning only when WIFSIGNALED is true, so the order of the two tests matters.
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) &&
                WTERMSIG(r.wait_status) == SIGPIPE)
        << c.name;
  }
}

// 4 MiB of bytes of every value (zeros included) written by calls of many
// sizes, and JSON text between them, through a pipe whose reader takes
// small bites with pauses; with a 1 ms timer signal that does not restart
// system calls, and with a non-blocking descriptor.  Every byte arrives in
// order and every call returns its own count.
TEST(Answers, EveryByteArrivesAtASlowReader) {
  const std::string data = Bytes(4 << 20);
  // One round of the six sizes is 1418310 bytes. The 4194304 bytes of data take two full rounds
  // and most of a third, whose last write is cut to 987950, which makes 18 writes.
  const size_t sizes[] = {1, 100, 4096, 65537, 300000, 1 << 20};
  const std::string json = "\"<tag>\"\n\xe2\x80\xa9";
  const std::string json_out = "\\\"\\u003ctag\\u003e\\\"\\n\\u2029";
  std::string expected;
  // This loop and the one in the child must cut the data in the same way, or the JSON text would
  // be expected at other places than it is written.
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t size = std::min(sizes[k % std::size(sizes)], data.size() - at);
    expected += data.substr(at, size) + json_out;
    at += size;
  }
  const struct {
    const char *name;
    bool timer;
    bool nonblocking;
  } cases[] = {
      {"1 ms timer", true, false},
      {"non-blocking", false, true},
      {"non-blocking, 1 ms timer", true, true},
  };
  for (const auto &c : cases) {
    auto r = RunChild({}, [&] {
      // Set up before the first write, and ended by Finish below, whose text joins the report.
      // Since the expected report is empty, a complaint from either the loop or Finish fails the
      // case.
      SlowStdout out(8192, 100000, c.nonblocking, c.timer);
      std::string wrong;
      for (size_t at = 0, k = 0; at < data.size(); ++k) {
        const size_t size =
            std::min(sizes[k % std::size(sizes)], data.size() - at);
        const gssize n = cgi_response_write(data.data() + at, size);
        // A partial count is an error too: an interrupted or would-block write has to be carried
        // on inside the call, not handed back to the caller.
        if (n != static_cast<gssize>(size)) {
          wrong += " write " + std::to_string(k) + ": " + std::to_string(n);
        }
        const gint j = cgi_response_print_json_escaped(json.c_str());
        if (j != static_cast<gint>(json_out.size())) wrong += " json";
        at += size;
      }
      return wrong + out.Finish();
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_EQ(r.report, "") << c.name;
    // The size is compared first, so that a loss shows as two numbers; the contents, over 4 MiB,
    // are compared without being printed.
    EXPECT_EQ(r.out.size(), expected.size()) << c.name;
    EXPECT_TRUE(r.out == expected) << c.name;
  }
}

// The refusal answer for every result, with the body the server sends:
// the exact answer, and what is left on standard input after it (the
// body is dropped for 3 and 4 only, and never past its declared length).
TEST(Answers, RefusalForEveryResult) {
  // The body is 2 + 100000 = 100002 bytes long. "TAIL" is sent after it, beyond the declared
  // length, to show whether a discard stops where it should.
  const std::string body = "k=" + std::string(100000, 'v');
  const std::string cl = std::to_string(body.size());
  const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  // The status text is used twice, in the Status line and as the one-line body. The Allow line
  // comes complete with its CR LF or as an empty string, so an answer without it gets no blank
  // line too early.
  auto answer = [&plain](const std::string &status, const std::string &allow) {
    return "Status: " + status + "\r\n" + allow + plain + status + "\n";
  };
  // The mask has one bit per method, at the position of the method's enum value. With all bits
  // set, the Allow line expected below still lists just seven names, so bits without a method must
  // add nothing.
  const guint get_post =
      (1u << CGI_REQUEST_METHOD_GET) | (1u << CGI_REQUEST_METHOD_POST);
  // The case above the discard bound declares 16777217 bytes, 16 MiB plus one, though only 100006
  // are sent. Its answer is still 413, but all the input must remain, as a body that large is not
  // read at all.
  const struct {
    const char *name;
    CgiRequestResult result;
    guint allowed;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    std::string left;  // on standard input afterwards
  } cases[] = {
      {"3, GET and POST",
       CGI_REQUEST_ERROR_METHOD,
       get_post,
       {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", cl}},
       answer("405 Method Not Allowed", "Allow: GET, POST\r\n"),
       "TAIL"},
      {"3, POST",
       CGI_REQUEST_ERROR_METHOD,
       1u << CGI_REQUEST_METHOD_POST,
       {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", cl}},
       answer("405 Method Not Allowed", "Allow: POST\r\n"),
       "TAIL"},
      {"3, nothing allowed",
       CGI_REQUEST_ERROR_METHOD,
       0,
       {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", cl}},
       answer("405 Method Not Allowed", ""),
       "TAIL"},
      {"3, every bit, no length",
       CGI_REQUEST_ERROR_METHOD,
       ~0u,
       {{"REQUEST_METHOD", "PUT"}},
       answer("405 Method Not Allowed",
              "Allow: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS\r\n"),
       body + "TAIL"},
      {"4, too large",
       CGI_REQUEST_ERROR_CONTENT_LENGTH,
       get_post,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", cl}},
       answer("413 Content Too Large", ""),
       "TAIL"},
      {"4, above the discard bound",
       CGI_REQUEST_ERROR_CONTENT_LENGTH,
       0,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "16777217"}},
       answer("413 Content Too Large", ""),
       body + "TAIL"},
      {"4, absent",
       CGI_REQUEST_ERROR_CONTENT_LENGTH,
       0,
       {{"REQUEST_METHOD", "POST"}},
       answer("411 Length Required", ""),
       body + "TAIL"},
      {"4, malformed",
       CGI_REQUEST_ERROR_CONTENT_LENGTH,
       0,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12x"}},
       answer("400 Bad Request", ""),
       body + "TAIL"},
      {"5",
       CGI_REQUEST_ERROR_READ,
       get_post,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", cl}},
       answer("400 Bad Request", ""),
       body + "TAIL"},
      {"7",
       CGI_REQUEST_ERROR_FORM,
       0,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", cl}},
       answer("400 Bad Request", ""),
       body + "TAIL"},
      {"2",
       CGI_REQUEST_ERROR_INVALID_ARGUMENT,
       0,
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", cl}},
       answer("500 Internal Server Error", ""),
       body + "TAIL"},
      {"6",
       CGI_REQUEST_ERROR_ALREADY_PARSED,
       0,
       {},
       answer("500 Internal Server Error", ""),
       body + "TAIL"},
  };
  for (const auto &c : cases) {
    auto r = RunChild(Env(c.env, body + "TAIL"), [&c] {
      // The answer is printed in full before the rest of the input is read, so what ReadAllStdin
      // returns is exactly what the call left there.
      const gint n = cgi_response_print_refusal(c.result, c.allowed);
      return std::to_string(n) + "|" + plaincgi_test::ReadAllStdin();
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    // The report can hold the whole body, so a failure prints only its first 40 characters.
    EXPECT_TRUE(r.report == std::to_string(c.out.size()) + "|" + c.left)
        << c.name << ": " << r.report.substr(0, 40);
  }
}

// The refusal after a real read, in C++: a PUT under the POST restriction.
TEST(Answers, RefusalAfterARefusedRead) {
  // The three declared bytes are "abc". The report "3 1 TAIL" says that the method was refused,
  // that the answer had a positive length, and that only "abc" was dropped.
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "DELETE"}, {"CONTENT_LENGTH", "3"}}, "abcTAIL"),
      [] {
        auto read = plaincgi::Request::read(&CGI_REQUEST_RESTRICT_POST);
        // The restriction given to the read is not known to this call, so the allowed methods are
        // passed again as a mask. The two must agree for the Allow line to be true.
        const gint n =
            plaincgi::print_refusal(read.result, 1u << CGI_REQUEST_METHOD_POST);
        return std::to_string(read.result) + " " + std::to_string(n > 0) + " " +
               plaincgi_test::ReadAllStdin();
      });
  EXPECT_EQ(r.report, "3 1 TAIL");
  EXPECT_EQ(r.out,
            "Status: 405 Method Not Allowed\r\nAllow: POST\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            "405 Method Not Allowed\n");
}

// The copies the two escape calls print hold text until they are wiped.
TEST(Answers, PrintedCopiesAreZeroWhenReleased) {
  // Without the interposed free() the scan would have no releases to look at, so the test is
  // skipped rather than passed.
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string marker = "Zq7mark";
  // The marker is letters and digits only, which neither escape changes, so it stands unbroken in
  // any copy. The characters around it do need escaping, so the output differs from the input.
  const std::string text = "<<<<" + marker + "\"";
  auto r = RunChild({}, [&] {
    const auto scan = plaincgi_test::ScanFrees(marker, [&] {
      cgi_response_print_json_escaped(text.c_str());
      cgi_response_print_html_escaped_value(text.c_str());
    });
    // Zero hits alone would also result if nothing had been freed. Asking for at least two frees,
    // for two calls, keeps the test from passing without having looked at anything.
    return std::to_string(scan.hits) + " " + std::to_string(scan.frees >= 2);
  });
  EXPECT_EQ(r.report, "0 1");
}

}  // namespace
