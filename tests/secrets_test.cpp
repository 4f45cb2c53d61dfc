// Random tokens, the constant-time comparison, the forged-post check and
// HTTP dates.  The kernel's random source is interposed here (getrandom()
// defined in this program, which the library's call resolves to) to show
// that interrupted and short calls are resumed and that a failing source
// gives NULL, never a weaker token.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "asan.h"
#include "child.h"
#include "fail_alloc.h"
#include "plaincgi.h"
#include "plaincgi.hpp"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

#ifndef PLAINCGI_TEST_ASAN
#define PLAINCGI_TEST_FAKE_RANDOM 1

namespace {
// How the next getrandom() calls behave.
enum class Source { kReal, kInterruptTwice, kShort, kFail, kNotThere };
// Changed only inside forked children, so the test process itself keeps drawing from the kernel.
Source g_source = Source::kReal;
int g_calls = 0;
}  // namespace

// Simulated failures follow the system call's convention, -1 with the cause in errno. The other
// paths go to the kernel through syscall(), because calling getrandom() by name here would
// recurse.
extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned flags) {
  ++g_calls;
  switch (g_source) {
    case Source::kReal:
      break;
    case Source::kInterruptTwice:
      // The counter has already been raised for this call, so calls 1 and 2 fail and call 3 is the
      // first to deliver bytes.
      if (g_calls <= 2) {
        errno = EINTR;
        return -1;
      }
      break;
    case Source::kShort:
      length = length < 5 ? length : 5;  // five bytes a call
      if (flags & GRND_NONBLOCK) return -1;
      break;
    case Source::kFail:
      errno = EIO;
      return -1;
    case Source::kNotThere:
      errno = ENOSYS;
      return -1;
  }
  return syscall(SYS_getrandom, buffer, length, flags);
}
#endif

namespace {

// An empty string passes, so callers check the length as well. The '=' of padded base64 is
// refused.
bool IsBase64Url(const std::string &s) {
  for (char c : s) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// 10,000 tokens: each 43 base64url characters, all distinct, and every
// character of the alphabet used in each of the 42 leading positions
// (the last one carries 4 bits: 16 characters).
TEST(Secrets, TokensAreDistinctBase64Url) {
  // Sets drop duplicates: a single repeated token would leave 9,999 entries and fail the size
  // check after the loop.
  std::set<std::string> tokens;
  std::set<char> first_chars;
  std::set<char> last_chars;
  for (int i = 0; i < 10000; ++i) {
    gchar *token = cgi_util_random_token();
    ASSERT_NE(token, nullptr);
    const std::string t(token);
    // The token is copied into t first, because it may not be used after this call.
    cgi_util_zero_free_str(token);
    ASSERT_EQ(t.size(), 43u) << t;
    ASSERT_TRUE(IsBase64Url(t)) << t;
    tokens.insert(t);
    first_chars.insert(t[0]);
    last_chars.insert(t[42]);
  }
  EXPECT_EQ(tokens.size(), 10000u);
  // With 10,000 tokens each of the 64 characters is expected about 156 times in first place, so a
  // missing one points to a biased encoding rather than to bad luck. Each of the 16 possible last
  // characters is expected 625 times.
  EXPECT_EQ(first_chars.size(), 64u);
  EXPECT_EQ(last_chars.size(), 16u);
  EXPECT_EQ(plaincgi::random_token().view().size(), 43u);
}

// The random source interposed: signals and short reads are resumed,
// a failing or missing source gives NULL.
TEST(Secrets, TokenFromAFailingSource) {
#ifndef PLAINCGI_TEST_FAKE_RANDOM
  GTEST_SKIP() << "getrandom() cannot be interposed under AddressSanitizer";
#else
  const struct {
    const char *name;
    Source source;
    const char *want;  // "token" or "null"
  } cases[] = {
      {"interrupted twice", Source::kInterruptTwice, "token"},
      {"five bytes a call", Source::kShort, "token"},
      {"EIO", Source::kFail, "null"},
      {"ENOSYS", Source::kNotThere, "null"},
  };
  for (const auto &c : cases) {
    // Each case gets its own child, so the switched source and the counter never leak into another
    // case or into the test process.
    auto r = RunChild({}, [&c] {
      g_source = c.source;
      g_calls = 0;
      gchar *token = cgi_util_random_token();
      // The kernel source is put back before the report is built, so that only the token call sees
      // the simulated one.
      g_source = Source::kReal;
      std::string report = token == nullptr ? "null" : "token";
      if (token != nullptr && (strlen(token) != 43 || !IsBase64Url(token))) {
        report += " malformed";
      }
      // Reached with NULL in the EIO and ENOSYS cases too; a crash on it would show in
      // exited_cleanly.
      cgi_util_zero_free_str(token);
      return report + " " + std::to_string(g_calls);
    });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    // The call count shows how the result came about. Two interruptions and one success make 3. A
    // token is 32 bytes (42 characters of 6 bits and one of 4 make 256 bits), so at five bytes a
    // call six calls give 30 and a seventh gives the last 2. A hard error must end the attempt
    // after 1 call, without a retry.
    const std::string calls = c.source == Source::kInterruptTwice ? "3"
                              : c.source == Source::kShort        ? "7"
                                                                  : "1";
    EXPECT_EQ(r.report, std::string(c.want) + " " + calls) << c.name;
  }
#endif
}

TEST(Secrets, TokenWithoutMemoryIsNull) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  auto r = RunChild({}, [] {
    // Failure is switched on just around the token call and off again before the report string is
    // made, so the child can still send its answer.
    fail_alloc_from(0);
    gchar *token = cgi_util_random_token();
    fail_alloc_from(-1);
    const std::string report = token == nullptr ? "null" : "token";
    cgi_util_zero_free_str(token);
    return report;
  });
  EXPECT_EQ(r.report, "null");
}

TEST(Secrets, EqualSecret) {
  // The pairs differ in the first byte, in the last byte or in length, on either side. "\xff\x80"
  // and "\x7f\x80" differ only in the top bit, which a comparison limited to 7 bits would miss.
  // NULL equals nothing, not even another NULL.
  const struct {
    const char *a;
    const char *b;
    gboolean equal;
  } cases[] = {
      {"", "", TRUE},
      {"abc", "abc", TRUE},
      {"abc", "abd", FALSE},
      {"abc", "xbc", FALSE},
      {"abc", "ab", FALSE},
      {"ab", "abc", FALSE},
      {"", "a", FALSE},
      {"\xff\x80", "\xff\x80", TRUE},
      {"\xff\x80", "\x7f\x80", FALSE},
      {nullptr, "a", FALSE},
      {"a", nullptr, FALSE},
      {nullptr, nullptr, FALSE},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cgi_util_str_equal_secret(c.a, c.b), c.equal)
        << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL");
    EXPECT_EQ(plaincgi::equal_secret(c.a, c.b), c.equal != FALSE);
  }
  // Long strings that differ in one byte anywhere.
  const std::string base(1000, 't');
  // Steps of 37 test 28 positions, from 0 to 999 (27 * 37), so both the first and the last byte
  // are among them.
  for (size_t at = 0; at < base.size(); at += 37) {
    std::string other = base;
    other[at] = 'u';
    EXPECT_FALSE(cgi_util_str_equal_secret(base.c_str(), other.c_str()));
  }
}

// The forged-post check on a real request: the cookie from HTTP_COOKIE,
// the field from the parsed form (query or body).
TEST(Secrets, CheckTokenOnEveryCase) {
  // Equality alone is not enough: "empty cookie" has an empty value on both sides and must still
  // be refused, or a client without a token would pass.
  const struct {
    const char *name;
    const char *cookie;  // HTTP_COOKIE, NULL: absent
    const char *body;    // the POST body
    bool parse;
    bool want;
  } cases[] = {
      {"equal", "token=abc123; other=x", "t=abc123&text=hi", true, true},
      {"different", "token=abc123", "t=abc124", true, false},
      {"prefix", "token=abc123", "t=abc12", true, false},
      {"no cookie header", nullptr, "t=abc123", true, false},
      {"no such cookie", "other=abc123", "t=abc123", true, false},
      {"no field", "token=abc123", "text=abc123", true, false},
      {"empty cookie", "token=", "t=", true, false},
      {"empty field", "token=abc123", "t=", true, false},
      {"field not decodable", "token=abc123", "t=abc%zz", true, false},
      {"not parsed", "token=abc123", "t=abc123", false, false},
      {"URL-coded field", "token=a-b_c", "t=a%2Db_c", true, true},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"REQUEST_METHOD", "POST"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
        {"CONTENT_LENGTH", std::to_string(strlen(c.body))}};
    if (c.cookie != nullptr) env.emplace_back("HTTP_COOKIE", c.cookie);
    auto r = RunChild(Env(env, c.body), [&c] {
      CgiRequest *request = nullptr;
      // "read" matches neither expected report, so a request that could not be read fails the case
      // instead of passing for a refused token.
      if (cgi_request_read(&request) != CGI_REQUEST_OK)
        return std::string("read");
      if (c.parse) cgi_request_parse(request);
      // The report has five digits: the C check, the same check with a NULL cookie name, field
      // name and request in turn, and the C++ wrapper. The NULL calls must give 0 even when the
      // tokens match, hence "10001" for a match and "00000" otherwise.
      std::string report =
          cgi_request_check_token(request, "token", "t") ? "1" : "0";
      report += cgi_request_check_token(request, nullptr, "t") ? "1" : "0";
      report += cgi_request_check_token(request, "token", nullptr) ? "1" : "0";
      report += cgi_request_check_token(nullptr, "token", "t") ? "1" : "0";
      plaincgi::Request owner(request);
      report += owner.check_token("token", "t") ? "1" : "0";
      return report;
    });
    EXPECT_EQ(r.report, c.want ? "10001" : "00000") << c.name;
  }
}

// The reference: gmtime_r() and English names of our own.
std::string RefDate(gint64 t) {
  // Fixed tables replace strftime(), whose %a and %b follow the locale that the random test sets.
  // The order matches struct tm, where tm_wday 0 is Sunday and tm_mon 0 is January.
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  const time_t when = static_cast<time_t>(t);
  struct tm tm;
  if (gmtime_r(&when, &tm) == nullptr) return "";
  char out[64];
  // tm_year counts from 1900, so year 1 is stored as -1899, and %04d prints it as 0001.
  snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

// These bounds enclose the years that fit in four digits. One second after kLast begins the year
// 10000, and one second before kFirst lies before year 1; both must be refused.
constexpr gint64 kFirst = G_GINT64_CONSTANT(-62135596800);  // 0001-01-01
constexpr gint64 kLast = G_GINT64_CONSTANT(253402300799);   // 9999-12-31

TEST(Dates, EdgesAndExamples) {
  const struct {
    gint64 t;
    const char *want;  // "": FALSE
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {kLast, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {kLast + 1, ""},
      {kFirst, "Mon, 01 Jan 0001 00:00:00 GMT"},
      {kFirst - 1, ""},
      {G_MININT64, ""},
      {G_MAXINT64, ""},
  };
  for (const auto &c : cases) {
    gchar out[CGI_UTIL_HTTP_DATE_SIZE];
    // The buffer is filled with junk so that the "" expected after a refusal can only come from
    // the function ending the string itself.
    memset(out, 'x', sizeof out);
    const gboolean ok = cgi_util_http_date(c.t, out);
    EXPECT_EQ(ok, c.want[0] != '\0') << c.t;
    EXPECT_STREQ(out, c.want) << c.t;
    const auto date = plaincgi::http_date(c.t);
    EXPECT_EQ(date ? std::string(date->view()) : "", c.want);
  }
  gchar out[CGI_UTIL_HTTP_DATE_SIZE];
  // 2100 is no leap year.
  EXPECT_TRUE(cgi_util_http_date(4107456000, out));
  EXPECT_STREQ(out, "Sun, 28 Feb 2100 00:00:00 GMT");
  // One day after 28 February must be 1 March here, as 2100 is divisible by 100 but not by 400;
  // the table's 29 February 2000 covers the opposite rule.
  EXPECT_TRUE(cgi_util_http_date(4107456000 + 86400, out));
  EXPECT_STREQ(out, "Mon, 01 Mar 2100 00:00:00 GMT");
  EXPECT_FALSE(cgi_util_http_date(0, nullptr));
}

// Random times over the whole range, under a time zone and a locale that
// would change a formatter that used them.
TEST(Dates, RandomTimesMatchTheReference) {
  // The time zone and locale are set in a child, so the other tests keep their own.
  auto r =
      RunChild(Env({{"TZ", "Asia/Kolkata"}, {"LC_ALL", "de_DE.UTF-8"}}), [] {
        // A program starts in the "C" locale whatever LC_ALL says; without this call the variable
        // would have no effect.
        setlocale(LC_ALL, "");
        // The fixed seed repeats the same times on each run, so a failure can be reproduced.
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<gint64> any(kFirst, kLast);
        std::string wrong;
        for (int i = 0; i < 100000; ++i) {
          const gint64 t = any(rng);
          gchar out[CGI_UTIL_HTTP_DATE_SIZE];
          if (!cgi_util_http_date(t, out) || RefDate(t) != out) {
            // Times that fail are collected, so the comparison with "" below prints the exact
            // inputs to look at.
            wrong += std::to_string(t) + " ";
          }
        }
        return wrong;
      });
  // Needed beside the report check: a child that crashed would also leave an empty report.
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "");
}

}  // namespace
