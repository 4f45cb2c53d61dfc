// The byte tables of the text transforms, shared by every kernel: what a
// byte is and what it becomes.  Each is a 256-entry table built at compile
// time from the rule it states.
#ifndef PLAINCGI_UTIL_KERNELS_TABLES_H
#define PLAINCGI_UTIL_KERNELS_TABLES_H

#include <stddef.h>

#include <string_view>

#include <glib.h>

namespace plaincgi::kernels {

// Decoding "%XY": kEscapeHigh[X] | kEscapeLow[Y] is the escaped byte when X
// and Y are hexadecimal digits (either case) of a value below 0x80, and
// 0x100 or more otherwise.  So one comparison tells a valid escape.
//   kEscapeHigh: 16 * value for "0"-"7", 0x100 for every other byte (the
//                digits "8"-"F" as well: they would make an 8-bit value)
//   kEscapeLow:  the value for "0"-"9", "A"-"F", "a"-"f", 0x100 otherwise
struct EscapeTable {
  unsigned short v[256];
};
inline constexpr EscapeTable kEscapeHigh = [] {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = 0x100;
  }
  for (int c = '0'; c <= '7'; ++c) {
    t.v[c] = static_cast<unsigned short>((c - '0') << 4);
  }
  return t;
}();
inline constexpr EscapeTable kEscapeLow = [] {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = 0x100;
  }
  for (int c = '0'; c <= '9'; ++c) {
    t.v[c] = static_cast<unsigned short>(c - '0');
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    t.v[c] = static_cast<unsigned short>(c - 'A' + 10);
    t.v[c + ('a' - 'A')] = static_cast<unsigned short>(c - 'A' + 10);
  }
  return t;
}();

// The byte "%XY" at `at` stands for, or 0x100 or more when it is not a
// valid 7-bit escape.  Reads at[1] and at[2].
inline unsigned escape_value(const guchar *at) {
  return kEscapeHigh.v[at[1]] | kEscapeLow.v[at[2]];
}

// What the decoder writes for a byte that is not "%": a space for "+",
// every other byte as it is.
struct ByteTable {
  guchar v[256];
};
inline constexpr ByteTable kPlusAsSpace = [] {
  ByteTable t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = static_cast<guchar>(c);
  }
  t.v[static_cast<guchar>('+')] = ' ';
  return t;
}();

// What the encoder writes for each byte: the byte itself for "0"-"9",
// "A"-"Z", "a"-"z" and the seven marks ! ( ) * - . _, "+" for the space,
// and "%" with two lowercase hexadecimal digits for every other byte.  The
// text is always three bytes long, `length` of them count.
struct Encoded {
  guchar length;
  guchar text[3];
};
struct EncodeTable {
  Encoded with[256];
};
inline constexpr EncodeTable kUrlEncoded = [] {
  constexpr char kLowerHex[] = "0123456789abcdef";
  EncodeTable t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {3,
                 {'%', static_cast<guchar>(kLowerHex[c >> 4]),
                  static_cast<guchar>(kLowerHex[c & 0x0f])}};
  }
  auto keep = [&t](int c) { t.with[c] = {1, {static_cast<guchar>(c), 0, 0}}; };
  for (int c = '0'; c <= '9'; ++c) {
    keep(c);
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    keep(c);
    keep(c + ('a' - 'A'));
  }
  for (unsigned char c : std::string_view("!()*-._")) {
    keep(c);
  }
  t.with[static_cast<guchar>(' ')] = {1, {'+', 0, 0}};
  return t;
}();

// What HTML escaping writes for each byte: & < > " ' become &amp; &lt;
// &gt; &quot; &#x27;, a line feed "<br/>" and a line feed, a carriage
// return and a backspace nothing; every other byte stands for itself.  The
// text is always kMaxReplacement bytes long, `length` of them count.
inline constexpr size_t kMaxReplacement = 6;
struct Replacement {
  guchar length;
  guchar text[kMaxReplacement];
};
struct HtmlTable {
  Replacement with[256];
};
inline constexpr HtmlTable kHtml = [] {
  HtmlTable t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {1, {static_cast<guchar>(c)}};
  }
  auto set = [&t](guchar c, std::string_view text) {
    t.with[c] = {static_cast<guchar>(text.size()), {}};
    for (size_t i = 0; i < text.size(); ++i) {
      t.with[c].text[i] = static_cast<guchar>(text[i]);
    }
  };
  set('&', "&amp;");
  set('<', "&lt;");
  set('>', "&gt;");
  set('"', "&quot;");
  set('\'', "&#x27;");
  set('\n', "<br/>\n");
  set('\r', "");
  set('\b', "");
  return t;
}();

// Whether HTML escaping writes the byte as something else.
inline bool html_changes(guchar c) {
  return kHtml.with[c].length != 1 || kHtml.with[c].text[0] != c;
}

// Whether URL encoding writes the byte as something else.
inline bool url_changes(guchar c) {
  return kUrlEncoded.with[c].length != 1 || kUrlEncoded.with[c].text[0] != c;
}

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_TABLES_H
