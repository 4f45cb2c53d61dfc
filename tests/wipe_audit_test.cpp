// Every kind of memory that holds request data or transformed text must be
// wiped before it is released.  Each row plants a marker where one kind of
// block will hold it, runs the code that releases that block, and asks the
// interposed free() how many released blocks still held the marker.  The
// content type and query string copies are released plainly by design;
// their rows show that the marker survives there (which also proves that
// the shim sees the library's releases at all).
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "wipe_shim.h"

using plaincgi_test::ChildSpec;
using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

// Letters and digits only, so that encoding and escaping copy it as it is.
constexpr char kMarker[] = "Wq7xZsecret";
// The same text with its first byte escaped: the input holds no copy of
// the marker, only what decoding makes of it does.
#define ESCAPED_MARKER "%57q7xZsecret"

std::string Code(int code) { return std::to_string(code); }

// The steps of a CGI program, each reporting its result code.
std::string ReadAndFree() {
  CgiRequest *request = nullptr;
  const int read = cgi_request_read(&request);
  cgi_request_free(request);
  return Code(read);
}

std::string ReadParseAndFree() {
  CgiRequest *request = nullptr;
  const int read = cgi_request_read(&request);
  const int parse = read == 0 ? cgi_request_parse(request) : -1;
  cgi_request_free(request);
  return Code(read) + Code(parse);
}

// A transform's result, released as its caller must.  The inputs are
// string literals, which are never freed while the marker is watched.
std::string Transform(gchar *(*transform)(const gchar *), const char *input) {
  gchar *result = transform(input);
  const std::string found = result == nullptr ? "null" : "text";
  cgi_util_zero_free_str(result);
  return found;
}

struct WipeCase {
  const char *memory;
  ChildSpec spec;
  std::string (*run)();
  std::string result;  // what `run` reports
  bool survives;       // released plainly, by design
};

TEST(WipeAudit, NoReleasedBlockHoldsRequestData) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string body = std::string("a=1&") + kMarker;  // no "=": ignored
  const std::vector<WipeCase> cases = {
      {"body, released by cgi_request_free",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_LENGTH", std::to_string(body.size())}},
           body),
       ReadAndFree, "0", false},
      {"partial body, released by a failed read",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "100"}}, body),
       ReadAndFree, "5", false},
      {"body and the working copy that parsing splits",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_LENGTH", std::to_string(body.size())}},
           body),
       ReadParseAndFree, "00", false},
      {"decoded key of a body pair",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "15"}},
           ESCAPED_MARKER "=1"),
       ReadParseAndFree, "00", false},
      {"decoded value of a body pair",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "15"}},
           "k=" ESCAPED_MARKER),
       ReadParseAndFree, "00", false},
      {"decoded key and value of a query string pair",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", ESCAPED_MARKER "=" ESCAPED_MARKER}}),
       ReadParseAndFree, "00", false},
      {"decoding scratch of a value that fails to decode",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", "k=" ESCAPED_MARKER "%zz"}}),
       ReadParseAndFree, "00", false},
      {"decoding scratch and result",
       {},
       [] { return Transform(cgi_util_str_urldecode, ESCAPED_MARKER "+x"); },
       "text",
       false},
      {"decoding scratch of a failed decode",
       {},
       [] { return Transform(cgi_util_str_urldecode, "Wq7xZsecret%"); },
       "null",
       false},
      {"encoding scratch and result",
       {},
       [] { return Transform(cgi_util_str_urlencode, "<Wq7xZsecret>"); },
       "text",
       false},
      {"escaping scratch and result",
       {},
       [] { return Transform(cgi_util_str_htmlescape, "<Wq7xZsecret>"); },
       "text",
       false},
      {"escaped copy that cgi_response_print_html_escaped prints",
       {},
       [] { return Code(cgi_response_print_html_escaped("<Wq7xZsecret>\n")); },
       Code(25),
       false},
      {"content type: released plainly",
       Env({{"REQUEST_METHOD", "GET"}, {"CONTENT_TYPE", kMarker}}), ReadAndFree,
       "0", true},
      {"query string and its working copy: released plainly",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", std::string(kMarker) + "&k"}}),
       ReadParseAndFree, "00", true},
  };
  for (const WipeCase &c : cases) {
    SCOPED_TRACE(c.memory);
    auto r = RunChild(c.spec, [&c] {
      wipe_reset();
      std::string result;
      // Counted before `result` or anything else of ours is released.
      const auto scan =
          plaincgi_test::ScanFrees(kMarker, [&] { result = c.run(); });
      return result + " " + std::to_string(scan.hits);
    });
    EXPECT_TRUE(r.exited_cleanly);
    const size_t space = r.report.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(r.report.substr(0, space), c.result);
    const size_t hits = std::stoul(r.report.substr(space + 1));
    if (c.survives) {
      EXPECT_GT(hits, 0u);
    } else {
      EXPECT_EQ(hits, 0u);
    }
  }
}

}  // namespace
