// Reading a request from the CGI environment and standard input, and the
// wiping release of what it read.  Every read runs in a child process with
// its own environment and a real pipe on standard input.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "asan.h"
#include "child.h"
#include "plaincgi.h"
#include "wipe_shim.h"

#ifdef PLAINCGI_TEST_ASAN
// A body larger than memory must fail in order; under ASan that needs the
// allocator to answer NULL instead of reporting the huge request.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

using plaincgi_test::ChildSpec;
using plaincgi_test::ReadAllStdin;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Adds NAME=value to `vars` unless `value` is null (the variable is absent).
void Set(Vars &vars, const char *name, const char *value) {
  if (value != nullptr) {
    vars.emplace_back(name, value);
  }
}

ChildSpec ChildWith(Vars vars, std::string stdin_data) {
  return plaincgi_test::Env(std::move(vars), std::move(stdin_data));
}

// Bytes outside printable ASCII appear as \xNN.
std::string Show(const gchar *bytes, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<guchar>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
      shown += hex;
    }
  }
  return shown;
}

std::string Show(const std::string &s) { return Show(s.data(), s.size()); }

// The body as the caller sees it: "null" for no request, else its length
// and bytes, flagging a missing terminator.
std::string DescribeBody(const CgiRequest *req) {
  if (req == nullptr) {
    return "null";
  }
  const gchar *data = cgi_request_get_data(req);
  const gint64 length = cgi_request_get_data_length(req);
  if (data == nullptr) {
    return "len=" + std::to_string(length) + " data=null";
  }
  std::string s = "len=" + std::to_string(length) + " data=[" +
                  Show(data, static_cast<size_t>(length)) + "]";
  if (data[length] != '\0') {
    s += " unterminated";
  }
  return s;
}

// In the child: what a read left unread on standard input.
std::string Rest() { return " rest=[" + Show(ReadAllStdin()) + "]"; }

// The whole read of a POST or GET under a restriction (null: cgi_request_read
// with its defaults): result, body, and what stayed on standard input.
TEST(Intake, BodyStep) {
  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_ANY, 5};
  static const CgiRequestRestrict kPostAtMost12 = {CGI_REQUEST_METHOD_POST, 12};
  static const CgiRequestRestrict kUnlimited = {CGI_REQUEST_METHOD_ANY,
                                                G_MAXINT64};
  // Most cases feed a 12-byte body followed by a tail.
  const std::string kStdin = "hello world!tail";
  const std::string kRead12 = "0 len=12 data=[hello world!] rest=[tail]";
  const std::string kEmpty = "0 len=0 data=[] rest=[hello world!tail]";
  const std::string kUnread = " null rest=[hello world!tail]";
  struct Case {
    const char *method;
    const char *content_length;  // null: absent
    const CgiRequestRestrict *restriction;
    std::string expected;
    std::string stdin_data;
  };
  const Case cases[] = {
      // CONTENT_LENGTH syntax: leading blanks and one sign are accepted.
      {"POST", "12", nullptr, kRead12, kStdin},
      {"POST", " 12", nullptr, kRead12, kStdin},
      {"POST", "+12", nullptr, kRead12, kStdin},
      {"POST", "12 ", nullptr, "4" + kUnread, kStdin},
      {"POST", "12abc", nullptr, "4" + kUnread, kStdin},
      {"POST", "", nullptr, "4" + kUnread, kStdin},
      {"POST", " ", nullptr, "4" + kUnread, kStdin},
      {"POST", "abc", nullptr, "4" + kUnread, kStdin},
      {"POST", "0x10", nullptr, "4" + kUnread, kStdin},
      {"POST", "1e3", nullptr, "4" + kUnread, kStdin},
      {"POST", "++12", nullptr, "4" + kUnread, kStdin},
      {"POST", "-5", nullptr, "4" + kUnread, kStdin},
      {"POST", nullptr, nullptr, "4" + kUnread, kStdin},
      // Zero in either sign is an empty body; stdin is not read.
      {"POST", "0", nullptr, kEmpty, kStdin},
      {"POST", "-0", nullptr, kEmpty, kStdin},
      // Out of range saturates: too large, or negative.
      {"POST", "99999999999999999999", nullptr, "4" + kUnread, kStdin},
      {"POST", "-99999999999999999999", nullptr, "4" + kUnread, kStdin},
      // Above the defaults' 4 MiB: refused before anything is read.
      {"POST", "4194305", nullptr, "4" + kUnread, kStdin},
      // The stream ends early.
      {"POST", "10", nullptr, "5 null rest=[]", "abcdef"},
      {"POST", "10", nullptr, "5 null rest=[]", ""},
      // Zero bytes inside the body are kept and counted.
      {"POST", "6", nullptr, "0 len=6 data=[a\\x00b\\x00\\x00c] rest=[!]",
       std::string("a\0b\0\0c!", 7)},
      // GET never reads a body, whatever CONTENT_LENGTH says.
      {"GET", "100", nullptr, kEmpty, kStdin},
      {"GET", "abc", &kAtMost5, kEmpty, kStdin},
      // The presets' method comes before anything else.
      {"POST", "12", &CGI_REQUEST_RESTRICT_GET, "3" + kUnread, kStdin},
      {"POST", "abc", &CGI_REQUEST_RESTRICT_GET, "3" + kUnread, kStdin},
      {"GET", "100", &CGI_REQUEST_RESTRICT_POST, "3" + kUnread, kStdin},
      {"POST", "12", &CGI_REQUEST_RESTRICT_POST, kRead12, kStdin},
      {"GET", "12", &CGI_REQUEST_RESTRICT_GET, kEmpty, kStdin},
      {"POST", "12", &CGI_REQUEST_RESTRICT_DEFAULTS, kRead12, kStdin},
      // A caller's own limits: the maximum itself is allowed.
      {"POST", "5", &kAtMost5, "0 len=5 data=[hello] rest=[ world!tail]",
       kStdin},
      {"POST", "6", &kAtMost5, "4" + kUnread, kStdin},
      {"POST", "13", &kPostAtMost12, "4" + kUnread, kStdin},
      {"GET", "abc", &kPostAtMost12, "3" + kUnread, kStdin},
      // More than any object can be, or than this machine can allocate,
      // fails in order instead of aborting.
      {"POST", "9223372036854775807", &kUnlimited, "4" + kUnread, kStdin},
      {"POST", "99999999999999999999", &kUnlimited, "4" + kUnread, kStdin},
      {"POST", "4611686018427387904", &kUnlimited, "4" + kUnread, kStdin},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " CONTENT_LENGTH=" +
                 (c.content_length != nullptr
                      ? "\"" + std::string(c.content_length) + "\""
                      : "absent") +
                 (c.restriction != nullptr
                      ? " max=" + std::to_string(c.restriction->max_data_length)
                      : ""));
    Vars vars = {{"REQUEST_METHOD", c.method}};
    Set(vars, "CONTENT_LENGTH", c.content_length);
    auto r = RunChild(ChildWith(vars, c.stdin_data), [&c] {
      CgiRequest *req = nullptr;
      const CgiRequestResult rc =
          c.restriction != nullptr
              ? cgi_request_read_restricted(&req, c.restriction)
              : cgi_request_read(&req);
      std::string s = std::to_string(rc) + " " + DescribeBody(req) + Rest();
      cgi_request_free(req);
      return s;
    });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, c.expected);
  }
}

// The defaults' limit is inclusive, and a refused length reads nothing.
TEST(Intake, DefaultLimitIsFourMiB) {
  for (const gint64 length : {CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT,
                              CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT + 1}) {
    SCOPED_TRACE(length);
    std::string body(static_cast<size_t>(length), 'x');
    for (size_t i = 0; i < body.size(); i += 4093) {
      body[i] = static_cast<char>('a' + i % 26);
    }
    auto r = RunChild(
        ChildWith({{"REQUEST_METHOD", "POST"},
                   {"CONTENT_LENGTH", std::to_string(length)}},
                  body),
        [&body] {
          CgiRequest *req = nullptr;
          std::string s = std::to_string(cgi_request_read(&req));
          if (req != nullptr) {
            const gint64 n = cgi_request_get_data_length(req);
            const bool same = n == static_cast<gint64>(body.size()) &&
                              memcmp(cgi_request_get_data(req), body.data(),
                                     body.size()) == 0;
            s += " len=" + std::to_string(n) + (same ? " same" : " differs");
          }
          s += " unread=" + std::to_string(ReadAllStdin().size());
          cgi_request_free(req);
          return s;
        });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, length == CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT
                            ? "0 len=4194304 same unread=0"
                            : "4 unread=4194305");
  }
}

// A web server may hand the body over in many small writes.
TEST(Intake, BodyInManyPiecesArrivesWhole) {
  ChildSpec child;
  std::string body;
  for (int i = 0; i < 40; ++i) {
    child.stdin_pieces.push_back("piece" + std::to_string(i) + ";");
    body += child.stdin_pieces.back();
  }
  child.piece_delay_ms = 3;
  child.env = {{"REQUEST_METHOD", "POST"},
               {"CONTENT_LENGTH", std::to_string(body.size())}};
  auto r = RunChild(child, [] {
    CgiRequest *req = nullptr;
    const CgiRequestResult rc = cgi_request_read(&req);
    std::string s = std::to_string(rc) + " " + DescribeBody(req);
    cgi_request_free(req);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "0 len=" + std::to_string(body.size()) + " data=[" + body + "]");
}

volatile sig_atomic_t g_ticks = 0;
void Tick(int) { g_ticks = g_ticks + 1; }

// In the child: what is left on standard input's descriptor itself, read
// with read(2), past any stdio buffer.
std::string RestOnDescriptor() {
  fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);
  std::string rest;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      rest.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return " rest=[" + Show(rest) + "]";
    }
  }
}

// A body that arrives in pieces, read under a 1 ms timer signal that does
// not restart system calls, from a non-blocking standard input, or after
// the caller's own use of stdin.  Interruptions and empty non-blocking
// reads cost no attempt; only an early end fails.  The read takes exactly
// the body: the rest stays on the descriptor, not in a stdio buffer, and
// the stream's indicators stay clear.
TEST(Intake, BodyReadSurvivesSignalsAndNonBlockingInput) {
  const std::string big(1 << 20, 'b');
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    int delay_ms;
    bool timer;
    bool nonblocking;
    int caller_pushback;  // -1: the caller does not touch stdin first
    std::string content_length;
    std::string expected;
  };
  const std::string kHello = "0 len=12 data=[hello world!] clear rest=[tail]";
  const Case cases[] = {
      {"two pieces, timer",
       {"hello ", "world!tail"},
       5,
       true,
       false,
       -1,
       "12",
       kHello},
      {"eight pieces, timer",
       {"he", "ll", "o ", "wo", "rl", "d!", "ta", "il"},
       3,
       true,
       false,
       -1,
       "12",
       kHello},
      {"non-blocking",
       {"hello ", "world!tail"},
       5,
       false,
       true,
       -1,
       "12",
       kHello},
      {"non-blocking, timer",
       {"hello ", "world!tail"},
       5,
       true,
       true,
       -1,
       "12",
       kHello},
      {"1 MiB, non-blocking, timer",
       {big + "tail"},
       0,
       true,
       true,
       -1,
       std::to_string(big.size()),
       "0 len=1048576 data=[" + std::string(1 << 20, 'b') +
           "] clear rest=[tail]"},
      {"ends early, timer",
       {"hello ", "wor"},
       5,
       true,
       false,
       -1,
       "12",
       "5 null clear rest=[]"},
      {"ends early, non-blocking",
       {"hello ", "wor"},
       5,
       false,
       true,
       -1,
       "12",
       "5 null clear rest=[]"},
      // The caller peeked with getc() and pushed the byte back, or another
      // one: the stream's buffer comes first.  Its read-ahead holds the
      // rest, so that is read through stdio here.
      {"caller pushed back the same byte",
       {"hello world!tail"},
       0,
       false,
       false,
       'h',
       "12",
       "0 len=12 data=[hello world!] clear stdio rest=[tail]"},
      {"caller pushed back another byte",
       {"hello world!tail"},
       0,
       false,
       false,
       'J',
       "12",
       "0 len=12 data=[Jello world!] clear stdio rest=[tail]"},
  };
  for (const Case &c : cases) {
    ChildSpec child;
    child.env = {{"REQUEST_METHOD", "POST"},
                 {"CONTENT_LENGTH", c.content_length}};
    child.stdin_pieces = c.pieces;
    child.piece_delay_ms = c.delay_ms;
    auto r = RunChild(child, [&c] {
      if (c.caller_pushback >= 0) {
        getc(stdin);
        ungetc(c.caller_pushback, stdin);
      }
      if (c.nonblocking) {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
      }
      struct sigaction tick = {};
      tick.sa_handler = Tick;  // no SA_RESTART
      sigaction(SIGALRM, &tick, nullptr);
      const itimerval every_ms = {{0, 1000}, {0, 1000}};
      g_ticks = 0;
      if (c.timer) setitimer(ITIMER_REAL, &every_ms, nullptr);
      timespec start, end;
      clock_gettime(CLOCK_MONOTONIC, &start);
      CgiRequest *req = nullptr;
      const CgiRequestResult rc = cgi_request_read(&req);
      clock_gettime(CLOCK_MONOTONIC, &end);
      const itimerval off = {};
      setitimer(ITIMER_REAL, &off, nullptr);
      const long long waited_ms = (end.tv_sec - start.tv_sec) * 1000LL +
                                  (end.tv_nsec - start.tv_nsec) / 1000000;
      std::string s = std::to_string(rc) + " " + DescribeBody(req);
      s += ferror(stdin) == 0 && feof(stdin) == 0 ? " clear" : " flagged";
      // A child that started late may find the whole body waiting; one
      // that waited for it must have been interrupted.
      if (c.timer && waited_ms >= 4 && g_ticks == 0) s += " no signals";
      s += c.caller_pushback >= 0 ? " stdio" + Rest() : RestOnDescriptor();
      cgi_request_free(req);
      return s;
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    EXPECT_TRUE(r.report == c.expected)
        << c.name << ": " << r.report.substr(0, 200);
  }
}

// A request gets one body step.  Another one on it changes nothing and
// answers 2: the request stays the caller's, with its body and pairs, and
// standard input is not touched.
TEST(Intake, SecondBodyStepChangesNothing) {
  for (const char *method : {"POST", "GET"}) {
    auto r = RunChild(
        ChildWith({{"REQUEST_METHOD", method},
                   {"CONTENT_LENGTH", "3"},
                   {"QUERY_STRING", "q=2"}},
                  "a=1tail"),
        [] {
          CgiRequest *req = nullptr;
          std::string s = std::to_string(cgi_request_read(&req));
          s += std::to_string(cgi_request_parse(req));
          CgiRequest *const first = req;
          const gchar *const data = cgi_request_get_data(req);
          s += " " + std::to_string(cgi_request_read_body_restricted(
                         &req, &CGI_REQUEST_RESTRICT_DEFAULTS));
          s += std::to_string(cgi_request_read_body_restricted(&req, nullptr));
          s += req == first ? " kept" : " moved";
          s += cgi_request_get_data(req) == data ? " same" : " other";
          const gchar *a = cgi_request_get_value(req, "a");
          const gchar *q = cgi_request_get_value(req, "q");
          s += std::string(" a=") + (a != nullptr ? a : "-") +
               " q=" + (q != nullptr ? q : "-");
          s += " pairs=" + std::to_string(g_list_length(const_cast<GList *>(
                               cgi_request_get_parsed_data(req))));
          cgi_request_free(req);
          return s + RestOnDescriptor();
        });
    EXPECT_TRUE(r.exited_cleanly) << method;
    EXPECT_EQ(r.report, std::string(method) == "POST"
                            ? "00 22 kept same a=1 q=- pairs=1 rest=[tail]"
                            : "00 22 kept same a=- q=2 pairs=1 rest=[a=1tail]");
  }
}

// The headers step alone: method and content type classified, the two
// strings copied, no body yet and stdin untouched; a refused method leaves
// the caller's pointer as it was.  Each request is released right after the
// headers step.
TEST(Intake, HeadersStep) {
  struct Case {
    const char *method;        // null: absent
    const char *content_type;  // null: absent
    const char *query;         // null: absent
    const char *expected;
  };
  const Case cases[] = {
      {"GET", nullptr, nullptr, "0 method=1 type=0 ctype=[] query=[]"},
      {"POST", nullptr, nullptr, "0 method=2 type=0 ctype=[] query=[]"},
      {"GET", "text/html", "a=1&b=%20+x",
       "0 method=1 type=1 ctype=[text/html] query=[a=1&b=%20+x]"},
      {"POST", "text/plain", "",
       "0 method=2 type=2 ctype=[text/plain] query=[]"},
      {"POST", "text/xml", nullptr,
       "0 method=2 type=3 ctype=[text/xml] query=[]"},
      {"POST", "application/json", nullptr,
       "0 method=2 type=4 ctype=[application/json] query=[]"},
      {"POST", "text/html; charset=utf-8", nullptr,
       "0 method=2 type=0 ctype=[text/html; charset=utf-8] query=[]"},
      {"POST", "application/x-www-form-urlencoded", nullptr,
       "0 method=2 type=0 ctype=[application/x-www-form-urlencoded] query=[]"},
      {"POST", "TEXT/HTML", nullptr,
       "0 method=2 type=0 ctype=[TEXT/HTML] query=[]"},
      {"POST", "text/htm", nullptr,
       "0 method=2 type=0 ctype=[text/htm] query=[]"},
      {"POST", "text/html ", nullptr,
       "0 method=2 type=0 ctype=[text/html ] query=[]"},
      {"POST", "", nullptr, "0 method=2 type=0 ctype=[] query=[]"},
      {"get", "text/html", "a=1", "3 untouched"},
      {"HEAD", nullptr, nullptr, "3 untouched"},
      {"PUT", nullptr, nullptr, "3 untouched"},
      {"GET ", nullptr, nullptr, "3 untouched"},
      {"POSTS", nullptr, nullptr, "3 untouched"},
      {"", nullptr, nullptr, "3 untouched"},
      {nullptr, nullptr, nullptr, "3 untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("REQUEST_METHOD=") +
                 (c.method != nullptr ? c.method : "(absent)") +
                 " CONTENT_TYPE=" +
                 (c.content_type != nullptr ? c.content_type : "(absent)"));
    Vars vars = {{"CONTENT_LENGTH", "4"}};
    Set(vars, "REQUEST_METHOD", c.method);
    Set(vars, "CONTENT_TYPE", c.content_type);
    Set(vars, "QUERY_STRING", c.query);
    auto r = RunChild(ChildWith(vars, "body"), [] {
      static int sentinel;
      CgiRequest *const before = reinterpret_cast<CgiRequest *>(&sentinel);
      CgiRequest *req = before;
      std::string s = std::to_string(cgi_request_read_headers(&req));
      if (req == before) {
        s += " untouched";
      } else {
        s += " method=" + std::to_string(cgi_request_get_method(req)) +
             " type=" + std::to_string(cgi_request_get_content_type(req)) +
             " ctype=[" + cgi_request_get_content_type_str(req) + "] query=[" +
             cgi_request_get_query_str(req) + "]";
        // No body until the body step.
        if (cgi_request_get_data(req) != nullptr ||
            cgi_request_get_data_length(req) != 0) {
          s += " " + DescribeBody(req);
        }
        cgi_request_free(req);
      }
      return s + Rest();
    });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, std::string(c.expected) + " rest=[body]");
  }
}

// A second headers step overwrites the caller's pointer without releasing
// the first request, and a body step keeps the pointer on success.
TEST(Intake, CallersPointerAcrossSteps) {
  auto r = RunChild(
      ChildWith({{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "5"}}, "hello"),
      [] {
        CgiRequest *req = nullptr;
        std::string s = std::to_string(cgi_request_read_headers(&req));
        CgiRequest *const first = req;
        setenv("REQUEST_METHOD", "POST", 1);
        s += " " + std::to_string(cgi_request_read_headers(&req));
        CgiRequest *const second = req;
        s += second != first ? " new" : " same";
        // The first request is still the caller's, whole.
        s += " first=" + std::to_string(cgi_request_get_method(first));
        s += " | " +
             std::to_string(cgi_request_read_body_restricted(&req, nullptr));
        s += req == second ? " kept " : " moved ";
        s += DescribeBody(req);
        cgi_request_free(first);
        cgi_request_free(req);
        return s + Rest();
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "0 0 new first=1 | 0 kept len=5 data=[hello] rest=[]");
}

// No handle, or no request behind it: 2, nothing read, nothing changed.
TEST(Intake, InvalidArguments) {
  auto r = RunChild(
      ChildWith({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}}, "hello"),
      [] {
        CgiRequest *none = nullptr;
        std::string s =
            std::to_string(cgi_request_read_headers(nullptr)) +
            std::to_string(cgi_request_read(nullptr)) +
            std::to_string(cgi_request_read_restricted(
                nullptr, &CGI_REQUEST_RESTRICT_POST)) +
            std::to_string(cgi_request_read_body_restricted(nullptr, nullptr)) +
            std::to_string(cgi_request_read_body_restricted(
                &none, &CGI_REQUEST_RESTRICT_GET));
        s += none == nullptr ? " null" : " set";
        return s + Rest();
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "22222 null rest=[hello]");
}

// Accessors answer a null request with 0 or NULL; the release functions
// ignore NULL.
TEST(Intake, NullArguments) {
  EXPECT_EQ(cgi_request_get_method(nullptr), CGI_REQUEST_METHOD_ANY);
  EXPECT_EQ(cgi_request_get_content_type(nullptr),
            CGI_REQUEST_CONTENT_TYPE_OTHER);
  EXPECT_EQ(cgi_request_get_content_type_str(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_query_str(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_data_length(nullptr), 0);
  EXPECT_EQ(cgi_request_get_data(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_parsed_data(nullptr), nullptr);
  cgi_request_free(nullptr);
  cgi_util_zero_free(nullptr, 16);
  cgi_util_zero_free_str(nullptr);
}

TEST(Intake, Presets) {
  EXPECT_EQ(CGI_REQUEST_RESTRICT_DEFAULTS.method, CGI_REQUEST_METHOD_ANY);
  EXPECT_EQ(CGI_REQUEST_RESTRICT_POST.method, CGI_REQUEST_METHOD_POST);
  EXPECT_EQ(CGI_REQUEST_RESTRICT_GET.method, CGI_REQUEST_METHOD_GET);
  for (const auto *preset :
       {&CGI_REQUEST_RESTRICT_DEFAULTS, &CGI_REQUEST_RESTRICT_POST,
        &CGI_REQUEST_RESTRICT_GET}) {
    EXPECT_EQ(preset->max_data_length, 4194304);
  }
}

// --- Wiping, observed through the interposed free() ------------------------

#define REQUIRE_SHIM()                                 \
  do {                                                 \
    if (!wipe_shim_available()) {                      \
      GTEST_SKIP() << "free() is not interposed here"; \
    }                                                  \
  } while (0)

// A failed body step releases the request and everything it held.
TEST(IntakeWipe, FailedBodyStepReleasesRequest) {
  REQUIRE_SHIM();
  struct Case {
    const char *content_length;
    const CgiRequestRestrict *restriction;
    const char *stdin_data;
    const char *expected;
  };
  const Case cases[] = {
      {"5", &CGI_REQUEST_RESTRICT_GET, "hello", "3 null released"},
      {"abc", nullptr, "hello", "4 null released"},
      {"10", nullptr, "hello", "5 null released"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    auto r =
        RunChild(ChildWith({{"REQUEST_METHOD", "POST"},
                            {"CONTENT_TYPE", "text/plain"},
                            {"QUERY_STRING", "q=1"},
                            {"CONTENT_LENGTH", c.content_length}},
                           c.stdin_data),
                 [&c] {
                   CgiRequest *req = nullptr;
                   cgi_request_read_headers(&req);
                   const int slots[] = {
                       wipe_watch(req, 0),
                       wipe_watch(cgi_request_get_content_type_str(req), 0),
                       wipe_watch(cgi_request_get_query_str(req), 0)};
                   std::string s = std::to_string(
                       cgi_request_read_body_restricted(&req, c.restriction));
                   s += req == nullptr ? " null" : " set";
                   bool all = true;
                   for (int slot : slots) {
                     all = all && wipe_watch_freed(slot);
                   }
                   return s + (all ? " released" : " kept");
                 });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, c.expected);
  }
}

// cgi_request_free() zeroes the body, zero bytes and terminator included,
// before it goes back to the allocator.
TEST(IntakeWipe, BodyIsZeroWhenReleased) {
  REQUIRE_SHIM();
  for (const std::string &body :
       {std::string("secret"), std::string("s\0cr\0t", 7),
        std::string(100000, 's')}) {
    SCOPED_TRACE(body.size());
    auto r = RunChild(
        ChildWith({{"REQUEST_METHOD", "POST"},
                   {"CONTENT_LENGTH", std::to_string(body.size())}},
                  body),
        [&body] {
          CgiRequest *req = nullptr;
          std::string s = std::to_string(cgi_request_read(&req));
          const int slot =
              wipe_watch(cgi_request_get_data(req), body.size() + 1);
          cgi_request_free(req);
          return s + " freed=" + std::to_string(wipe_watch_freed(slot)) +
                 " zero=" + std::to_string(wipe_watch_was_zero(slot));
        });
    EXPECT_TRUE(r.exited_cleanly);
    EXPECT_EQ(r.report, "0 freed=1 zero=1");
  }
}

// A body read that fails part-way leaves no released block holding what it
// had read.  The check itself is shown to see the marker in a plain free.
TEST(IntakeWipe, FailedBodyReadLeavesNoCopy) {
  REQUIRE_SHIM();
  static const char kMarker[] = "Q7#marker-of-the-short-body#Z3";
  const std::string body = std::string("<<") + kMarker + ">>";
  auto r = RunChild(
      ChildWith({{"REQUEST_METHOD", "POST"},
                 {"CONTENT_LENGTH", std::to_string(body.size() + 10)}},
                body),
      [] {
        // Nothing that holds the marker is freed while it is
        // watched for.
        CgiRequest *req = nullptr;
        CgiRequestResult rc = CGI_REQUEST_OK;
        const auto read = plaincgi_test::ScanFrees(
            kMarker, [&] { rc = cgi_request_read(&req); });
        // A copy released unwiped proves the shim sees the marker.
        const auto control = plaincgi_test::ScanFrees(
            kMarker, [] { g_free(g_strdup(kMarker)); });
        return std::to_string(rc) + (req == nullptr ? " null" : " set") +
               " hits=" + std::to_string(read.hits) +
               (read.frees > 0 ? " freed" : " nothing-freed") +
               " control=" + std::to_string(read.hits + control.hits);
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "5 null hits=0 freed control=1");
}

// cgi_util_zero_free() overwrites exactly the bytes it is told to, then
// releases the block.
TEST(IntakeWipe, ZeroFreeWipesTheGivenLength) {
  REQUIRE_SHIM();
  wipe_reset();
  constexpr size_t kSize = 16;
  for (const gint64 length : {gint64{0}, gint64{1}, gint64{7}, gint64{16}}) {
    SCOPED_TRACE(length);
    auto *block = static_cast<guchar *>(g_malloc(kSize));
    memset(block, 0xA5, kSize);
    const auto n = static_cast<size_t>(length);
    const int wiped = wipe_watch(block, n);
    const int next = n < kSize ? wipe_watch(block, n + 1) : -1;
    cgi_util_zero_free(block, length);
    EXPECT_TRUE(wipe_watch_freed(wiped));
    EXPECT_TRUE(wipe_watch_was_zero(wiped));
    if (next >= 0) {
      EXPECT_FALSE(wipe_watch_was_zero(next)) << "wrote past the length";
    }
  }
  wipe_reset();
}

// cgi_util_zero_free_str() wipes the bytes before the terminator and no
// further.
TEST(IntakeWipe, ZeroFreeStrWipesTheString) {
  REQUIRE_SHIM();
  wipe_reset();
  for (const char *text : {"", "k", "a secret value"}) {
    SCOPED_TRACE(text);
    constexpr size_t kSize = 16;
    auto *block = static_cast<gchar *>(g_malloc(kSize));
    memset(block, 'x', kSize);
    memcpy(block, text, strlen(text) + 1);
    const size_t k = strlen(text);
    const int wiped = wipe_watch(block, k + 1);
    const int next = wipe_watch(block, k + 2);
    cgi_util_zero_free_str(block);
    EXPECT_TRUE(wipe_watch_freed(wiped));
    EXPECT_TRUE(wipe_watch_was_zero(wiped));
    EXPECT_FALSE(wipe_watch_was_zero(next)) << "wrote past the terminator";
  }
  wipe_reset();
}

}  // namespace
