// Bodies without a length and bodies nobody wants: reading a POST to the
// end of its input, and dropping a declared body.  Every read runs in a
// child process with a real pipe on standard input.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::ChildSpec;
using plaincgi_test::ReadAllStdin;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// A counting pattern, so that a lost, doubled or shifted piece shows.
std::string Pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // As 7 and 26 share no factor, each run of 26 holds every letter once, and i / 26 shifts the
    // next run by one: position 0 is "a", 1 is "h" and 26 is "b". The whole repeats after 676
    // bytes.
    s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return s;
}

// The pieces are sent one by one with the delay between them, so that a read can find the pipe
// empty before the body is complete.
ChildSpec Spec(Vars env, std::vector<std::string> pieces, int delay_ms = 0) {
  ChildSpec spec;
  spec.env = std::move(env);
  spec.stdin_pieces = std::move(pieces);
  spec.piece_delay_ms = delay_ms;
  return spec;
}

// The result, the body (or "null" for a released request) and what the
// read left on standard input.
std::string Describe(CgiRequestResult result, const CgiRequest *request) {
  // Reads standard input to its end, so it can be called once, after everything under test. The
  // request is only looked at; the caller still has to free it.
  std::string s = std::to_string(result) + " ";
  if (request == nullptr) {
    s += "null";
  } else if (cgi_request_get_data(request) == nullptr) {
    // Kept apart from an empty body, which has a non-null pointer and prints as "[]".
    s += "no body";
  } else {
    // The text is built from the stored length and not up to the first zero, so a wrong length
    // shows as missing or extra bytes.
    const gint64 length = cgi_request_get_data_length(request);
    s += "[" +
         std::string(cgi_request_get_data(request),
                     static_cast<size_t>(length)) +
         "]";
    // The byte just after the body must be zero, as callers may use the data as a C string. The
    // added word makes the comparison fail if it is not.
    if (cgi_request_get_data(request)[length] != '\0') s += " unterminated";
  }
  return s + " rest=[" + ReadAllStdin() + "]";
}

// Ignores the 1 ms timer: its only job is to interrupt system calls.
void Tick(int) {}

void StartTimer() {
  struct sigaction tick = {};
  tick.sa_handler = Tick;  // no SA_RESTART: reads see EINTR
  // The handler must be in place before the timer starts, because the default action of SIGALRM
  // ends the process.
  sigaction(SIGALRM, &tick, nullptr);
  // The two pairs are the interval and the first delay, each in seconds and microseconds, so 1000
  // is 1 ms and the timer keeps repeating.
  const itimerval every_ms = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
}

void StopTimer() {
  // An all-zero value disarms the timer. The handler stays installed, so a signal that is still
  // pending does nothing.
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
}

TEST(BodyToEnd, ReadsAPostWithoutALengthToTheEnd) {
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_ANY, 5};
  static const CgiRequestRestrict kNegative = {CGI_REQUEST_METHOD_ANY, -1};
  static const CgiRequestRestrict kNone = {CGI_REQUEST_METHOD_ANY, 0};
  // 307200 bytes, so the body cannot arrive through a default Linux pipe in one read, and the
  // buffer has to grow without losing its place.
  const std::string big = Pattern(300 * 1024);  // several blocks
  const Vars kPost = {{"REQUEST_METHOD", "POST"}};
  const Vars kPostEmptyLength = {{"REQUEST_METHOD", "POST"},
                                 {"CONTENT_LENGTH", ""}};
  // Where the length is unknown, "hello!" is found too long only by reading its sixth byte, so
  // nothing is left. With CONTENT_LENGTH 6 the same body is refused before any read, and all of it
  // is left.
  const struct {
    const char *what;
    ChildSpec spec;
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
        // Set after the headers and before the body, so that it is the body step that meets EAGAIN
        // between pieces and EINTR from the timer.
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        StartTimer();
      }
      // The body step needs the request that the header step made, so it is skipped when that
      // failed.
      if (result == CGI_REQUEST_OK) {
        result = cgi_request_read_body_to_end(&request, c.restriction);
      }
      if (c.nonblocking_and_signals) {
        // The timer and the non-blocking mode are undone before Describe, so that its own read of
        // the leftovers meets neither.
        StopTimer();
        fcntl(STDIN_FILENO, F_SETFL,
              fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
      }
      // Describe copies the body into the string, so it has to run before the request is freed.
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
    // The first call gets no address at all, the second the address of a null pointer. Both must
    // answer 2 and leave "a=1" unread, which the last read shows.
    std::string s =
        std::to_string(cgi_request_read_body_to_end(nullptr, nullptr));
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
    return s + " " + ReadAllStdin();
  });
  EXPECT_EQ(r.report, "2 2 a=1");
  // A request gets one body: the second step changes nothing.
  r = RunChild(Spec(kPost, {"a=1", "b=2"}, 20), [] {
    CgiRequest *request = nullptr;
    // The plain read refuses a POST without a length with 4 and leaves the pointer null, having
    // read nothing. The same variable and the same input can therefore serve the header step that
    // follows.
    std::string s = std::to_string(cgi_request_read(&request) == 4);
    s += " " + std::to_string(request == nullptr);
    cgi_request_read_headers(&request);
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
    // The pointer is kept to be compared after the second body step. The same address, with the
    // text still "a=1b=2", shows that the refused step neither replaced nor released the body.
    const gchar *first = cgi_request_get_data(request);
    s += " " + std::to_string(cgi_request_read_body_to_end(&request, nullptr));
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
    // Closed between the two steps, so the headers succeed and the failure comes from reading the
    // body. The request is released by the failed call, so the child does not free it.
    close(STDIN_FILENO);
    const CgiRequestResult result =
        cgi_request_read_body_to_end(&request, nullptr);
    return std::to_string(result) + " " + std::to_string(request == nullptr);
  });
  EXPECT_EQ(r.report, "5 1");
}

TEST(DiscardBody, DropsTheDeclaredBody) {
  const std::string big = Pattern(100000);
  // A missing optional leaves CONTENT_LENGTH unset, while "" sets it to an empty value; both count
  // as nothing declared. When the input ends early the result is the number of bytes dropped, 4,
  // and not the 10 declared.
  const struct {
    const char *what;
    std::optional<std::string> content_length;
    std::vector<std::string> pieces;
    gint64 max;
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
    // With pieces 10 ms apart, a length of 9 spans three pieces, and the fourth, "jkl", must stay
    // in the pipe.
    auto r = RunChild(Spec(env, c.pieces, 10), [&c] {
      // No request is made first: the call needs only the environment and standard input, so it
      // also works where a read has already failed.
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
  // Static, so that the lambda below, which captures nothing, can still use it.
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_POST, 5};
  auto r = RunChild(Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "11"}},
                         {"hello", " world"}, 10),
                    [] {
                      CgiRequest *request = nullptr;
                      const CgiRequestResult read =
                          cgi_request_read_restricted(&request, &kAtMost5);
                      // The bound for the discard is separate from the maximum of 5 that refused
                      // the read. All 11 bytes are dropped, though the body was too long to be
                      // accepted.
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
        // PUT is refused with 3 even though no restriction is given, and its body is still there
        // to be dropped.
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
                 // In force before the discard starts, so each gap of 15 ms between pieces gives
                 // it an empty pipe and several signals. It has to wait on rather than return a
                 // short count.
                 fcntl(STDIN_FILENO, F_SETFL,
                       fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
                 StartTimer();
                 const gint64 dropped = cgi_request_discard_body(100);
                 // Blocking mode returns before the last read, since "tail" may not have been sent
                 // yet when the twelfth byte is dropped.
                 StopTimer();
                 fcntl(STDIN_FILENO, F_SETFL,
                       fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
                 return std::to_string(dropped) + " [" + ReadAllStdin() + "]";
               });
  EXPECT_EQ(r.report, "12 [tail]");
  // A read error is negative.
  r = RunChild(
      Spec({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}}, {"x=1"}), [] {
        close(STDIN_FILENO);
        // The declared 3 is within the maximum of 100, so the negative result comes from the
        // failed read and not from the bound.
        return std::to_string(cgi_request_discard_body(100));
      });
  EXPECT_EQ(r.report, "-1");
}

}  // namespace
