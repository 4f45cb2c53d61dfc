// URL decoding of UTF-8 text: the escapes browsers send for letters
// outside ASCII, checked strictly against RFC 3629.
#include <stdio.h>
#include <string.h>

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "plaincgi.h"
#include "plaincgi.hpp"
#include "reference.h"
#include "transform.h"
#include "wipe_shim.h"

using plaincgi_test::Apply;

namespace {

std::optional<std::string> Decode(const std::string &in) {
  return Apply(cgi_util_str_urldecode_utf8, in);
}

// Every byte of `s` as an uppercase escape.
std::string Escaped(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[4];
    snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}

// The UTF-8 bytes of code point `cp` (no checks: for building inputs).
std::string Utf8(unsigned long cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

TEST(UrlDecodeUtf8, Table) {
  const struct {
    const char *in;
    std::optional<std::string> out;
  } cases[] = {
      // The coding itself, as in the strict decoder.
      {"", ""},
      {"a+b%20c", "a b c"},
      {"%2F%2f", "//"},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"100%", std::nullopt},
      {"%00", std::nullopt},
      {"ab%00cd", std::nullopt},
      // Text from browsers.
      {"Zo%C3%AB", "Zo\xc3\xab"},
      {"Zo%c3%ab", "Zo\xc3\xab"},
      {"%E2%82%AC+5", "\xe2\x82\xac 5"},
      {"%E6%97%A5%E6%9C%AC%E8%AA%9E", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"%3Cb%3EZo%C3%AB%3C%2Fb%3E+%26", "<b>Zo\xc3\xab</b> &"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},  // literal bytes are checked too
      {"Zo%C3\xab", "Zo\xc3\xab"},   // half escaped, half literal
      // Not UTF-8.
      {"%C0%AF", std::nullopt},        // overlong "/"
      {"%C1%BF", std::nullopt},        // overlong
      {"%E0%80%AF", std::nullopt},     // overlong "/"
      {"%E0%9F%BF", std::nullopt},     // overlong U+07FF
      {"%F0%8F%BF%BF", std::nullopt},  // overlong U+FFFF
      {"%ED%A0%80", std::nullopt},     // surrogate U+D800
      {"%ED%BF%BF", std::nullopt},     // surrogate U+DFFF
      {"%F4%90%80%80", std::nullopt},  // U+110000
      {"%F5%80%80%80", std::nullopt},  // lead byte F5
      {"%FF", std::nullopt},           // lead byte FF
      {"%FE", std::nullopt},           // lead byte FE
      {"%C3", std::nullopt},           // truncated two-byte sequence
      {"%E2%82", std::nullopt},        // truncated three-byte sequence
      {"%F0%9F%98", std::nullopt},     // truncated four-byte sequence
      {"%C3+", std::nullopt},          // continuation byte missing
      {"%A9", std::nullopt},           // stray continuation byte
      {"a%80b", std::nullopt},         // stray continuation byte
      {"%C3%A9%A9", std::nullopt},     // one continuation too many
      {"\xc3", std::nullopt},          // literal, truncated
      {"\xed\xa0\x80", std::nullopt},  // literal surrogate
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Decode(c.in), c.out) << c.in;
  }
  EXPECT_EQ(cgi_util_str_urldecode_utf8(nullptr), nullptr);
}

TEST(UrlDecodeUtf8, EveryLengthAtItsEdges) {
  // The first and last code point of each length, and the edges around
  // the surrogates, escaped (either case) and literal.
  const unsigned long valid[] = {0x01,    0x7f,     0x80,    0x7ff,  0x800,
                                 0xd7ff,  0xe000,   0xfffd,  0xffff, 0x10000,
                                 0xfffff, 0x100000, 0x10ffff};
  for (unsigned long cp : valid) {
    const std::string text = Utf8(cp);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
    EXPECT_EQ(Decode(Escaped(text)), text);
    std::string lower = Escaped(text);
    for (char &c : lower) c = static_cast<char>(g_ascii_tolower(c));
    EXPECT_EQ(Decode(lower), text);
    EXPECT_EQ(Decode("x" + text + "y"), "x" + text + "y");
    // Cut anywhere inside, the sequence is refused.
    for (size_t cut = 1; cut < text.size(); ++cut) {
      EXPECT_EQ(Decode(Escaped(text.substr(0, cut))), std::nullopt);
    }
  }
  for (unsigned long cp :
       {0xd800ul, 0xdbfful, 0xdc00ul, 0xdffful, 0x110000ul, 0x1ffffful}) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
    EXPECT_EQ(Decode(Escaped(Utf8(cp))), std::nullopt);
  }
}

TEST(UrlDecodeUtf8, SameAsStrictDecoderOnSevenBitText) {
  // Both decoders agree on every 7-bit escape and byte, but for "%00",
  // which the strict one cuts at and this one refuses.
  for (int b = 0; b < 0x80; ++b) {
    char escape[4];
    snprintf(escape, sizeof escape, "%%%02x", b);
    const std::string in = std::string("a") + escape + "b";
    if (b == 0) {
      EXPECT_EQ(Decode(in), std::nullopt);
      continue;
    }
    EXPECT_EQ(Decode(in), Apply(cgi_util_str_urldecode, in)) << in;
    if (b != 0) {
      const std::string literal(1, static_cast<char>(b));
      EXPECT_EQ(Decode(literal), Apply(cgi_util_str_urldecode, literal));
    }
  }
}

TEST(UrlDecodeUtf8, AgreesWithGlibOnRandomBytes) {
  // Random escapes and bytes, biased towards UTF-8 lead and continuation
  // bytes: the result is non-NULL exactly when GLib's g_utf8_validate
  // accepts the decoded bytes (which it refuses when they hold a zero),
  // and then it is those bytes.
  std::mt19937 rng(20261224);
  const unsigned char interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                       0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0,
                                       0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1,
                                       0xf3, 0xf4, 0xf5, 0xff};
  size_t accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    std::string bytes;
    const size_t length = rng() % 12;
    for (size_t k = 0; k < length; ++k) {
      const unsigned char b = rng() % 3 == 0
                                  ? static_cast<unsigned char>(rng() % 256)
                                  : interesting[rng() % sizeof interesting];
      if (b != 0 && b != '%' && b != '+' && rng() % 4 == 0) {
        in += static_cast<char>(b);
      } else {
        in += Escaped(std::string(1, static_cast<char>(b)));
      }
      bytes += static_cast<char>(b);
    }
    const bool glib = g_utf8_validate(
        bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    const auto got = Decode(in);
    EXPECT_EQ(got.has_value(), glib) << in;
    if (got && glib) {
      EXPECT_EQ(*got, bytes) << in;
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 1000u);  // the property was tested both ways
}

TEST(UrlDecodeUtf8, CppLayer) {
  EXPECT_EQ(plaincgi::url_decode_utf8("Zo%C3%AB").view(), "Zo\xc3\xab");
  EXPECT_FALSE(plaincgi::url_decode_utf8("%C0%AF"));
  EXPECT_FALSE(plaincgi::url_decode_utf8(nullptr));
}

TEST(UrlDecodeUtf8, WhatItWroteIsZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string marker = "Zq7mark";
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"%C3%A9" + marker, "\xc3\xa9" + marker},
      {marker + "%C3", std::nullopt},  // refused after the marker was written
      {marker + "%zz", std::nullopt},
      {marker + "%00", std::nullopt},
  };
  for (const auto &c : cases) {
    bool result_ok = false;
    const auto scan = plaincgi_test::ScanTransform(
        cgi_util_str_urldecode_utf8, c.in, c.out, marker, &result_ok);
    EXPECT_TRUE(result_ok) << c.in;
    EXPECT_GE(scan.frees, c.out ? 1u : 0u) << c.in;
    EXPECT_EQ(scan.hits, 0u) << c.in;
  }
}

}  // namespace
