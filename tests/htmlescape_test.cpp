// HTML escaping: the markup characters, line breaks, dropped bytes.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "plaincgi.h"
#include "reference.h"
#include "transform.h"
#include "wipe_shim.h"

using plaincgi_test::Apply;
using plaincgi_test::ScanTransform;

namespace {

std::optional<std::string> Escape(const std::string &in) {
  return Apply(cgi_util_str_htmlescape, in);
}

using plaincgi_test::RefHtmlByte;

TEST(HtmlEscape, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#x27;"},
      {"x < y & z's", "x &lt; y &amp; z&#x27;s"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"<a href='x'>", "&lt;a href=&#x27;x&#x27;&gt;"},
      {"one\r\ntwo", "one<br/>\ntwo"},
      {"one\ntwo\n", "one<br/>\ntwo<br/>\n"},
      {"a\rb", "ab"},
      {"\r\r\r", ""},
      {"ab\bc", "abc"},
      {"\b", ""},
      {"a\tb\fc", "a\tb\fc"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Escape(c.in), c.out) << "input: " << c.in;
  }
}

TEST(HtmlEscape, ApostrophesGrowSixfold) {
  for (size_t n : {1, 2, 7, 1000, 100000}) {
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      expected += "&#x27;";
    }
    const auto out = Escape(std::string(n, '\''));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 6 * n);
    EXPECT_EQ(*out, expected) << n << " apostrophes";
  }
}

TEST(HtmlEscape, EveryByteValue) {
  std::string all;
  std::string all_expected;
  for (int b = 1; b < 256; ++b) {
    const auto c = static_cast<guchar>(b);
    const std::string in(1, static_cast<char>(c));
    EXPECT_EQ(Escape(in), RefHtmlByte(c)) << "byte 0x" << std::hex << b;
    // Between ordinary bytes, too: the replacement must not disturb them.
    EXPECT_EQ(Escape("ab" + in + "cd"), "ab" + RefHtmlByte(c) + "cd")
        << "byte 0x" << std::hex << b;
    all += in;
    all_expected += RefHtmlByte(c);
  }
  EXPECT_EQ(Escape(all), all_expected);
}

TEST(HtmlEscape, NullGivesNull) {
  EXPECT_EQ(cgi_util_str_htmlescape(nullptr), nullptr);
}

// The marker sits in the escaped text beyond the input's length, so a
// block wiped over only n bytes would still hold it; the shim scans each
// freed block over its whole usable size.
TEST(HtmlEscape, ScratchBlockAndResultAreZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string marker = "Zq7mark";
  const std::string in = "''''''''" + marker + "\n";
  const std::string expected =
      "&#x27;&#x27;&#x27;&#x27;&#x27;&#x27;&#x27;&#x27;" + marker + "<br/>\n";
  bool result_ok = false;
  const auto scan =
      ScanTransform(cgi_util_str_htmlescape, in, expected, marker, &result_ok);
  EXPECT_TRUE(result_ok);
  EXPECT_GE(scan.frees, 1u);  // the result's block
  EXPECT_EQ(scan.hits, 0u);
}

}  // namespace
