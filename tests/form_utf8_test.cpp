// Form data in UTF-8: cgi_request_parse_utf8 splits like cgi_request_parse
// and decodes every key and value with cgi_util_str_urldecode_utf8.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "form_pairs.h"
#include "plaincgi.h"
#include "plaincgi.hpp"
#include "reference.h"

using plaincgi_test::ChildSpec;
using plaincgi_test::Env;
using plaincgi_test::RunChild;
using namespace std::string_literals;

namespace {

// The query goes into the child's environment as given, so escapes and raw bytes reach the parser
// undecoded. A zero byte can come only as "%00", since an environment string ends at the first
// real one.
ChildSpec Get(const std::string &query) {
  return Env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
}

// CONTENT_LENGTH is body.size(), which also counts what follows a zero byte: the "a=%C3%A9\0b=2"s
// body gives 12. The s suffix is needed there, as a plain literal would become a std::string that
// stops at the zero.
ChildSpec Post(const std::string &body, const std::string &query = "") {
  return Env({{"REQUEST_METHOD", "POST"},
              {"CONTENT_LENGTH", std::to_string(body.size())},
              {"QUERY_STRING", query}},
             body);
}

// The quotes keep an empty string ("") apart from a null pointer (NULL), which is how a key or
// value that cannot be decoded comes back.
std::string Show(const gchar *s) {
  return s != nullptr ? "\"" + std::string(s) + "\"" : "NULL";
}

// The pairs of a parsed request, as "(key,value)" in order.
std::string PairsOf(const CgiRequest *request) {
  std::string s;
  for (const GList *l = cgi_request_get_parsed_data(request); l != nullptr;
       l = l->next) {
    const auto *p = static_cast<const CgiRequestParam *>(l->data);
    s += "(" + Show(p->key) + "," + Show(p->value) + ")";
  }
  return s;
}

// Reads the request and parses it with `parse`: "<result> <pairs>".
std::string ReadAndParse(CgiRequestResult (*parse)(CgiRequest *)) {
  CgiRequest *r = nullptr;
  if (cgi_request_read(&r) != CGI_REQUEST_OK) return "read failed";
  // The parse has a statement of its own because PairsOf needs its outcome, and the operands of +
  // have no fixed order of evaluation.
  const int result = parse(r);
  std::string s = std::to_string(result) + " " + PairsOf(r);
  cgi_request_free(r);
  return s;
}

// What the parse must store for `source`: its "&"-separated segments that
// hold an "=", split at the first one, each side decoded by the reference.
std::string ExpectedPairs(const std::string &source) {
  std::string s;
  // A side that the reference rejects becomes NULL while the pair stays: "%C3=3" gives (NULL,"3").
  plaincgi_test::ForEachRawPair(
      source, [&s](std::string_view raw_key, std::string_view raw_value) {
        const auto key = plaincgi_test::RefDecodeUtf8(raw_key);
        const auto value = plaincgi_test::RefDecodeUtf8(raw_value);
        s += "(" + Show(key ? key->c_str() : nullptr) + "," +
             Show(value ? value->c_str() : nullptr) + ")";
      });
  return s;
}

TEST(FormUtf8, Table) {
  const struct {
    const char *name;
    ChildSpec spec;
    std::string pairs;
  } cases[] = {
      {"text in every length, from a browser",
       Post("name=Zo%C3%AB&amount=%E2%82%AC+5&city=%E6%97%A5%E6%9C%AC%E8%AA%9E"
            "&face=%F0%9F%98%80"),
       "(\"name\",\"Zo\xc3\xab\")(\"amount\",\"\xe2\x82\xac 5\")"
       "(\"city\",\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\")"
       "(\"face\",\"\xf0\x9f\x98\x80\")"},
      {"mixed with markup characters",
       Get("q=%3Cb%3EZo%C3%AB%3C%2Fb%3E+%26+%27%E2%82%AC%27"),
       "(\"q\",\"<b>Zo\xc3\xab</b> & '\xe2\x82\xac'\")"},
      {"keys in UTF-8, literal bytes checked too",
       Get("%C3%A9t%C3%A9=1&\xc3\xa9=2&\xc3=3"),
       "(\"\xc3\xa9t\xc3\xa9\",\"1\")(\"\xc3\xa9\",\"2\")(NULL,\"3\")"},
      {"malformed sequences are NULL, their neighbours are not",
       Get("a=%C0%AF&b=%E0%80%AF&c=%ED%A0%80&d=%F4%90%80%80&e=%C3&f=%A9"
           "&g=%FF&h=%00&i=%zz&j=ok"),
       "(\"a\",NULL)(\"b\",NULL)(\"c\",NULL)(\"d\",NULL)(\"e\",NULL)"
       "(\"f\",NULL)(\"g\",NULL)(\"h\",NULL)(\"i\",NULL)(\"j\",\"ok\")"},
      {"a body ends at its first zero byte; the query is not read",
       Post("a=%C3%A9\0b=2"s, "q=1"), "(\"a\",\"\xc3\xa9\")"},
      {"no pairs", Get("a&&b"), ""},
  };
  for (const auto &c : cases) {
    auto r =
        RunChild(c.spec, [] { return ReadAndParse(cgi_request_parse_utf8); });
    EXPECT_TRUE(r.exited_cleanly) << c.name;
    // The leading "0" is the parse result: a value that cannot be decoded is stored as NULL and
    // does not make the parse fail.
    EXPECT_EQ(r.report, "0 " + c.pairs) << c.name;
  }
}

TEST(FormUtf8, SameSplittingAsTheStrictParse) {
  // Random sources of pairs with escapes and bytes of every kind: the
  // pairs are the strict parse's segments, each decoded as UTF-8; on
  // 7-bit text without "%00" they are the strict parse's pairs.
  std::mt19937 rng(1224);
  // Some pieces are incomplete alone and join with their neighbours: "%C3" followed by "%A9" is
  // one whole character, while either by itself is malformed. The fixed seed draws the same
  // sources in every run.
  const std::string pieces[] = {
      "a",   "=",   "&",   "+",   "%41",      "%C3%A9", "%E2%82%AC",
      "%C3", "%A9", "%00", "%zz", "\xc3\xa9", "\xff",   "%F0%9F%98%80",
      "%7e"};
  for (int round = 0; round < 40; ++round) {
    std::string source;
    const size_t length = 1 + rng() % 16;
    for (size_t k = 0; k < length; ++k) {
      source += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    auto utf8 = RunChild(Get(source),
                         [] { return ReadAndParse(cgi_request_parse_utf8); });
    EXPECT_EQ(utf8.report, "0 " + ExpectedPairs(source)) << source;
    // The searches cover just what the pieces can yield: a raw byte above 0x7F comes in with \xc3
    // or \xff, and an escape above 0x7F begins with %C, %E, %A or %F. A new piece such as "%B5"
    // would need a search of its own here.
    const bool seven_bit =
        source.find_first_of("\x80\xc3\xff") == std::string::npos &&
        source.find("%C") == std::string::npos &&
        source.find("%E") == std::string::npos &&
        source.find("%A") == std::string::npos &&
        source.find("%F") == std::string::npos &&
        source.find("%00") == std::string::npos;
    if (seven_bit) {
      auto strict =
          RunChild(Get(source), [] { return ReadAndParse(cgi_request_parse); });
      EXPECT_EQ(utf8.report, strict.report) << source;
    }
  }
}

TEST(FormUtf8, OneParsePerRequest) {
  auto r = RunChild(Get("a=%C3%A9"), [] {
    CgiRequest *request = nullptr;
    cgi_request_read(&request);
    // Each call has its own statement, so the digits stand in call order: 0 for the first parse,
    // then 6 twice, whichever parser is asked. The value read next shows that the refused calls
    // left the first result in place.
    std::string s = std::to_string(cgi_request_parse_utf8(request));
    s += std::to_string(cgi_request_parse_utf8(request));
    s += std::to_string(cgi_request_parse(request));
    s += " " + Show(cgi_request_get_value(request, "a"));
    cgi_request_free(request);
    request = nullptr;
    // The query is still in the environment, so it can be read again. This time the strict parse
    // goes first and stores NULL for "%C3%A9", and the refused UTF-8 parse does not replace it.
    cgi_request_read(&request);
    s += " " + std::to_string(cgi_request_parse(request));
    s += std::to_string(cgi_request_parse_utf8(request));
    s += " " + Show(cgi_request_get_value(request, "a"));
    cgi_request_free(request);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "066 \"\xc3\xa9\" 06 NULL");
  EXPECT_EQ(cgi_request_parse_utf8(nullptr),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
}

TEST(FormUtf8, CppLayer) {
  auto r = RunChild(Get("name=Zo%C3%AB&bad=%C0%AF"), [] {
    auto [result, request] = plaincgi::Request::read();
    // The explicit std::string gives both returns the same type, which the deduced return type of
    // the lambda requires.
    if (result != CGI_REQUEST_OK) return std::string("no request");
    const int parse = request.parse_utf8();
    const auto name = request.value("name");
    const auto bad = request.value("bad");
    return std::to_string(parse) + " " + std::string(name.value_or("?")) + " " +
           (bad ? "text" : "null");
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "0 Zo\xc3\xab null");
  EXPECT_EQ(plaincgi::Request().parse_utf8(),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
}

}  // namespace
