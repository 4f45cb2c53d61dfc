// The query string's own pairs beside the body's, and finding every pair
// of a key in each list the library returns.  Each request runs in a child
// process with its own environment and a real pipe on standard input.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

std::string Shown(const gchar *s) {
  return s == nullptr ? "null" : std::string(s);
}

// "key=value key=value ..." of a pair list, "-" for none.
std::string Pairs(const GList *list) {
  if (list == nullptr) return "-";
  std::string s;
  for (const GList *l = list; l != nullptr; l = l->next) {
    const auto *p = static_cast<const CgiRequestParam *>(l->data);
    if (!s.empty()) s += " ";
    s += Shown(p->key) + "=" + Shown(p->value);
  }
  return s;
}

// A POST form with a query: both orders of the two parses, before and
// after the body step, give the body's pairs and the query's pairs apart.
TEST(Query, BesideTheBodyInEitherOrder) {
  const Vars env = {{"REQUEST_METHOD", "POST"},
                    {"QUERY_STRING", "id=7&lang=de&id=8"},
                    {"CONTENT_LENGTH", "13"}};
  const char *const kOrders[] = {"query body", "body query",
                                 "query-before-body body"};
  for (const char *order : kOrders) {
    auto r = RunChild(Env(env, "name=Ann&id=1"), [order] {
      const std::string o = order;
      CgiRequest *request = nullptr;
      std::string s = std::to_string(cgi_request_read_headers(&request));
      if (o == "query-before-body body") {
        s += std::to_string(cgi_request_parse_query(request));
      }
      s += std::to_string(cgi_request_read_body_restricted(&request, nullptr));
      if (o == "query body")
        s += std::to_string(cgi_request_parse_query(request));
      s += std::to_string(cgi_request_parse(request));
      if (o == "body query")
        s += std::to_string(cgi_request_parse_query(request));
      s += " body: " + Pairs(cgi_request_get_parsed_data(request));
      s += " query: " + Pairs(cgi_request_get_query_params(request));
      s += " id " + Shown(cgi_request_get_value(request, "id")) + "/" +
           Shown(cgi_request_get_query_value(request, "id"));
      s += " lang " + Shown(cgi_request_get_value(request, "lang")) + "/" +
           Shown(cgi_request_get_query_value(request, "lang"));
      cgi_request_free(request);
      return s;
    });
    EXPECT_EQ(r.report,
              "0000 body: name=Ann id=1 query: id=7 lang=de id=8 "
              "id 1/7 lang null/de")
        << order;
  }
}

// A JSON body is never split when only the query is parsed; a GET's two
// parses split the same text into two stores; other bodies alike.
TEST(Query, QueryAloneAndGet) {
  {
    const std::string json = R"({"a":"x=1&y"})";
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "PUT"},
             {"CONTENT_TYPE", "application/json"},
             {"QUERY_STRING", "v=2"},
             {"CONTENT_LENGTH", std::to_string(json.size())}},
            json),
        [] {
          CgiRequest *request = nullptr;
          std::string s = std::to_string(cgi_request_read_allowing(
              &request, CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PUT), nullptr));
          s += std::to_string(cgi_request_parse_query(request));
          s += " " + Pairs(cgi_request_get_query_params(request));
          s += " " + Pairs(cgi_request_get_parsed_data(request));
          s += " " + std::string(cgi_request_get_data(request));
          cgi_request_free(request);
          return s;
        });
    EXPECT_EQ(r.report, R"(00 v=2 - {"a":"x=1&y"})");
  }
  {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1&b=%41&c"}}), [] {
          CgiRequest *request = nullptr;
          std::string s = std::to_string(cgi_request_read(&request));
          s += std::to_string(cgi_request_parse_query(request));
          s += std::to_string(cgi_request_parse(request));
          const GList *query = cgi_request_get_query_params(request);
          const GList *form = cgi_request_get_parsed_data(request);
          s += " " + Pairs(query) + " | " + Pairs(form);
          // Two stores: no cell, record or string is shared.
          const auto *q = static_cast<const CgiRequestParam *>(query->data);
          const auto *f = static_cast<const CgiRequestParam *>(form->data);
          s += query != form && q != f && q->key != f->key ? " apart"
                                                           : " shared";
          cgi_request_free(request);
          return s;
        });
    EXPECT_EQ(r.report, "000 a=1 b=A | a=1 b=A apart");
  }
}

// The strict and the UTF-8 decoder, as for the form parses; one parse of
// the query only, whichever call made it.
TEST(Query, DecodersAndAlreadyParsed) {
  const struct {
    const char *query;
    bool utf8;
    const char *expected;
  } cases[] = {
      {"k=%C3%A9&%C3%A9=v&x=%zz", false, "0 k=null null=v x=null"},
      {"k=%C3%A9&%C3%A9=v&x=%zz", true, "0 k=\xC3\xA9 \xC3\xA9=v x=null"},
      {"k=%C3", true, "0 k=null"},
      {"a+b=c+d&=&e=", false, "0 a b=c d = e="},
      {"", false, "0 -"},
      {"novalue&&", false, "0 -"},
  };
  for (const auto &c : cases) {
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}}), [&c] {
          CgiRequest *request = nullptr;
          cgi_request_read(&request);
          const int first = c.utf8 ? cgi_request_parse_query_utf8(request)
                                   : cgi_request_parse_query(request);
          std::string s = std::to_string(first) + " " +
                          Pairs(cgi_request_get_query_params(request));
          // A second parse, by either call, answers 6 and changes nothing,
          // also after a query without pairs.
          const std::string before =
              Pairs(cgi_request_get_query_params(request));
          const int again = cgi_request_parse_query(request);
          const int again_utf8 = cgi_request_parse_query_utf8(request);
          if (again != CGI_REQUEST_ERROR_ALREADY_PARSED ||
              again_utf8 != CGI_REQUEST_ERROR_ALREADY_PARSED ||
              Pairs(cgi_request_get_query_params(request)) != before) {
            s += " parsed again";
          }
          cgi_request_free(request);
          return s;
        });
    EXPECT_EQ(r.report, c.expected) << c.query << (c.utf8 ? " utf8" : "");
  }
}

TEST(Query, AbsentQueryAndNullArguments) {
  auto r = RunChild(Env({{"REQUEST_METHOD", "GET"}}), [] {
    CgiRequest *request = nullptr;
    cgi_request_read(&request);
    std::string s = Pairs(cgi_request_get_query_params(request));
    s += std::to_string(cgi_request_parse_query(request));
    s += Pairs(cgi_request_get_query_params(request));
    s += std::to_string(cgi_request_parse_query(request));
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report, "-0-6");
  EXPECT_EQ(cgi_request_parse_query(nullptr),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(cgi_request_parse_query_utf8(nullptr),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(cgi_request_get_query_params(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_query_value(nullptr, "a"), nullptr);
  EXPECT_EQ(cgi_request_find_param(nullptr, "a"), nullptr);
  EXPECT_EQ(cgi_request_find_param(nullptr, nullptr), nullptr);
}

// The query parse beside a multipart parse of the body, both ways round.
TEST(Query, BesideAMultipartBody) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--b--\r\n";
  for (const bool query_first : {true, false}) {
    auto r =
        RunChild(Env({{"REQUEST_METHOD", "POST"},
                      {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
                      {"QUERY_STRING", "lang=fr"},
                      {"CONTENT_LENGTH", std::to_string(body.size())}},
                     body),
                 [query_first] {
                   CgiRequest *request = nullptr;
                   std::string s = std::to_string(cgi_request_read(&request));
                   if (query_first)
                     s += std::to_string(cgi_request_parse_query(request));
                   s += std::to_string(cgi_request_parse_multipart(request));
                   if (!query_first)
                     s += std::to_string(cgi_request_parse_query(request));
                   s += " " + Pairs(cgi_request_get_parsed_data(request)) +
                        " | " + Pairs(cgi_request_get_query_params(request));
                   cgi_request_free(request);
                   return s;
                 });
    EXPECT_EQ(r.report, "000 f=v | lang=fr") << query_first;
  }
}

// Every pair of a key in each of the three lists, found from the list's
// start and from any cell of it.
TEST(FindParam, RepeatedKeysInEachList) {
  const Vars env = {{"REQUEST_METHOD", "POST"},
                    {"QUERY_STRING", "tag=a&x=1&tag=b&tag=&%zz=q&tag=c"},
                    {"HTTP_COOKIE", "tag=k1; other=2; tag=k2"},
                    {"CONTENT_LENGTH", "23"}};
  auto r = RunChild(Env(env, "tag=p&tag=q&%zz=r&y=tag"), [] {
    CgiRequest *request = nullptr;
    cgi_request_read(&request);
    cgi_request_parse(request);
    cgi_request_parse_query(request);
    const GList *lists[] = {cgi_request_get_parsed_data(request),
                            cgi_request_get_query_params(request),
                            cgi_request_get_cookies(request)};
    std::string s;
    for (const GList *list : lists) {
      for (const gchar *key :
           {"tag", static_cast<const char *>(nullptr), "none", "Tag", "ta"}) {
        s += Shown(key) + ":";
        for (const GList *l = cgi_request_find_param(list, key); l != nullptr;
             l = cgi_request_find_param(l->next, key)) {
          s +=
              Shown(static_cast<const CgiRequestParam *>(l->data)->value) + ",";
        }
        s += " ";
      }
      // From a later cell: only the pairs at or after it.
      const GList *second = list != nullptr ? list->next : nullptr;
      const GList *from = cgi_request_find_param(second, "tag");
      s +=
          "from2nd:" +
          (from ? Shown(static_cast<const CgiRequestParam *>(from->data)->value)
                : std::string("none")) +
          (from == second ? "(itself)" : "") + "\n";
    }
    cgi_request_free(request);
    return s;
  });
  EXPECT_EQ(r.report,
            "tag:p,q, null:r, none: Tag: ta: from2nd:q(itself)\n"
            "tag:a,b,,c, null:q, none: Tag: ta: from2nd:b\n"
            "tag:k1,k2, null: none: Tag: ta: from2nd:k2\n");
}

}  // namespace
