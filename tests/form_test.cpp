// Form data: splitting the body or query string into decoded pairs, looking
// values up, and wiping everything that held them.
#include <string.h>

#include <optional>
#include <ostream>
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
using namespace std::string_literals;

namespace {

using Text = std::optional<std::string>;

struct Pair {
  Text key;
  Text value;
};

// One lookup and the value it must answer (nullptr: NULL).
struct Lookup {
  const char *key;
  const char *value;
};

std::string Show(const Text &text) {
  return text ? "\"" + *text + "\"" : "NULL";
}

Text FromC(const char *s) { return s != nullptr ? Text(s) : std::nullopt; }

std::string ShowPairs(const std::vector<Pair> &pairs) {
  std::string s;
  for (const auto &p : pairs) {
    s += "(" + Show(p.key) + "," + Show(p.value) + ")";
  }
  return s.empty() ? "none" : s;
}

// Walks the pair list the way a caller would.
std::vector<Pair> PairsOf(const CgiRequest *request) {
  std::vector<Pair> pairs;
  for (const GList *l = cgi_request_get_parsed_data(request); l != nullptr;
       l = l->next) {
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    pairs.push_back({FromC(param->key), FromC(param->value)});
  }
  return pairs;
}

// Where a case's form data comes from: a GET with a query string
// (nullptr: no QUERY_STRING), or a POST of a body.
struct Source {
  bool post;
  const char *query;
  std::string body;
  const char *content_type;
};

Source Get(const char *query) { return {false, query, "", nullptr}; }

Source Post(std::string body, const char *query = nullptr,
            const char *content_type = nullptr) {
  return {true, query, std::move(body), content_type};
}

ChildSpec Request(const Source &source) {
  std::vector<std::pair<std::string, std::string>> env{
      {"REQUEST_METHOD", source.post ? "POST" : "GET"}};
  if (source.query != nullptr) env.emplace_back("QUERY_STRING", source.query);
  if (source.content_type != nullptr) {
    env.emplace_back("CONTENT_TYPE", source.content_type);
  }
  if (source.post) {
    env.emplace_back("CONTENT_LENGTH", std::to_string(source.body.size()));
  }
  return Env(std::move(env), source.body);
}

struct FormCase {
  const char *name;
  Source source;
  std::vector<Pair> pairs;
  std::vector<Lookup> lookups;
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

std::string ShowLookups(const std::vector<Lookup> &lookups,
                        const CgiRequest *request, bool expected) {
  std::string s;
  for (const auto &l : lookups) {
    const char *value =
        expected ? l.value : cgi_request_get_value(request, l.key);
    s += " [" + Show(FromC(l.key)) + "]=" + Show(FromC(value));
  }
  return s;
}

// What the child reports: the state before parsing, the parse and its
// pairs and lookups, then a second parse and the pairs after it.
std::string Expected(const FormCase &c) {
  const std::string pairs = ShowPairs(c.pairs);
  std::string before;
  for (const auto &l : c.lookups) {
    before += " [" + Show(FromC(l.key)) + "]=NULL";
  }
  return "read=0 before=none" + before + " | parse=0 " + pairs +
         ShowLookups(c.lookups, nullptr, true) +
         " | again=" + (c.pairs.empty() ? "0 " : "6 ") + pairs;
}

std::string Observe(const FormCase &c) {
  CgiRequest *r = nullptr;
  std::string s = "read=" + std::to_string(cgi_request_read(&r));
  if (r == nullptr) return s;
  s += " before=" + ShowPairs(PairsOf(r)) + ShowLookups(c.lookups, r, false);
  const int parse = cgi_request_parse(r);
  s += " | parse=" + std::to_string(parse) + " " + ShowPairs(PairsOf(r)) +
       ShowLookups(c.lookups, r, false);
  const int again = cgi_request_parse(r);
  s += " | again=" + std::to_string(again) + " " + ShowPairs(PairsOf(r));
  cgi_request_free(r);
  return s;
}

const FormCase kFormCases[] = {
    {"PairsInOrder",
     Get("a=1&b=2"),
     {{"a", "1"}, {"b", "2"}},
     {{"a", "1"}, {"b", "2"}, {"c", nullptr}, {nullptr, nullptr}}},
    {"EmptySegmentsAndBareWordsIgnored",
     Get("a=1&&b&c=3&"),
     {{"a", "1"}, {"c", "3"}},
     {{"b", nullptr}, {"c", "3"}, {"", nullptr}}},
    {"EmptyKey", Get("=x"), {{"", "x"}}, {{"", "x"}}},
    {"EmptyValue", Get("a="), {{"a", ""}}, {{"a", ""}}},
    {"FirstEqualsSplits",
     Get("a=b=c"),
     {{"a", "b=c"}},
     {{"a", "b=c"}, {"b", nullptr}}},
    {"KeyAndValueDecoded",
     Get("a+b=c%20d"),
     {{"a b", "c d"}},
     {{"a b", "c d"}, {"a+b", nullptr}}},
    {"BadValueEscapeKeepsPairAndWins",
     Get("a=%zz&a=2"),
     {{"a", std::nullopt}, {"a", "2"}},
     {{"a", nullptr}}},
    {"EightBitEscapeIsNull",
     Get("n=%C3%A9&m=\xC3\xA9"),
     {{"n", std::nullopt}, {"m", "\xC3\xA9"}},
     {{"n", nullptr}, {"m", "\xC3\xA9"}}},
    {"FirstMatchWins", Get("a=1&a=2"), {{"a", "1"}, {"a", "2"}}, {{"a", "1"}}},
    {"BadKeyEscapeMatchesNullKey",
     Get("%zz=1&b=2"),
     {{std::nullopt, "1"}, {"b", "2"}},
     {{nullptr, "1"}, {"%zz", nullptr}, {"", nullptr}}},
    {"BodyChosenOverQuery",
     Post("x=1", "y=2"),
     {{"x", "1"}},
     {{"x", "1"}, {"y", nullptr}}},
    {"EmptyBodyFallsBackToQuery", Post("", "y=2"), {{"y", "2"}}, {{"y", "2"}}},
    {"JsonBodyStillSplit",
     Post("a=1&b", nullptr, "application/json"),
     {{"a", "1"}},
     {{"a", "1"}, {"b", nullptr}}},
    {"ZeroByteEndsBody",
     Post("a=1\0b=2"s),
     {{"a", "1"}},
     {{"a", "1"}, {"b", nullptr}}},
    // The working copy is wiped over the whole body length: a copy sized
    // to the text before the zero byte would be overrun far into the heap.
    {"ZeroByteBeforeLongTail",
     Post("a=1\0"s + std::string(4096, 'x') + "=2"),
     {{"a", "1"}},
     {{"a", "1"}}},
    {"LeadingZeroByteHidesQuery",
     Post("\0a=1"s, "q=1"),
     {},
     {{"q", nullptr}, {"a", nullptr}}},
    {"EmptyQuery",
     Get(""),
     {},
     {{"a", nullptr}, {"", nullptr}, {nullptr, nullptr}}},
    {"AbsentQuery", Get(nullptr), {}, {{"a", nullptr}}},
    {"NothingToStore", Get("a&b&&"), {}, {{"a", nullptr}, {"b", nullptr}}},
    // Every byte of the source holds a separator: the most pairs and the
    // least text for its length.
    {"OnlySeparators",
     Get("=&=&="),
     {{"", ""}, {"", ""}, {"", ""}},
     {{"", ""}}},
    {"MoreEqualsThanPairs",
     Post("a==&&==b&c"),
     {{"a", "="}, {"", "=b"}},
     {{"a", "="}, {"", "=b"}, {"c", nullptr}}},
    {"DecodedZeroEndsString",
     Get("a=x%00y&b%00c=2&d=%zz&e=%41"),
     {{"a", "x"}, {"b", "2"}, {"d", std::nullopt}, {"e", "A"}},
     {{"a", "x"}, {"b", "2"}, {"b%00c", nullptr}, {"e", "A"}}},
};

class FormParse : public testing::TestWithParam<FormCase> {};

TEST_P(FormParse, PairsAndLookups) {
  const FormCase &c = GetParam();
  auto r = RunChild(Request(c.source), [&c] { return Observe(c); });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, Expected(c));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormParse, testing::ValuesIn(kFormCases),
                         [](const auto &param) { return param.param.name; });

TEST(Form, NullArguments) {
  EXPECT_EQ(cgi_request_parse(nullptr), CGI_REQUEST_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(cgi_request_get_value(nullptr, "a"), nullptr);
  EXPECT_EQ(cgi_request_get_value(nullptr, nullptr), nullptr);
}

// A large body keeps every pair, in order.
TEST(Form, ManyPairsKeepTheirOrder) {
  constexpr int kPairs = 100000;
  std::string body;
  for (int i = 0; i < kPairs; ++i) {
    if (i > 0) body += '&';
    body += "k" + std::to_string(i) + "=v" + std::to_string(i);
  }
  auto r = RunChild(Request(Post(body)), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    std::string s = "parse=" + std::to_string(cgi_request_parse(req));
    int count = 0;
    int first_wrong = -1;
    for (const GList *l = cgi_request_get_parsed_data(req); l != nullptr;
         l = l->next, ++count) {
      const auto *p = static_cast<const CgiRequestParam *>(l->data);
      const std::string i = std::to_string(count);
      if (first_wrong < 0 && (g_strcmp0(p->key, ("k" + i).c_str()) != 0 ||
                              g_strcmp0(p->value, ("v" + i).c_str()) != 0)) {
        first_wrong = count;
      }
    }
    s += " count=" + std::to_string(count) +
         " first_wrong=" + std::to_string(first_wrong) +
         " last=" + Show(FromC(cgi_request_get_value(req, "k99999")));
    cgi_request_free(req);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "parse=0 count=100000 first_wrong=-1 last=\"v99999\"");
}

// The list is a GList for GLib's read-only functions, linked both ways.
// Before the body step a request has no body, so a parse splits the
// query string: that is how a program reads the query of a POST.  The
// request then holds those pairs; the body step still reads the body
// (kept whole, as cgi_request_get_data shows), and a parse of it answers
// ALREADY_PARSED.
TEST(Form, ParseBeforeTheBodyStepSplitsTheQuery) {
  auto r = RunChild(
      Env({{"REQUEST_METHOD", "POST"},
           {"QUERY_STRING", "q=1&page=2"},
           {"CONTENT_LENGTH", "3"}},
          "b=3"),
      [] {
        CgiRequest *request = nullptr;
        std::string s = std::to_string(cgi_request_read_headers(&request));
        s += " " + std::to_string(cgi_request_parse(request));
        const gchar *q = cgi_request_get_value(request, "q");
        s += " q=" + std::string(q != nullptr ? q : "null");
        s += " " + std::to_string(
                       cgi_request_read_body_restricted(&request, nullptr));
        s += " " + std::string(cgi_request_get_data(request));
        s += " " + std::to_string(cgi_request_parse(request));
        s += " " +
             std::to_string(cgi_request_get_value(request, "b") == nullptr);
        cgi_request_free(request);
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "0 0 q=1 0 b=3 6 1");
}

TEST(Form, ParsedDataIsAGListForReaders) {
  auto r = RunChild(Request(Get("a=1&b=2&c=%zz&b=4")), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    cgi_request_parse(req);
    auto *list = const_cast<GList *>(cgi_request_get_parsed_data(req));
    std::string s = "length=" + std::to_string(g_list_length(list));
    const auto *third =
        static_cast<const CgiRequestParam *>(g_list_nth_data(list, 2));
    s += " third=" + Show(FromC(third->key)) + "," + Show(FromC(third->value));
    GList *found = g_list_find_custom(
        list, "b", [](gconstpointer data, gconstpointer key) {
          return g_strcmp0(static_cast<const CgiRequestParam *>(data)->key,
                           static_cast<const char *>(key));
        });
    s += " found=" + std::to_string(g_list_position(list, found)) + "," +
         Show(FromC(static_cast<const CgiRequestParam *>(found->data)->value));
    s += " first_prev=" + std::string(list->prev == nullptr ? "null" : "set");
    std::string backwards;
    for (GList *l = g_list_last(list); l != nullptr; l = l->prev) {
      const auto *p = static_cast<const CgiRequestParam *>(l->data);
      backwards += p->key;
    }
    s += " backwards=" + backwards;
    cgi_request_free(req);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "length=4 third=\"c\",NULL found=1,\"2\" first_prev=null "
            "backwards=bcba");
}

// Appears in the raw body and, spelled with escapes, only in decoded keys
// and values.
constexpr char kMarker[] = "MARK3R7q";

struct MarkerCase {
  const char *name;
  std::string body;
  std::vector<Pair> pairs;
};

void PrintTo(const MarkerCase &c, std::ostream *os) { *os << c.name; }

const MarkerCase kMarkerCases[] = {
    {"InKeysAndValues",
     "MARK3R7q=MARK3R7q&MARK%33R7q=MA%52K3R7q&x=MARK3R7q%21",
     {{"MARK3R7q", "MARK3R7q"}, {"MARK3R7q", "MARK3R7q"}, {"x", "MARK3R7q!"}}},
    // The working copy ends at the zero byte, yet the whole body length
    // is wiped: nothing after the zero byte may survive either.
    {"AfterZeroByte", "a=1\0MARK3R7q=MARK3R7q&b=MARK3R7q"s, {{"a", "1"}}},
};

class FormWipe : public testing::TestWithParam<MarkerCase> {};

// No block released during the read, the parse and the release still holds
// the marker.  A copy released unwiped at the end proves the shim sees it.
TEST_P(FormWipe, NothingFreedHoldsTheMarker) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const MarkerCase &c = GetParam();
  auto r = RunChild(Request(Post(c.body)), [] {
    wipe_marker_set(kMarker, strlen(kMarker));
    CgiRequest *req = nullptr;
    const int read = cgi_request_read(&req);
    const int parse = cgi_request_parse(req);
    size_t hits = wipe_marker_hits();
    size_t frees = wipe_marker_frees();
    // Our own strings are built and released while nobody watches.
    wipe_marker_set(nullptr, 0);
    std::string s = "read=" + std::to_string(read) +
                    " parse=" + std::to_string(parse) + " " +
                    ShowPairs(PairsOf(req));
    wipe_marker_set(kMarker, strlen(kMarker));
    cgi_request_free(req);
    const size_t released = wipe_marker_hits();
    hits += released;
    frees += wipe_marker_frees();
    g_free(g_strdup(kMarker));
    const size_t control = wipe_marker_hits() - released;
    wipe_marker_set(nullptr, 0);
    s +=
        " hits=" + std::to_string(hits) + " control=" + std::to_string(control);
    return frees > 0 ? s : s + " no frees seen";
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "read=0 parse=0 " + ShowPairs(c.pairs) + " hits=0 control=1");
}

INSTANTIATE_TEST_SUITE_P(Bodies, FormWipe, testing::ValuesIn(kMarkerCases),
                         [](const auto &param) { return param.param.name; });

// Every decoded key and value is all zero at the moment it is released.
TEST(Form, EachKeyAndValueIsZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  auto r =
      RunChild(Request(Post("alpha=one&beta=two&%67amma=thr%65e&bad=%zz")), [] {
        CgiRequest *req = nullptr;
        cgi_request_read(&req);
        cgi_request_parse(req);
        std::vector<std::pair<std::string, int>> watched;
        for (const GList *l = cgi_request_get_parsed_data(req); l != nullptr;
             l = l->next) {
          const auto *p = static_cast<const CgiRequestParam *>(l->data);
          for (const gchar *s : {p->key, p->value}) {
            if (s != nullptr) watched.emplace_back(s, wipe_watch(s, strlen(s)));
          }
        }
        cgi_request_free(req);
        std::string s;
        for (const auto &[text, slot] : watched) {
          s += text + ":" + std::to_string(wipe_watch_freed(slot)) +
               std::to_string(wipe_watch_was_zero(slot)) + " ";
        }
        return s;
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report,
            "alpha:11 one:11 beta:11 two:11 gamma:11 three:11 bad:11 ");
}

}  // namespace
