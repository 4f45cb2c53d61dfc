// Every kind of memory that holds request data or transformed text must be
// wiped before it is released.  Each row plants a marker where one kind of
// block will hold it, runs the code that releases that block, and asks the
// interposed free() how many released blocks still held the marker.  The
// content type and query string copies are released plainly by design;
// their rows show that the marker survives there (which also proves that
// the shim sees the library's releases at all).  A last test runs a whole
// request and then scans all of the process's writable memory for its marker.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "fcgi_client.h"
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

// A read, then `parse` (cgi_request_parse, cgi_request_parse_utf8 or
// cgi_request_parse_multipart) when the read succeeded.
template <CgiRequestResult (*parse)(CgiRequest *)>
std::string ReadParseAndFree() {
  CgiRequest *request = nullptr;
  const int read = cgi_request_read(&request);
  const int parsed = read == 0 ? parse(request) : -1;
  cgi_request_free(request);
  return Code(read) + Code(parsed);
}

// The query's own pairs, of a POST whose body is parsed too.
std::string ReadParseQueryAndFree() {
  CgiRequest *request = nullptr;
  const int read = cgi_request_read(&request);
  const int query = read == 0 ? cgi_request_parse_query(request) : -1;
  const int utf8 = read == 0 ? cgi_request_parse_query_utf8(request) : -1;
  const int parse = read == 0 ? cgi_request_parse(request) : -1;
  cgi_request_free(request);
  return Code(read) + Code(query) + Code(utf8) + Code(parse);
}

// A POST read to the end of its input under a maximum of 300 KiB.
std::string ReadToEndAndFree() {
  static const CgiRequestRestrict kAtMost300KiB = {CGI_REQUEST_METHOD_ANY,
                                                   300 * 1024};
  CgiRequest *request = nullptr;
  int read = cgi_request_read_headers(&request);
  if (read == 0) read = cgi_request_read_body_to_end(&request, &kAtMost300KiB);
  cgi_request_free(request);
  return Code(read);
}

// A multipart body whose field names, filename, content type and text
// value all hold the marker; the second filename holds it only once
// decoded.
const std::string kMultipart =
    std::string("--b\r\nContent-Disposition: form-data; name=\"") + kMarker +
    "\"\r\n\r\n" + kMarker + "\r\n--b\r\nContent-Disposition: form-data; " +
    "name=\"" + kMarker + "\"; filename=\"" + kMarker +
    "\"\r\nContent-Type: x/" + kMarker +
    "\r\n\r\nd\r\n--b\r\nContent-Disposition: form-data; name=f; "
    "filename*=UTF-8''" ESCAPED_MARKER "\r\n\r\n\r\n--b--\r\n";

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
  const std::string past_zero = "k=%00" ESCAPED_MARKER "&";
  std::string large;
  for (int i = 0; i < 300000; ++i) large += "k=v&";
  large += "k=" ESCAPED_MARKER;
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
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"decoded key of a body pair",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "15"}},
           ESCAPED_MARKER "=1"),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"decoded value of a body pair",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "15"}},
           "k=" ESCAPED_MARKER),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"decoded key and value of a query string pair",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", ESCAPED_MARKER "=" ESCAPED_MARKER}}),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"decoded key and value of the query's own pairs, beside a body",
       Env({{"REQUEST_METHOD", "POST"},
            {"QUERY_STRING", ESCAPED_MARKER "=" ESCAPED_MARKER},
            {"CONTENT_LENGTH", "3"}},
           "a=1"),
       ReadParseQueryAndFree, "0060", false},
      {"UTF-8 key and value of the query's own pairs",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", ESCAPED_MARKER "%C3%A9=" ESCAPED_MARKER
                                            "&k=" ESCAPED_MARKER "%C3"}}),
       ReadParseAndFree<cgi_request_parse_query_utf8>, "00", false},
      // The content type holds the marker only once its quoted string is
      // unescaped.
      {"media type parameters, unquoted",
       Env({{"REQUEST_METHOD", "GET"},
            {"CONTENT_TYPE", "text/plain; charset=\"W\\q7xZsecret\""}}),
       ReadAndFree, "0", false},
      {"key/value block past a decoded %00 (still in the block, in no "
       "string)",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_LENGTH", std::to_string(past_zero.size())}},
           past_zero),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"key/value block of a large parse (fresh from the kernel)",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_LENGTH", std::to_string(large.size())}},
           large),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"UTF-8 key and value of a body pair, and one refused after the marker",
       Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "52"}},
           ESCAPED_MARKER "%C3%A9=" ESCAPED_MARKER "&k=" ESCAPED_MARKER "%C3"),
       ReadParseAndFree<cgi_request_parse_utf8>, "00", false},
      {"decoding scratch of a value that fails to decode",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", "k=" ESCAPED_MARKER "%zz"}}),
       ReadParseAndFree<cgi_request_parse>, "00", false},
      {"names, filenames, content types and values of a multipart body",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
            {"CONTENT_LENGTH", std::to_string(kMultipart.size())}},
           kMultipart),
       ReadParseAndFree<cgi_request_parse_multipart>, "00", false},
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
      {"JSON escape result",
       {},
       [] { return Transform(cgi_util_str_json_escape, "<Wq7xZsecret>"); },
       "text",
       false},
      {"value escape result",
       {},
       [] {
         return Transform(cgi_util_str_html_escape_value, "<Wq7xZsecret>");
       },
       "text",
       false},
      {"escaped copy that cgi_response_print_json_escaped prints",
       {},
       [] { return Code(cgi_response_print_json_escaped("<Wq7xZsecret>")); },
       Code(23),
       false},
      {"escaped copy that cgi_response_print_html_escaped_value prints",
       {},
       [] {
         return Code(cgi_response_print_html_escaped_value("<Wq7xZsecret>\n"));
       },
       Code(20),
       false},
      {"the body that cgi_response_print_refusal drops",
       Env({{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "11"}}, kMarker),
       [] { return Code(cgi_response_print_refusal(3, 0) > 0); }, "1", false},
      {"cookie and field that cgi_request_check_token compares",
       Env({{"REQUEST_METHOD", "POST"},
            {"CONTENT_LENGTH", "13"},
            {"HTTP_COOKIE", std::string("t=") + kMarker}},
           std::string("t=") + kMarker),
       [] {
         CgiRequest *request = nullptr;
         cgi_request_read(&request);
         cgi_request_parse(request);
         const gboolean ok = cgi_request_check_token(request, "t", "t");
         cgi_request_free(request);
         return Code(ok);
       },
       "1", false},
      {"cookie names and values, released by cgi_request_free",
       Env({{"REQUEST_METHOD", "GET"},
            {"HTTP_COOKIE", std::string("a=1; ") + kMarker + "=" + kMarker}}),
       ReadAndFree, "0", false},
      {"the line cgi_response_print_set_cookie builds",
       {},
       [] {
         return Code(cgi_response_print_set_cookie("sid", kMarker, nullptr));
       },
       Code(69),
       false},
      {"body read to the end, and the blocks it outgrew",
       Env({{"REQUEST_METHOD", "POST"}},
           std::string(200 * 1024, 'x') + kMarker + std::string(100, 'x')),
       ReadToEndAndFree, "0", false},
      {"body read to the end that was too long",
       Env({{"REQUEST_METHOD", "POST"}},
           kMarker + std::string(300 * 1024, 'x')),
       ReadToEndAndFree, "4", false},
      {"content type: released plainly",
       Env({{"REQUEST_METHOD", "GET"}, {"CONTENT_TYPE", kMarker}}), ReadAndFree,
       "0", true},
      {"query string and its working copy: released plainly",
       Env({{"REQUEST_METHOD", "GET"},
            {"QUERY_STRING", std::string(kMarker) + "&k"}}),
       ReadParseAndFree<cgi_request_parse>, "00", true},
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

// The marker of the whole-process scan below never appears as it is in
// the test program: it is kept with every byte XOR kMask, and spelled out
// only by a helper process that feeds it to the child's standard input.
// So any copy a scan of the child finds comes from the library's work.
constexpr unsigned char kMask = 0x5a;
constexpr unsigned char kMaskedMarker[] = {
    'P' ^ kMask, 'r' ^ kMask, '4' ^ kMask, 'v' ^ kMask, 'N' ^ kMask,
    'j' ^ kMask, '8' ^ kMask, 'q' ^ kMask, 'T' ^ kMask, 'e' ^ kMask,
    'x' ^ kMask, '2' ^ kMask, 'W' ^ kMask, 'c' ^ kMask, 'L' ^ kMask};
constexpr size_t kMarkerSize = sizeof kMaskedMarker;

// A second marker of the same length, for the persistent mode's row: the
// rows before it leave the first one in this process's memory (the
// expected output they compare), which a forked child inherits.
constexpr unsigned char kMaskedMarker2[] = {
    'Q' ^ kMask, 'z' ^ kMask, '9' ^ kMask, 'f' ^ kMask, 'K' ^ kMask,
    'd' ^ kMask, '3' ^ kMask, 'm' ^ kMask, 'R' ^ kMask, 'u' ^ kMask,
    'y' ^ kMask, '7' ^ kMask, 'H' ^ kMask, 'b' ^ kMask, 'V' ^ kMask};
static_assert(sizeof kMaskedMarker2 == kMarkerSize);

bool MarkerAt(const unsigned char *p, const unsigned char *masked) {
  for (size_t i = 0; i < kMarkerSize; ++i) {
    if ((p[i] ^ kMask) != masked[i]) return false;
  }
  return true;
}

// Every readable and writable mapping of this process, searched for the
// marker: "name+offset" of each copy, the stack's as an offset below or
// above the caller's frame.
std::string ScanWritableMemory(const unsigned char *masked = kMaskedMarker) {
  const char frame = 0;
  FILE *f = fopen("/proc/self/maps", "r");
  if (f == nullptr) return "no maps";
  std::string found;
  const auto here = reinterpret_cast<uintptr_t>(&frame);
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int name_at = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms,
               &name_at) < 3) {
      continue;
    }
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    std::string name = line + name_at;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const auto *p = reinterpret_cast<const unsigned char *>(start);
    const size_t size = end - start;
    for (size_t i = 0; i + kMarkerSize <= size; ++i) {
      if (p[i] == (masked[0] ^ kMask) && MarkerAt(p + i, masked)) {
        const uintptr_t at = start + i;
        found += " " + (name.empty() ? std::string("anonymous") : name);
        if (name == "[stack]") {
          found += at < here ? "-" + std::to_string(here - at)
                             : "+" + std::to_string(at - here);
        } else {
          found += "+" + std::to_string(i);
        }
      }
    }
  }
  fclose(f);
  return found;
}

// A whole request with the marker in its body, read, parsed, printed
// HTML-escaped and as formatted text, and released.  Afterwards no
// writable memory of the process may hold the marker: not the heap, not
// stdio's buffers, not the stack.
TEST(WipeAudit, NoCopyOfTheBodyRemainsInTheProcess) {
  if (!wipe_shim_available()) GTEST_SKIP() << "not under memory checkers";
  // Long enough that the formatted copy is made on the heap.
  constexpr size_t kPadding = 700;
  const std::string body_size = std::to_string(2 + kMarkerSize + kPadding);
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", body_size}}), [] {
        int fds[2];
        if (pipe(fds) != 0) return std::string("no pipe");
        const pid_t feeder = fork();
        if (feeder == 0) {
          unsigned char body[2 + kMarkerSize + kPadding] = {'v', '='};
          for (size_t i = 0; i < kMarkerSize; ++i) {
            body[2 + i] = kMaskedMarker[i] ^ kMask;
          }
          memset(body + 2 + kMarkerSize, 'x', kPadding);
          const bool sent = write(fds[1], body, sizeof body) ==
                            static_cast<ssize_t>(sizeof body);
          _exit(sent ? 0 : 1);
        }
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        waitpid(feeder, nullptr, 0);

        CgiRequest *request = nullptr;
        std::string codes = Code(cgi_request_read(&request));
        codes += Code(cgi_request_parse(request));
        const gchar *value = cgi_request_get_value(request, "v");
        codes += " " + Code(cgi_response_print_html_escaped(value));
        codes += " " + Code(cgi_response_print("<%s>", value));
        // The scan does find the request's own copies while it lives.
        const bool seen = !ScanWritableMemory().empty();
        cgi_request_free(request);
        return codes + (seen ? " seen" : " unseen") +
               " found:" + ScanWritableMemory();
      });
  EXPECT_TRUE(r.exited_cleanly);
  const size_t size = kMarkerSize + kPadding;
  EXPECT_EQ(r.report, "00 " + std::to_string(size) + " " +
                          std::to_string(size + 2) + " seen found:");
  std::string value;
  for (const unsigned char b : kMaskedMarker) {
    value += static_cast<char>(b ^ kMask);
  }
  value += std::string(kPadding, 'x');
  EXPECT_EQ(r.out, value + "<" + value + ">");
}

// The persistent mode: request 1 carries the marker in its params (a
// cookie, a header, credentials), its body, the decoded form value and
// the output; during request 2, on the same connection of the same
// process, no writable memory may hold it.  The web server is a helper
// process, the only one that spells the marker out.
TEST(WipeAudit, NoCopyOfRequestOneRemainsDuringRequestTwo) {
  if (!wipe_shim_available()) GTEST_SKIP() << "not under memory checkers";
  namespace fc = plaincgi_test::fcgi;
  gchar *dir = g_dir_make_tmp("plaincgi-wipe-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/s";
  auto r = RunChild(Env({}), [&] {
    CgiServer *server = cgi_server_open(("unix:" + path).c_str());
    if (server == nullptr) return std::string("no server");
    const pid_t web = fork();
    if (web == 0) {
      std::string marker;
      for (const unsigned char b : kMaskedMarker2) {
        marker += static_cast<char>(b ^ kMask);
      }
      const std::string body = "k=" + marker + std::string(700, 'x');
      const int fd = fc::ConnectUnix(path);
      const bool one =
          fc::WriteAll(
              fd, fc::Request(1,
                              {{"REQUEST_METHOD", "POST"},
                               {"CONTENT_LENGTH", std::to_string(body.size())},
                               {"HTTP_COOKIE", "c=" + marker},
                               {"HTTP_X_SECRET", marker},
                               {"HTTP_AUTHORIZATION", "Basic " + marker}},
                              body, fc::kKeepConn)) &&
          fc::EndStatus(fc::ReadUntilEnd(fd)) == 0;
      const bool two =
          fc::WriteAll(fd, fc::Request(1, {{"REQUEST_METHOD", "GET"}})) &&
          fc::EndStatus(fc::ReadUntilEnd(fd)) == 0;
      _exit(one && two ? 0 : 1);
    }
    std::string report;
    if (cgi_server_accept(server) == CGI_REQUEST_OK) {
      CgiRequest *request = nullptr;
      report += Code(cgi_request_read(&request));
      report += Code(cgi_request_parse(request));
      const gchar *value = cgi_request_get_value(request, "k");
      const gchar *cookie = cgi_request_get_cookie(request, "c");
      const gchar *header = cgi_request_get_header(request, "X-Secret");
      report += cookie != nullptr && header != nullptr ? " params" : " none";
      report += " " + Code(cgi_response_print_html_escaped(value) > 0);
      report +=
          Code(cgi_response_print("<%s|%s|%s>", value, cookie, header) > 0);
      report +=
          ScanWritableMemory(kMaskedMarker2).empty() ? " unseen" : " seen";
      cgi_request_free(request);
    }
    if (cgi_server_accept(server) == CGI_REQUEST_OK) {
      report += " found:" + ScanWritableMemory(kMaskedMarker2);
      cgi_response_print("two");
    }
    cgi_server_close(server);
    int status = 0;
    waitpid(web, &status, 0);
    return report + (WIFEXITED(status) && WEXITSTATUS(status) == 0
                         ? " answered"
                         : " unanswered");
  });
  rmdir(dir);
  g_free(dir);
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "00 params 11 seen found: answered");
}

}  // namespace
