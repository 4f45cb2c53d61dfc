// The C++ layer: ownership, moves, optional values and iteration, on real
// requests read in a child process.
#include <sys/mman.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.hpp"
#include "wipe_shim.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

// The pairs work with the standard range algorithms too.
static_assert(std::forward_iterator<plaincgi::Params::iterator>);
// Checked at compile time: an iterator that lost a requirement, such as default construction,
// postfix increment or a repeatable walk, would stop the build here.
static_assert(std::forward_iterator<plaincgi::Files::iterator>);
static_assert(std::forward_iterator<plaincgi::Matches::iterator>);

// "'text'" for a value, "null" for nullopt: keeps the two apart in reports.
std::string Show(const std::optional<std::string_view> &v) {
  return v ? "'" + std::string(*v) + "'" : "null";
}

// CONTENT_LENGTH is counted from the body, so the two agree whatever a test passes in: "k=v" is
// announced as 3 bytes.
plaincgi_test::ChildSpec Post(std::string body) {
  return Env({{"REQUEST_METHOD", "POST"},
              {"CONTENT_LENGTH", std::to_string(body.size())}},
             body);
}

// The body mixes pairs that decode with pairs that do not. The plain parse gives a null value for
// %C3%A9 and a null key for %zz, keeps the empty value of b as an empty string, and drops skip
// because it has no "=".
TEST(CppLayer, PairsComeInOrderWithNullKeptApartFromEmpty) {
  auto r = RunChild(Post("a=%C3%A9&%zz=1&b=&t=x&t=y&skip&c=%3C"), [] {
    auto [result, request] = plaincgi::Request::read();
    // A view taken before parse() still sees the pairs stored by it.
    const plaincgi::Params params = request.params();
    std::string s = std::to_string(result) + " ";
    s += std::to_string(params.empty()) + " ";
    // Each call that changes the request has a statement of its own, because the operands of one
    // long + expression may be evaluated in an order other than the written one.
    s += std::to_string(request.parse()) + ":";
    for (auto [key, value] : params) {
      s += " " + Show(key) + "=" + Show(value);
    }
    // A lookup gives the first match, so t answers x and not y. A null key finds the pair whose
    // key could not be decoded, here '1'. A null answer for a (undecodable value) looks the same
    // as one for a missing key.
    s += " | " + Show(request.value("a")) + Show(request.value("b")) +
         Show(request.value(nullptr)) + Show(request.value("t")) +
         Show(request.value("missing")) + " " + std::to_string(params.empty());
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "0 1 0: 'a'=null null='1' 'b'='' 't'='x' 't'='y' 'c'='<'"
            " | null'''1''x'null 0");
}

TEST(CppLayer, AccessorsShowTheRequestAsRead) {
  // The body is built with an explicit length of 5, since a string made from the bare literal
  // would end at the zero byte and hold only "a".
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "POST"},
           {"CONTENT_LENGTH", "5"},
           {"CONTENT_TYPE", "text/plain"},
           {"QUERY_STRING", "q=%41"}},
          std::string("a\0b=c", 5)),
      [] {
        auto [result, request] = plaincgi::Request::read_headers();
        // Before the body step there is no body at all.
        std::string s = std::to_string(result) + Show(request.data()) + " ";
        s += std::to_string(request.read_body()) + " ";
        const auto data = request.data();
        // The query is returned as it came, q=%41 and not q=A. The 99 stands for a missing body,
        // which no real size here can be mistaken for, and the last comparison covers the bytes
        // after the zero.
        s += std::to_string(request.method()) +
             std::to_string(request.content_type()) + " " +
             std::string(request.content_type_str()) + " " +
             std::string(request.query_str()) + " " +
             std::to_string(request.data_length()) + " " +
             std::to_string(data ? data->size() : 99) + " " +
             std::to_string(*data == std::string_view("a\0b=c", 5));
        return s;
      });
  EXPECT_EQ(r.report, "0null 0 22 text/plain q=%41 5 5 1");
}

// Each row fails at a different point, and afterwards the owner must be empty in the same way. The
// POST announcing 9 bytes gets only the 3 of "abc", so its body step ends with 5.
TEST(CppLayer, FailedReadsLeaveAnEmptyRequest) {
  struct Case {
    const char *method;
    const char *content_length;
    int headers_result;  // of read_headers()
    int body_result;     // of read_body(&CGI_REQUEST_RESTRICT_POST)
  };
  const Case cases[] = {
      {"PUT", "0", 3, 2},   // no request: the body step has nothing to do
      {"GET", "0", 0, 3},   // wrong method for the restriction
      {"POST", "x", 0, 4},  // bad length
      {"POST", "9", 0, 5},  // body ends early
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.content_length);
    auto r = RunChild(
        Env({{"REQUEST_METHOD", c.method},
             {"CONTENT_LENGTH", c.content_length}},
            "abc"),
        [] {
          auto [result, request] = plaincgi::Request::read_headers();
          std::string s = std::to_string(result) + " ";
          // The failing body step releases the request, so the accessors below run on an empty
          // owner. After the refused PUT there was no request to begin with, and this call answers
          // 2.
          s += std::to_string(request.read_body(&CGI_REQUEST_RESTRICT_POST));
          // Everything answers as for a NULL request.
          s += " " + std::to_string(bool(request)) +
               std::to_string(request.method()) + Show(request.data()) + "[" +
               std::string(request.query_str()) + "]" +
               std::to_string(request.parse()) +
               std::to_string(request.params().empty());
          return s;
        });
    EXPECT_TRUE(r.exited_cleanly);
    // The fixed tail reads: no request (0), method 0, null data, an empty query string, parse()
    // answering 2, and params() empty (1).
    EXPECT_EQ(r.report, std::to_string(c.headers_result) + " " +
                            std::to_string(c.body_result) + " 00null[]21");
  }
}

TEST(CppLayer, MovesHandOverOwnershipExactlyOnce) {
  // A double release or a use after release ends the child (or is caught
  // by the sanitizers); a moved-from owner must be empty.
  auto r = RunChild(Post("k=v"), [] {
    auto [result, first] = plaincgi::Request::read();
    first.parse();
    plaincgi::Request second(std::move(first));
    std::string s = std::to_string(result) + std::to_string(bool(first)) +
                    std::to_string(bool(second)) + Show(second.value("k"));
    plaincgi::Request third;
    third = std::move(second);
    plaincgi::Request &same = third;
    // Source and target are one object here. An assignment that released its own request before
    // taking the other's would lose k, and the lookup below would answer null.
    third = std::move(same);  // a self-move keeps the request
    s += std::to_string(bool(second)) + Show(third.value("k"));

    plaincgi::ZeroString a = plaincgi::urlencode("a b&");
    plaincgi::ZeroString b(std::move(a));
    // The moved-from owner can be filled again. It gets a string of its own so that the next move
    // has something to release before it takes over the other one.
    a = plaincgi::htmlescape("<");
    a = std::move(b);  // releases "&lt;", takes "a+b%26"
    s += " " + std::to_string(bool(b)) + std::string(a.view());
    // After release() the owner is empty and will not free the string, so the test has to do it,
    // with the library's own wiping free.
    gchar *raw = a.release();
    s += std::to_string(bool(a)) + raw;
    cgi_util_zero_free_str(raw);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "001'v'0'v' 0a+b%260a+b%26");
}

// Memory cannot be inspected once it is freed, so the shim is told which bytes to watch and
// records, when their block is freed, whether they were zero. Without the shim nothing can be
// observed and the test is skipped.
TEST(CppLayer, OwnersWipeAndReleaseWhenTheyGo) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  auto r = RunChild(Post("secret=value"), [] {
    int body = -1, pair = -1, decoded = -1, replaced = -1;
    std::string s;
    {
      auto [result, request] = plaincgi::Request::read();
      request.parse();
      // The lengths are those of the texts: 12 for secret=value, 5 for value, 7 for hidden! after
      // decoding and 4 for next.
      body = wipe_watch(request.data()->data(), 12);
      pair = wipe_watch(request.value("secret")->data(), 5);
      plaincgi::ZeroString text = plaincgi::urldecode("hidden%21");
      decoded = wipe_watch(text.get(), 7);
      // Replacing the string must wipe and free the old one at once, not when the owner goes. The
      // check below, still inside the block, therefore expects decoded to be freed (1) and the
      // body to be alive (0).
      text.reset(cgi_util_str_urlencode("next"));
      replaced = wipe_watch(text.get(), 4);
      s += std::to_string(wipe_watch_freed(decoded)) +
           std::to_string(wipe_watch_freed(body)) + " ";
    }
    // The block has ended and both owners are gone, so each of the four slots must report freed
    // and zeroed: four times "11".
    for (int slot : {body, pair, decoded, replaced}) {
      s += std::to_string(wipe_watch_freed(slot)) +
           std::to_string(wipe_watch_was_zero(slot));
    }
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "10 11111111");
}

TEST(CppLayer, TransformsAnswerEmptyWhereTheCCallsAnswerNull) {
  EXPECT_FALSE(plaincgi::urldecode("%zz"));
  EXPECT_FALSE(plaincgi::urldecode("%C3%A9"));
  EXPECT_FALSE(plaincgi::htmlescape(nullptr));
  // view() answers an empty string for an empty owner, so it cannot tell a failed transform from
  // an empty result; the owner's bool value can.
  EXPECT_EQ(plaincgi::urldecode("%zz").view(), "");
  EXPECT_EQ(plaincgi::urldecode("a+b%21").view(), "a b!");
  // The line feed gets a <br/> in front of it and is itself kept.
  EXPECT_EQ(plaincgi::htmlescape("x<y\n").view(), "x&lt;y<br/>\n");
}

TEST(CppLayer, PrintWritesExactlyTheViewedBytes) {
  auto r = RunChild(Env({}), [] {
    const std::string_view text = "abcdef";
    // The view ends in the middle of a string: "bcd" is followed by "ef" and not by a zero byte. A
    // print that ignored the length would write bcdef.
    const gint n = plaincgi::print(text.substr(1, 3));
    plaincgi::print("");
    plaincgi::print_crlf();
    return std::to_string(n);
  });
  EXPECT_EQ(r.report, "3");
  EXPECT_EQ(r.out, "bcd\r\n");
}

// A view longer than a gint can count is refused whole, before a byte of
// it is read: the count could not be told.  The view lies over memory
// that may not be read at all (reserved, never accessible), so a call
// that looked at it would not return.
TEST(CppLayer, PrintRefusesViewsLongerThanAGintCounts) {
  auto r = RunChild(Env({}), [] {
    // This is 2147483649, two more than a gint holds. The loop tries it and 2147483648, the
    // shortest length that must be refused; turned into a gint, both would usually come out
    // negative.
    const size_t size = static_cast<size_t>(G_MAXINT) + 2;
    void *reserved = mmap(nullptr, size, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // The child can only report through its string, so it sends this text and the parent turns it
    // into a skip.
    if (reserved == MAP_FAILED) return std::string("no address space");
    const char *bytes = static_cast<const char *>(reserved);
    std::string s;
    for (const size_t length : {size, size - 1}) {
      s += std::to_string(plaincgi::print(std::string_view(bytes, length)) < 0);
    }
    munmap(reserved, size);
    // A later print must still work, and the output must be exactly "after", which shows that the
    // refused calls left nothing behind.
    s += " " + std::to_string(plaincgi::print("after"));
    return s;
  });
  if (r.report == "no address space") {
    GTEST_SKIP() << "no room for a view of 2 GiB (a 32-bit process)";
  }
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "11 5");
  EXPECT_EQ(r.out, "after");
}

// Files are views into the body, zero bytes included; text fields answer
// value() like urlencoded pairs.
TEST(CppLayer, MultipartFilesAndFields) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal, although the file part contains zero bytes. The file is
  // the 3 bytes zero, CR, zero; the CR LF after them belongs to the closing boundary, while the
  // lone CR is data.
  const std::string body =
      "--zz\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nhi\r\n"
      "--zz\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"a.bin\"\r\nContent-Type: x/y\r\n\r\n\0\r\0\r\n--zz--\r\n"s;
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "POST"},
           {"CONTENT_TYPE", "multipart/form-data; boundary=zz"},
           {"CONTENT_LENGTH", std::to_string(body.size())}},
          body),
      [] {
        auto [result, request] = plaincgi::Request::read();
        // Taken before the parse, this view is empty at first and later shows the files that
        // parse_multipart() stored.
        const plaincgi::Files files = request.files();
        std::string s = std::to_string(files.empty());
        s += std::to_string(request.parse_multipart()) + ":";
        for (const plaincgi::File &f : files) {
          const auto body_view = *request.data();
          s += " " + std::string(f.name) + "|" + std::string(f.filename) + "|" +
               std::string(f.content_type) + "|" +
               std::to_string(f.data.size()) +
               (f.data == "\0\r\0"s ? "ok" : "wrong") +
               (f.data.data() > body_view.data() ? " in body" : " copied");
        }
        // A part without a filename is a field, so t is found by value() and not by file(), and f
        // the other way round. Parsing an empty request answers 2.
        s += " " + Show(request.value("t")) +
             std::to_string(request.file("f").has_value()) +
             std::to_string(request.file("t").has_value()) +
             std::to_string(plaincgi::Request().parse_multipart());
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "10: f|a.bin|x/y|3ok in body 'hi'102");
}

}  // namespace

namespace {

TEST(CppLayer, HeadersCookiesAndRefusals) {
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "GET"},
           {"HTTP_USER_AGENT", "curl/7.88.1"},
           {"HTTP_COOKIE", "sid=\"abc\"; e=; sid=2"}}),
      [] {
        auto [result, request] = plaincgi::Request::read();
        std::string s = std::to_string(result);
        // Header names match in any case, so user-agent finds HTTP_USER_AGENT. A header that was
        // not sent and a name with a space in it both answer null.
        s += " " + Show(request.header("user-agent")) +
             Show(request.header("Referer")) + Show(request.header("a b"));
        // The lookup returns the first sid, without its quotes, while the loop below also shows
        // the second one. The cookie e is present but empty, which is kept apart from the absent
        // x.
        s += " " + Show(request.cookie("sid")) + Show(request.cookie("e")) +
             Show(request.cookie("x"));
        for (auto [name, value] : request.cookies()) {
          s += " " + Show(name) + "=" + Show(value);
        }
        s += " " + Show(plaincgi::refusal_status(CGI_REQUEST_OK)) +
             Show(plaincgi::refusal_status(CGI_REQUEST_ERROR_METHOD));
        const plaincgi::Request empty;
        s += " " + Show(empty.header("User-Agent")) +
             Show(empty.cookie("sid")) +
             std::to_string(empty.cookies().empty());
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "0 'curl/7.88.1'nullnull 'abc'''null 'sid'='abc' 'e'='' "
            "'sid'='2' null'405 Method Not Allowed' nullnull1");
}

TEST(CppLayer, HeaderLinesWriteWhatTheCCallsWrite) {
  auto r = RunChild({}, [] {
    // These options replace the defaults of the call without them. The -1 and the null pointer add
    // no attribute to the line, FALSE leaves out Secure, and TRUE keeps HttpOnly.
    const CgiResponseCookie session = {-1,       "/app", nullptr,
                                       "Strict", FALSE,  TRUE};
    std::string s;
    s += std::to_string(plaincgi::print_status("303 See Other")) + ",";
    s += std::to_string(plaincgi::print_header("Allow", "GET, POST")) + ",";
    s += std::to_string(plaincgi::print_location("/done")) + ",";
    // A target starting with two slashes would be taken by a browser as another host, so it is
    // refused: the result is -1 and no Location line appears in the output.
    s += std::to_string(plaincgi::print_location("//evil.example")) + ",";
    s += std::to_string(plaincgi::print_set_cookie("name", "Ann")) + ",";
    s += std::to_string(plaincgi::print_set_cookie("s", "1", &session));
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  // The counts include the CR LF. The status line, for example, is 8 bytes of "Status: ", 13 of
  // "303 See Other" and 2 for the line end, which makes 23.
  EXPECT_EQ(r.report, "23,18,17,-1,62,55");
  EXPECT_EQ(r.out,
            "Status: 303 See Other\r\nAllow: GET, POST\r\nLocation: /done\r\n"
            "Set-Cookie: name=Ann; Path=/; Secure; HttpOnly; SameSite=Lax\r\n"
            "Set-Cookie: s=1; Path=/app; HttpOnly; SameSite=Strict\r\n");
}

}  // namespace

namespace {

TEST(CppLayer, BodiesReadToTheEndAndDiscarded) {
  auto r = RunChild(Env({{"REQUEST_METHOD", "POST"}}, "a=1&b=2"), [] {
    auto [result, request] = plaincgi::Request::read_headers();
    std::string s = std::to_string(result);
    s += " " + std::to_string(request.read_body_to_end());
    request.parse();
    s += " " + Show(request.data()) + Show(request.value("b"));
    // The request already has its body, so a second body step answers 2.
    s += " " + std::to_string(request.read_body_to_end());
    return s;
  });
  EXPECT_EQ(r.report, "0 0 'a=1&b=2''2' 2");
  r = RunChild(Env({{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "3"}}, "x=1"),
               [] {
                 auto [result, request] = plaincgi::Request::read();
                 // The refused PUT leaves its body on the input. The first call drops its 3 bytes,
                 // below the limit of 10, and the second finds nothing more and returns 0.
                 const gint64 first = plaincgi::discard_body(10);
                 const gint64 again = plaincgi::discard_body(10);
                 return Show(plaincgi::refusal_status(result)) + " " +
                        std::to_string(first) + " " + std::to_string(again);
               });
  EXPECT_EQ(r.report, "'405 Method Not Allowed' 3 0");
}

// The methods, the query beside the body, repeated keys in each list, the
// media type and the meta-variables, as the C calls answer them.
TEST(CppLayer, MethodsQueryMediaTypeAndVariables) {
  // The JSON text contains "=" and "&" on purpose of the check: if it were split like a form,
  // params() would not be empty.
  const std::string body = R"({"a":"x=1&y"})";
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "PUT"},
           {"CONTENT_TYPE", "Application/JSON; Charset=\"utf-8\""},
           {"CONTENT_LENGTH", std::to_string(body.size())},
           {"QUERY_STRING", "tag=a&id=7&tag=b&%zz=1"},
           {"HTTP_COOKIE", "tag=c1; tag=c2"},
           {"PATH_INFO", "/42"},
           {"HTTPS", "on"}},
          body),
      [] {
        // Each method becomes a bit of its own, so a set of allowed methods is built by or-ing
        // them together.
        const guint put_delete = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PUT) |
                                 CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_DELETE);
        // The old read refuses a PUT; the one with a set takes it.
        auto refused = plaincgi::Request::read();
        // Neither the refused read nor a headers step takes any of the body, so the third read in
        // this child can still get all of it.
        auto headers = plaincgi::Request::read_headers_allowing(
            CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PUT));
        auto [result, request] = plaincgi::Request::read_allowing(put_delete);
        std::string s = std::to_string(refused.result) +
                        (refused.request ? " kept " : " ") +
                        std::to_string(headers.result) + " " +
                        std::to_string(result) + " " +
                        std::to_string(request.method());
        // Only the query is split: the JSON body stays whole.
        s += " " + std::to_string(request.parse_query());
        // The second split answers 6, and the list below still holds each pair once.
        s += std::to_string(request.parse_query_utf8());
        s += " params " +
             std::string(request.params().empty() ? "none" : "some");
        s += " query";
        for (auto [key, value] : request.query()) {
          s += " " + Show(key) + "=" + Show(value);
        }
        s += " tags";
        for (auto [key, value] : request.query().find_all("tag")) {
          s += " " + Show(value);
        }
        s += " undecoded";
        // A null key does not mean all keys: it selects the pairs whose key could not be decoded,
        // here only the one from %zz=1.
        for (auto [key, value] : request.query().find_all(nullptr)) {
          s += " " + Show(value);
        }
        s += " cookies";
        for (auto [key, value] : request.cookies().find_all("tag")) {
          s += " " + Show(value);
        }
        // This searches the pairs of the body, so the two tag entries of the query are not counted
        // and the distance is 0.
        s += " none " +
             std::to_string(std::distance(request.find_all("tag").begin(),
                                          request.find_all("tag").end()));
        s += " id " + Show(request.query_value("id"));
        // The media type comes back in lower case and without its parameters. A parameter is found
        // whatever the case of its name and loses its quotes, so Charset="utf-8" answers utf-8.
        s += " " + Show(request.media_type()) + " " +
             Show(request.content_type_param("charset")) + " " +
             Show(request.content_type_param("boundary"));
        s += " " + Show(request.variable("PATH_INFO")) + " " +
             Show(request.variable("SCRIPT_NAME"));
        s += request.is_https() ? " https" : " http";
        s += " " + std::string(request.data().value_or(""));
        // An empty request answers as the C calls answer NULL.
        const plaincgi::Request empty;
        s += " empty " + Show(empty.media_type()) +
             Show(empty.variable("PATH")) +
             std::string(empty.query().empty() ? " none" : " some") +
             (empty.is_https() ? " https" : " http");
        return s;
      });
  EXPECT_EQ(r.report,
            "3 0 0 4 06 params none query 'tag'='a' 'id'='7' 'tag'='b' "
            "null='1' tags 'a' 'b' undecoded '1' cookies 'c1' 'c2' none 0 "
            "id '7' 'application/json' 'utf-8' null '/42' null https "
            R"({"a":"x=1&y"})"
            " empty nullnull none http");
}

TEST(CppLayer, AllowLineWritesWhatTheCCallWrites) {
  auto r = RunChild({}, [] {
    // The line lists GET before OPTIONS although the set names them the other way round, because a
    // set of bits carries no order. The 21 bytes are 7 for "Allow: ", 12 for the names and 2 for
    // the line end.
    const gint n =
        plaincgi::print_allow(CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_OPTIONS) |
                              CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET));
    // A set holding just bit 9 is refused with a negative result, and the output stays at the one
    // line written before.
    const gint refused = plaincgi::print_allow(1u << 9);
    return std::to_string(n) + (refused < 0 ? " refused" : " written");
  });
  EXPECT_EQ(r.report, "21 refused");
  EXPECT_EQ(r.out, "Allow: GET, OPTIONS\r\n");
}

}  // namespace
