// Bodies nobody wants: dropping a declared body (cgi_request_discard_body),
// also after a refused read.  Every read runs in a child process with a
// real pipe on standard input.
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

// Pins down how cgi_request_discard_body consumes standard input, by running it in a child and
// having the child report the result followed by whatever input remains. The first test walks a
// table of CONTENT_LENGTH values, maxima and inputs; the second calls the discard after a refused
// read, then under signals, on a non-blocking descriptor and on a closed one. Checking the
// remainder as well as the count shows both a byte too many and a byte too few.
TEST(DiscardBody, DropsTheDeclaredBody) {
  // Larger than the usual 64 KiB pipe on Linux, so this body cannot be dropped with one full
  // pipe's worth of reading.
  const std::string big = Pattern(100000);
  const struct {
    const char *what;
    // nullopt leaves CONTENT_LENGTH unset, while "" sets it to an empty value; both must count as
    // no body and give 0.
    std::optional<std::string> content_length;
    std::vector<std::string> pieces;
    gint64 max;
    // For length 5 and input "hello world" this is "5 [ world]"; a refusal gives -1 with the whole
    // input still there.
    std::string expected;  // result, then what is left on standard input
  } cases[] = {
      {"the declared bytes only", "5", {"hello world"}, 100, "5 [ world]"},
      {"the maximum itself", "5", {"hello world"}, 5, "5 [ world]"},
      {"over the maximum: nothing read",
       "6",
       {"hello world"},
       5,
       "-1 [hello world]"},
      {"a negative maximum", "0", {"x"}, -1, "-1 [x]"},
      {"nothing declared", std::nullopt, {"hello"}, 100, "0 [hello]"},
      {"an empty CONTENT_LENGTH", "", {"hello"}, 100, "0 [hello]"},
      {"zero", "0", {"hello"}, 100, "0 [hello]"},
      {"not a number: nothing read", "5x", {"hello"}, 100, "-1 [hello]"},
      {"negative: nothing read", "-5", {"hello"}, 100, "-1 [hello]"},
      {"leading blank and sign as the body step takes them",
       " +5",
       {"hello world"},
       100,
       "5 [ world]"},
      {"the input ends early", "10", {"abcd"}, 100, "4 []"},
      {"in pieces", "9", {"abc", "def", "ghi", "jkl"}, 100, "9 [jkl]"},
      {"larger than the buffer",
       "100000",
       {big, "tail"},
       1 << 20,
       "100000 [tail]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Vars env = {{"REQUEST_METHOD", "POST"}};
    if (c.content_length) env.emplace_back("CONTENT_LENGTH", *c.content_length);
    auto r = RunChild(Spec(env, c.pieces, 10), [&c] {
      // Kept in a variable because C++ does not fix the order in which operands of + are
      // evaluated, and the discard must run before ReadAllStdin empties the pipe.
      const gint64 dropped = cgi_request_discard_body(c.max);
      return std::to_string(dropped) + " [" + ReadAllStdin() + "]";
    });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, c.expected);
  }
}

// What a program does with a refused request: the library read nothing of
// the body, the discard takes all of it, whatever the method.
TEST(DiscardBody, AfterARefusedRead) {
  // Static, so the lambda below can use it without a capture.
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_POST, 5};
  auto r = RunChild(Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "11"}},
                         {"hello", " world"}, 10),
                    [] {
                      CgiRequest *request = nullptr;
                      const CgiRequestResult read =
                          cgi_request_read_restricted(&request, &kAtMost5);
                      // The discard has its own maximum: 11 bytes exceed the read's limit of 5 but
                      // not 1 << 20, so all are dropped.
                      const gint64 dropped = cgi_request_discard_body(1 << 20);
                      return std::to_string(read) + " " +
                             cgi_request_refusal_status(read, &kAtMost5) + " " +
                             std::to_string(dropped) + " [" + ReadAllStdin() +
                             "]";
                    });
  EXPECT_EQ(r.report, "4 413 Content Too Large 11 []");
  r = RunChild(
      Spec({{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "3"}}, {"x=1"}), [] {
        CgiRequest *request = nullptr;
        const CgiRequestResult read = cgi_request_read(&request);
        const gint64 dropped = cgi_request_discard_body(100);
        return std::to_string(read) + " " + std::to_string(dropped) + " [" +
               ReadAllStdin() + "]";
      });
  EXPECT_EQ(r.report, "3 3 []");
  // Signals and a non-blocking descriptor cost no byte.
  r = RunChild(Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12"}},
                    {"abcd", "efgh", "ijkl", "tail"}, 15),
               [] {
                 // An empty pipe now fails a read with EAGAIN instead of blocking, so the discard
                 // has to wait for the later pieces itself.
                 fcntl(STDIN_FILENO, F_SETFL,
                       fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
                 StartTimer();
                 const gint64 dropped = cgi_request_discard_body(100);
                 StopTimer();
                 // Blocking mode must be back before ReadAllStdin, which could otherwise meet a
                 // pipe that is empty but not yet at its end.
                 fcntl(STDIN_FILENO, F_SETFL,
                       fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
                 return std::to_string(dropped) + " [" + ReadAllStdin() + "]";
               });
  // Three pieces of 4 bytes make the declared 12; the fourth stays.
  EXPECT_EQ(r.report, "12 [tail]");
  // A read error is negative.
  r = RunChild(
      Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}}, {"x=1"}), [] {
        // With the descriptor closed, read fails with EBADF, although the length of 3 is valid and
        // below the maximum.
        close(STDIN_FILENO);
        return std::to_string(cgi_request_discard_body(100));
      });
  EXPECT_EQ(r.report, "-1");
}

}  // namespace
