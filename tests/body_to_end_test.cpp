// Bodies without a length: reading a POST to the end of its input
// (cgi_request_read_body_to_end).  Every read runs in a child process with
// a real pipe on standard input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "body_reads.h"
#include "child.h"
#include "plaincgi.h"

using plaincgi_test::ChildSpec;
using plaincgi_test::Describe;
using plaincgi_test::Pattern;
using plaincgi_test::ReadAllStdin;
using plaincgi_test::RunChild;
using plaincgi_test::Spec;
using plaincgi_test::StartTimer;
using plaincgi_test::StopTimer;
using plaincgi_test::Vars;

namespace {

// Each row runs the headers step and then the body step, and compares one string: the result code,
// the body in brackets or null, and the bytes still unread on standard input. The last part shows
// how far a read went: with CONTENT_LENGTH 3 and the input a=1&b, the body is a=1 and &b stays
// behind.
TEST(BodyToEnd, ReadsAPostWithoutALengthToTheEnd) {
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_ANY, 5};
  // A maximum below zero refuses even an empty body with result 4, where a maximum of 0 still
  // takes one.
  static const CgiRequestRestrict kNegative = {CGI_REQUEST_METHOD_ANY, -1};
  static const CgiRequestRestrict kNone = {CGI_REQUEST_METHOD_ANY, 0};
  // At 307200 bytes the body is larger than a Linux pipe holds by default (64 KiB), so it cannot
  // all be waiting when the read starts.
  const std::string big = Pattern(300 * 1024);  // several blocks
  const Vars kPost = {{"REQUEST_METHOD", "POST"}};
  const Vars kPostEmptyLength = {{"REQUEST_METHOD", "POST"},
                                 {"CONTENT_LENGTH", ""}};
  const struct {
    const char *what;
    ChildSpec spec;
    // Null sets no maximum. With kAtMost5, hello! without a length is refused and nothing is left
    // on the input, while a CONTENT_LENGTH of 6 is refused before any of the body is read.
    const CgiRequestRestrict *restriction;
    bool nonblocking_and_signals;
    std::string expected;
  } cases[] = {
      {"no CONTENT_LENGTH", Spec(kPost, {"a=1&b=2"}), nullptr, false,
       "0 [a=1&b=2] rest=[]"},
      {"empty CONTENT_LENGTH", Spec(kPostEmptyLength, {"a=1"}), nullptr, false,
       "0 [a=1] rest=[]"},
      {"in pieces, as a chunked upload arrives",
       Spec(kPost, {"name=chun", "ked&topping=ham", "&topping=cheese"}, 20),
       nullptr, false, "0 [name=chunked&topping=ham&topping=cheese] rest=[]"},
      {"in pieces, non-blocking, under a 1 ms timer",
       Spec(kPost, {"first ", "second ", "third"}, 15), nullptr, true,
       "0 [first second third] rest=[]"},
      {"an empty body", Spec(kPost, {}), nullptr, false, "0 [] rest=[]"},
      {"exactly the maximum", Spec(kPost, {"hello"}), &kAtMost5, false,
       "0 [hello] rest=[]"},
      {"one byte over the maximum", Spec(kPost, {"hello!"}), &kAtMost5, false,
       "4 null rest=[]"},
      {"over the maximum in pieces", Spec(kPost, {"hel", "lo", "!"}, 5),
       &kAtMost5, false, "4 null rest=[]"},
      {"a maximum of 0 takes an empty body", Spec(kPost, {}), &kNone, false,
       "0 [] rest=[]"},
      {"a maximum of 0 refuses a byte", Spec(kPost, {"x"}), &kNone, false,
       "4 null rest=[]"},
      {"a negative maximum", Spec(kPost, {}), &kNegative, false,
       "4 null rest=[]"},
      {"several blocks", Spec(kPost, {big}), nullptr, false,
       "0 [" + big + "] rest=[]"},
      // With a length, the ordinary body step and its checks.
      {"CONTENT_LENGTH set",
       Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}}, {"a=1&b"}),
       nullptr, false, "0 [a=1] rest=[&b]"},
      {"CONTENT_LENGTH not a number",
       Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "x"}}, {"a=1"}),
       nullptr, false, "4 null rest=[a=1]"},
      {"CONTENT_LENGTH over the maximum",
       Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "6"}}, {"hello!"}),
       &kAtMost5, false, "4 null rest=[hello!]"},
      {"GET reads nothing", Spec({{"REQUEST_METHOD", "GET"}}, {"a=1"}), nullptr,
       false, "0 [] rest=[a=1]"},
      {"the restriction's method first", Spec(kPost, {"a=1"}),
       &CGI_REQUEST_RESTRICT_GET, false, "3 null rest=[a=1]"},
      {"POST restriction", Spec(kPost, {"a=1"}), &CGI_REQUEST_RESTRICT_POST,
       false, "0 [a=1] rest=[]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = RunChild(c.spec, [&c] {
      CgiRequest *request = nullptr;
      CgiRequestResult result = cgi_request_read_headers(&request);
      if (c.nonblocking_and_signals) {
        // Set between the two steps, so that only the body step meets it. A read from the empty
        // pipe then fails at once instead of waiting, and the timer interrupts the waits; neither
        // may be taken for the end of the body.
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        StartTimer();
      }
      if (result == CGI_REQUEST_OK) {
        result = cgi_request_read_body_to_end(&request, c.restriction);
      }
      if (c.nonblocking_and_signals) {
        // The timer stops and the pipe blocks again before Describe looks for leftover input, so
        // that check runs under the same conditions in each row.
        StopTimer();
        fcntl(STDIN_FILENO, F_SETFL,
              fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
      }
      std::string s = Describe(result, request);
      cgi_request_free(request);
      return s;
    });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, c.expected);
  }
}

TEST(BodyToEnd, ArgumentsAndFailures) {
  const Vars kPost = {{"REQUEST_METHOD", "POST"}};
  // No handle, no request: nothing changes.
  auto r = RunChild(Spec(kPost, {"a=1"}), [] {
    CgiRequest *request = nullptr;
    // Both calls return 2, and ReadAllStdin then still finds a=1, which shows that neither of them
    // touched the input.
    std::string s =
        std::to_string(cgi_request_read_body_to_end(nullptr, nullptr));
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
    return s + " " + ReadAllStdin();
  });
  EXPECT_EQ(r.report, "2 2 a=1");
  // A request gets one body: the second step changes nothing.
  r = RunChild(Spec(kPost, {"a=1", "b=2"}, 20), [] {
    CgiRequest *request = nullptr;
    // The ordinary read refuses a POST without a length with 4 and leaves the pointer null. It
    // takes nothing from the pipe either, or the read to the end below could not return the whole
    // a=1b=2.
    std::string s = std::to_string(cgi_request_read(&request) == 4);
    s += " " + std::to_string(request == nullptr);
    cgi_request_read_headers(&request);
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
    const gchar *first = cgi_request_get_data(request);
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
    // Comparing the pointers, not the text, shows that the refused second step (result 2) kept the
    // very same buffer.
    s += " " + std::to_string(cgi_request_get_data(request) == first);
    s += " " + std::string(first);
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report, "1 1 0 2 1 a=1b=2");
  // A read error fails the read and releases the request.
  r = RunChild(Spec(kPost, {"a=1"}), [] {
    CgiRequest *request = nullptr;
    cgi_request_read_headers(&request);
    // With the descriptor closed, the next read fails instead of reporting an end of input, which
    // would have counted as a complete body.
    close(STDIN_FILENO);
    const CgiRequestResult result =
        cgi_request_read_body_to_end(&request, nullptr);
    // The pointer is null after the failure, so there is nothing left to free here.
    return std::to_string(result) + " " + std::to_string(request == nullptr);
  });
  EXPECT_EQ(r.report, "5 1");
}

}  // namespace
