// URL decoding and encoding: "+" for space and percent escapes.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "plaincgi.h"
#include "reference.h"
#include "transform.h"
#include "util/transform_result.h"
#include "wipe_shim.h"

using plaincgi_test::Apply;
using plaincgi_test::ScanTransform;

namespace {

std::optional<std::string> Decode(const std::string &in) {
  return Apply(cgi_util_str_urldecode, in);
}

std::optional<std::string> Encode(const std::string &in) {
  return Apply(cgi_util_str_urlencode, in);
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// "%" and the byte's value as two hexadecimal digits.
std::string Escaped(int b, bool upper) {
  char buf[4];
  if (upper) {
    snprintf(buf, sizeof buf, "%%%02X", static_cast<guchar>(b));
  } else {
    snprintf(buf, sizeof buf, "%%%02x", static_cast<guchar>(b));
  }
  return buf;
}

bool IsLetterOrDigit(int b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
         (b >= 'a' && b <= 'z');
}

bool IsMark(int b) {
  return b != 0 && std::string("!()*-._").find(Byte(b)) != std::string::npos;
}

using plaincgi_test::RefHexValue;

TEST(UrlDecode, Table) {
  const struct {
    std::string in;
    std::optional<std::string> out;  // nullopt: NULL
  } cases[] = {
      {"", ""},
      {"+", " "},
      {"a+b%20c", "a b c"},
      {"%2F", "/"},
      {"%2f", "/"},
      {"%7E", "~"},
      {"%41", "A"},
      {"ab%41", "abA"},
      {"%41%42%43", "ABC"},
      {"%2B+%25", "+ %"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"ab%00cd", "ab"},
      {"%00", ""},
      {"%", std::nullopt},
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"a%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%zz", std::nullopt},
      {"%%41", std::nullopt},
      {"%FF", std::nullopt},
      {"%80", std::nullopt},
      {"%C3%A9", std::nullopt},
      {"ok%41%zz", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Decode(c.in), c.out) << "input: " << c.in;
  }
}

TEST(UrlEncode, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a b", "a+b"},
      {"/", "%2f"},
      {"~", "%7e"},
      {"-_.!*()", "-_.!*()"},
      {"AZaz09", "AZaz09"},
      {"'\n", "%27%0a"},
      {"\xC3\xA9", "%c3%a9"},
      {"\xE9", "%e9"},
      {"a=1&b=2", "a%3d1%26b%3d2"},
      {"100% +", "100%25+%2b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Encode(c.in), c.out) << "input: " << c.in;
  }
}

TEST(UrlCode, NullGivesNull) {
  EXPECT_EQ(cgi_util_str_urldecode(nullptr), nullptr);
  EXPECT_EQ(cgi_util_str_urlencode(nullptr), nullptr);
}

// Decoding and encoding are not inverse the other way round.
TEST(UrlCode, DecodeThenEncodeIsNoIdentity) {
  EXPECT_EQ(Encode(*Decode("%41")), "A");
  EXPECT_EQ(Encode(*Decode("%20")), "+");
}

TEST(UrlEncode, EveryByteValue) {
  std::string all;
  std::string all_expected;
  for (int b = 1; b < 256; ++b) {
    std::string expected;
    if (IsLetterOrDigit(b) || IsMark(b)) {
      expected = Byte(b);
    } else if (b == ' ') {
      expected = "+";
    } else {
      expected = Escaped(b, false);
    }
    EXPECT_EQ(Encode(Byte(b)), expected) << "byte 0x" << std::hex << b;
    all += Byte(b);
    all_expected += expected;
  }
  EXPECT_EQ(Encode(all), all_expected);
}

TEST(UrlDecode, EveryLiteralByteValue) {
  for (int b = 1; b < 256; ++b) {
    const std::optional<std::string> expected =
        b == '%' ? std::nullopt
                 : std::optional<std::string>(b == '+' ? " " : Byte(b));
    EXPECT_EQ(Decode(Byte(b)), expected) << "byte 0x" << std::hex << b;
  }
}

TEST(UrlDecode, EscapeOfEveryByteValueInBothCases) {
  for (int b = 0; b < 256; ++b) {
    // Only 7-bit values decode; "%00" ends the result at once.
    const std::optional<std::string> expected =
        b >= 0x80 ? std::nullopt
                  : std::optional<std::string>(b == 0 ? "" : Byte(b));
    for (bool upper : {false, true}) {
      const std::string in = Escaped(b, upper);
      EXPECT_EQ(Decode(in), expected) << "input: " << in;
      // Within other text, too; "%00" cuts off what follows.
      const std::optional<std::string> within =
          b >= 0x80
              ? std::nullopt
              : std::optional<std::string>(b == 0 ? "<" : "<" + Byte(b) + ">");
      EXPECT_EQ(Decode("<" + in + ">"), within) << "input: <" << in << ">";
    }
  }
}

// Every byte value in each digit position: only hexadecimal digits are
// accepted, and the first digit must keep the value below 0x80.
TEST(UrlDecode, EveryByteValueAsADigit) {
  for (int b = 1; b < 256; ++b) {
    const int v = RefHexValue(b);
    EXPECT_EQ(Decode("%4" + Byte(b)),
              v < 0 ? std::nullopt : std::optional<std::string>(Byte(0x40 + v)))
        << "second digit 0x" << std::hex << b;
    EXPECT_EQ(Decode("%" + Byte(b) + "1"),
              v < 0 || v >= 8 ? std::nullopt
                              : std::optional<std::string>(Byte(v * 16 + 1)))
        << "first digit 0x" << std::hex << b;
  }
}

// The encoding only ever holds letters, digits, the seven marks, "+" and
// "%" followed by two lowercase hexadecimal digits.
bool IsWellFormedEncoding(const std::string &s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<guchar>(s[i]);
    if (IsLetterOrDigit(c) || IsMark(c) || c == '+') continue;
    if (c != '%' || i + 2 >= s.size()) return false;
    for (size_t k = i + 1; k <= i + 2; ++k) {
      const auto d = static_cast<guchar>(s[k]);
      if (!((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f'))) return false;
    }
    i += 2;
  }
  return true;
}

// Many generated strings: any 7-bit string comes back from decoding its
// encoding, and one holding a byte 0x80 or above cannot come back, since
// its escape is refused.
TEST(UrlCode, EncodingRoundTripsOverGeneratedStrings) {
  std::mt19937 rng(20261222);
  // Half the bytes from the awkward ones, so escapes, "+" and "%" are common.
  const std::string awkward = " %+&=/~!*()-._'\"\n\r\t\x01\x7f";
  for (int round = 0; round < 5000; ++round) {
    const bool high = round % 4 == 3;
    const size_t length = rng() % 48;
    std::string s;
    for (size_t i = 0; i < length; ++i) {
      if (rng() % 2 == 0) {
        s += awkward[rng() % awkward.size()];
      } else {
        s += static_cast<char>(high ? 1 + rng() % 255 : 1 + rng() % 127);
      }
    }
    const auto encoded = Encode(s);
    ASSERT_TRUE(encoded.has_value()) << s;
    EXPECT_TRUE(IsWellFormedEncoding(*encoded)) << *encoded;
    const bool seven_bit = std::all_of(s.begin(), s.end(), [](char c) {
      return static_cast<guchar>(c) < 0x80;
    });
    EXPECT_EQ(Decode(*encoded),
              seven_bit ? std::optional<std::string>(s) : std::nullopt)
        << "encoding: " << *encoded;
  }
}

// The block for a result of a measured length (its terminator and the
// kernels' slack included) is refused (0) exactly where it would no longer
// fit in size_t, and so is every measure larger than that.
TEST(UrlCode, ResultSizeRefusesOverflow) {
  constexpr size_t kExtra = 1 + plaincgi::kernels::kSlack;
  const uint64_t largest = SIZE_MAX - kExtra;
  EXPECT_EQ(plaincgi::result_size(0), kExtra);
  EXPECT_EQ(plaincgi::result_size(5), 5 + kExtra);
  EXPECT_EQ(plaincgi::result_size(largest), SIZE_MAX);
  EXPECT_EQ(plaincgi::result_size(largest + 1), 0u);
  EXPECT_EQ(plaincgi::result_size(UINT64_MAX), 0u);
}

// Each marker stands in the output (or, for the failing decode, in what
// was written before the bad escape); for encoding it lies beyond the
// input's length, so a scratch buffer wiped over only n bytes would still
// hold it.  The shim scans each freed block over its whole usable size.
TEST(UrlCode, ScratchBlocksAndResultsAreZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string marker = "Zq7mark";
  const struct {
    const char *name;
    plaincgi_test::TransformFn transform;
    std::string in;
    std::optional<std::string> out;
    size_t min_frees;  // the result's block
  } cases[] = {
      {"decode", cgi_util_str_urldecode, "%41+" + marker, "A " + marker, 1},
      {"failing decode", cgi_util_str_urldecode, marker + "%zz", std::nullopt,
       1},
      {"decode to %00", cgi_util_str_urldecode, marker + "%00x", marker, 1},
      {"decoded text after %00", cgi_util_str_urldecode,
       "%00" + marker + "%00" + marker, "", 1},
      {"encode", cgi_util_str_urlencode, "////" + marker,
       "%2f%2f%2f%2f" + marker, 1},
  };
  for (const auto &c : cases) {
    bool result_ok = false;
    const auto scan =
        ScanTransform(c.transform, c.in, c.out, marker, &result_ok);
    EXPECT_TRUE(result_ok) << c.name;
    EXPECT_GE(scan.frees, c.min_frees) << c.name;
    EXPECT_EQ(scan.hits, 0u) << c.name;
  }
}

}  // namespace
