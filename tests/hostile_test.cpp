// Hostile requests: malformed CONTENT_LENGTH values, methods in the wrong
// case, bodies short of their length or past the limit, zero bytes, stray
// escapes, floods of separators and pairs, every byte value.  Each one must
// get its documented result, and the program must survive it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::ReadAllStdin;
using plaincgi_test::RunChild;

namespace {

using Lookup = std::pair<std::string, std::optional<std::string>>;

// Filled in by position, so the order of the fields is part of the table. Those with defaults come
// last, and a case whose read fails can stop after read.
struct HostileCase {
  const char *name;
  // A variable is tested as absent by leaving it out, which is a different case from setting it to
  // an empty string.
  std::vector<std::pair<std::string, std::string>> env;
  std::string body;  // on standard input
  // The restriction handed to cgi_request_read_restricted(); none means
  // cgi_request_read().
  std::optional<CgiRequestRestrict> restriction;
  // Also decides, together with length, how much of the body must have been consumed.
  CgiRequestResult read;
  // Checked when the read succeeds.
  gint64 length = 0;
  // Tells apart two cases that a lookup shows alike: a key that is absent and a key whose value
  // cannot be decoded both give null.
  size_t pairs = 0;
  std::vector<Lookup> lookups = {};
};

// What a request came to, in a form both sides can compare.
std::string Describe(CgiRequestResult read, gint64 length,
                     CgiRequestResult parse, size_t pairs, size_t unread,
                     const std::vector<Lookup> &lookups) {
  // Used for the expected and the actual outcome, so one string comparison covers everything.
  // After a failed read the length, parse and pairs are left out, as they mean nothing then. The
  // "plus sign" case, with body "abc", gives length 3, no pairs and 0 unread.
  std::string s = "read " + std::to_string(read);
  if (read == CGI_REQUEST_OK) {
    s += ", length " + std::to_string(length) + ", parse " +
         std::to_string(parse) + ", pairs " + std::to_string(pairs);
    for (const auto &[key, value] : lookups) {
      s += ", [" + key + "] = " + (value ? "[" + *value + "]" : "null");
    }
  }
  return s + ", unread " + std::to_string(unread);
}

std::string Repeat(const std::string &piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Both ends are included. The counter is an int because an unsigned char could never pass 0xFF,
// and the loop would not end.
std::string Bytes(int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(c);
  return s;
}

// Every byte value from 0x01 to 0xFF in URL coding: 7-bit bytes as
// escapes, the others as they are (no escape may stand for them).
std::string EveryByteEncoded() {
  // The high half of the byte picks the first digit and the low half the second: 0x3D becomes
  // "%3D". Since "=", "&", "+" and "%" are escaped as well, none of them acts as a separator or an
  // escape. The text has 127 * 3 + 128 = 509 bytes.
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int c = 0x01; c <= 0xFF; ++c) {
    if (c < 0x80) {
      s += '%';
      s += kHex[c >> 4];
      s += kHex[c & 0x0F];
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

// Takes the length as text and independently of the body, so that it can be malformed or disagree
// with what is sent.
std::vector<std::pair<std::string, std::string>> Post(
    const std::string &content_length) {
  return {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", content_length}};
}

std::vector<std::pair<std::string, std::string>> Post(size_t content_length) {
  return Post(std::to_string(content_length));
}

TEST(Hostile, RequestsGetTheirDocumentedResult) {
  constexpr auto kLength = CGI_REQUEST_ERROR_CONTENT_LENGTH;
  constexpr auto kMethod = CGI_REQUEST_ERROR_METHOD;
  constexpr auto kRead = CGI_REQUEST_ERROR_READ;
  const std::string limit = std::to_string(CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT);
  // Holds no "=", so a body of exactly the maximum length is read in full and gives no pairs.
  const std::string full(CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT, 'x');
  const std::string million = Repeat("a=1&", 1000000);
  const std::string every = EveryByteEncoded();
  const std::string every_pair = every + "=" + every;
  // The raw bytes split at "&" (0x26) and "=" (0x3D); the first segment
  // has no "=", and in the second "+" (0x2B) decodes to a space.
  std::string raw_key = Bytes(0x27, 0x3C);
  // Index 4 is the "+". The raw "%" (0x25) lies in the first segment, which is dropped, so no
  // stray escape spoils this key or the value that runs from 0x3E to 0xFF.
  raw_key[0x2B - 0x27] = ' ';

  // An empty {} in the fourth place means no restriction. In "lone percent signs" the 9 bytes
  // split into "%=%", "a=%" and "%": the last has no "=", which leaves 2 pairs, and the value of
  // "a" is null because its escape is incomplete. In the run of equals signs the first one splits,
  // so the key is empty and the value keeps the other 1048575.
  const std::vector<HostileCase> cases = {
      // CONTENT_LENGTH in every malformed shape.
      {"length absent", {{"REQUEST_METHOD", "POST"}}, "abc", {}, kLength},
      {"length empty", Post(""), "abc", {}, kLength},
      {"length only spaces", Post("   "), "abc", {}, kLength},
      {"leading white space", Post(" \t\n3"), "abc", {}, CGI_REQUEST_OK, 3},
      {"trailing space", Post("3 "), "abc", {}, kLength},
      {"plus sign", Post("+3"), "abc", {}, CGI_REQUEST_OK, 3},
      {"two signs", Post("+-3"), "abc", {}, kLength},
      {"sign alone", Post("-"), "abc", {}, kLength},
      {"space after the sign", Post("+ 3"), "abc", {}, kLength},
      {"negative zero", Post("-0"), "abc", {}, CGI_REQUEST_OK, 0},
      {"negative", Post("-3"), "abc", {}, kLength},
      {"hexadecimal", Post("0x3"), "abc", {}, kLength},
      {"decimal point", Post("3.0"), "abc", {}, kLength},
      {"exponent", Post("3e0"), "abc", {}, kLength},
      {"trailing letters", Post("3abc"), "abc", {}, kLength},
      {"overflowing", Post("99999999999999999999"), "abc", {}, kLength},
      {"overflowing negative",
       Post("-99999999999999999999"),
       "abc",
       {},
       kLength},
      {"largest 64-bit value", Post("9223372036854775807"), "abc", {}, kLength},
      {"smallest 64-bit value",
       Post("-9223372036854775808"),
       "abc",
       {},
       kLength},
      {"larger than the body", Post("10"), "abc", {}, kRead},
      {"limit, body short", Post(limit), "abc", {}, kRead},
      {"one past the limit",
       Post(CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT + 1),
       "abc",
       {},
       kLength},
      {"exactly the limit",
       Post(limit),
       full,
       {},
       CGI_REQUEST_OK,
       CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT},
      {"zero against a negative maximum", Post("0"), "",
       CgiRequestRestrict{CGI_REQUEST_METHOD_ANY, -1}, kLength},
      {"more than the platform can hold", Post("9223372036854775807"), "abc",
       CgiRequestRestrict{CGI_REQUEST_METHOD_ANY, G_MAXINT64}, kLength},
      // Methods that are not exactly "GET" or "POST".
      {"method lower case", {{"REQUEST_METHOD", "get"}}, "", {}, kMethod},
      {"method Post", {{"REQUEST_METHOD", "Post"}}, "abc", {}, kMethod},
      {"method pOST", {{"REQUEST_METHOD", "pOST"}}, "abc", {}, kMethod},
      {"method with a trailing space",
       {{"REQUEST_METHOD", "GET "}},
       "",
       {},
       kMethod},
      {"method with a leading space",
       {{"REQUEST_METHOD", " POST"}},
       "",
       {},
       kMethod},
      {"method HEAD", {{"REQUEST_METHOD", "HEAD"}}, "", {}, kMethod},
      {"method empty", {{"REQUEST_METHOD", ""}}, "", {}, kMethod},
      {"method absent", {}, "", {}, kMethod},
      {"GET leaves the body unread",
       {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "3"}},
       "a=1",
       {},
       CGI_REQUEST_OK,
       0},
      {"POST refused by the GET restriction", Post("3"), "a=1",
       CGI_REQUEST_RESTRICT_GET, kMethod},
      // Bodies.
      {"zero bytes in the body",
       Post(8),
       std::string("a=1\0b=2\0", 8),
       {},
       CGI_REQUEST_OK,
       8,
       1,
       {{"a", "1"}, {"b", std::nullopt}}},
      {"lone percent signs",
       Post(9),
       "%=%&a=%&%",
       {},
       CGI_REQUEST_OK,
       9,
       2,
       {{"a", std::nullopt}}},
      {"a run of ampersands",
       Post(1 << 20),
       std::string(1 << 20, '&'),
       {},
       CGI_REQUEST_OK,
       1 << 20,
       0},
      {"a run of equals signs",
       Post(1 << 20),
       std::string(1 << 20, '='),
       {},
       CGI_REQUEST_OK,
       1 << 20,
       1,
       {{"", std::string((1 << 20) - 1, '=')}}},
      {"a million pairs",
       Post(million.size()),
       million,
       {},
       CGI_REQUEST_OK,
       static_cast<gint64>(million.size()),
       1000000,
       {{"a", "1"}}},
      {"every byte value, escaped where it can be",
       Post(every_pair.size()),
       every_pair,
       {},
       CGI_REQUEST_OK,
       static_cast<gint64>(every_pair.size()),
       1,
       {{Bytes(0x01, 0xFF), Bytes(0x01, 0xFF)}}},
      {"every byte value in the query string",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", every_pair}},
       "",
       {},
       CGI_REQUEST_OK,
       0,
       1,
       {{Bytes(0x01, 0xFF), Bytes(0x01, 0xFF)}}},
      {"every byte value as it is",
       Post(0xFF),
       Bytes(0x01, 0xFF),
       {},
       CGI_REQUEST_OK,
       0xFF,
       1,
       {{raw_key, Bytes(0x3E, 0xFF)}}},
  };

  for (const HostileCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a child of its own, since its environment and standard input belong to that
    // one request and a crash must not take the remaining cases with it.
    auto r = RunChild(Env(c.env, c.body), [&c] {
      CgiRequest *request = nullptr;
      const CgiRequestResult read =
          c.restriction ? cgi_request_read_restricted(&request, &*c.restriction)
                        : cgi_request_read(&request);
      gint64 length = 0;
      CgiRequestResult parse = CGI_REQUEST_OK;
      size_t pairs = 0;
      std::vector<Lookup> found;
      if (read == CGI_REQUEST_OK) {
        length = cgi_request_get_data_length(request);
        parse = cgi_request_parse(request);
        pairs = g_list_length(
            const_cast<GList *>(cgi_request_get_parsed_data(request)));
        for (const auto &lookup : c.lookups) {
          const gchar *value =
              cgi_request_get_value(request, lookup.first.c_str());
          // Copies the value, because the request is freed before the outcome is described.
          found.emplace_back(
              lookup.first, value != nullptr ? std::optional<std::string>(value)
                                             : std::nullopt);
        }
      }
      // Also runs after a failed read, when request may still be the null pointer it started as.
      cgi_request_free(request);
      // Standard input is drained only now, after the read and the parse, so what is counted is
      // what they left behind.
      return Describe(read, length, parse, pairs, ReadAllStdin().size(), found);
    });
    EXPECT_TRUE(r.exited_cleanly);
    // A failed or a bodyless read leaves standard input as it was; a
    // successful POST consumes exactly its length.
    const size_t consumed = c.read == CGI_REQUEST_OK
                                ? static_cast<size_t>(c.length)
                                : (c.read == kRead ? c.body.size() : 0);
    // The parse is expected to succeed after every successful read, even with stray escapes or
    // zero bytes in the body; those show up in the pairs and lookups instead.
    EXPECT_EQ(r.report, Describe(c.read, c.length, CGI_REQUEST_OK, c.pairs,
                                 c.body.size() - consumed, c.lookups));
  }
}

}  // namespace
