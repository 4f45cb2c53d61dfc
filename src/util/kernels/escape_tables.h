// The byte tables of the two escapes for text that goes into JSON strings
// and HTML attribute values, shared by every kernel.  Built at compile time
// from the rule each states, in the shape of the HTML table in tables.h.
#ifndef PLAINCGI_UTIL_KERNELS_ESCAPE_TABLES_H
#define PLAINCGI_UTIL_KERNELS_ESCAPE_TABLES_H

#include <stddef.h>

#include <string_view>

#include <glib.h>

#include "util/kernels/tables.h"

namespace plaincgi::kernels {

// Sets the entry of `c` in `table` to `text`.
constexpr void set_replacement(HtmlTable &table, guchar c,
                               std::string_view text) {
  table.with[c] = {static_cast<guchar>(text.size()), {}};
  for (size_t i = 0; i < text.size(); ++i) {
    table.with[c].text[i] = static_cast<guchar>(text[i]);
  }
}

// What the JSON escape writes for each byte on its own: '"' and '\' after
// a backslash; backspace, form feed, line feed, carriage return and tab as
// \b \f \n \r \t; every other byte below 0x20 as \u00XX (lowercase hex);
// "<", ">" and "&" as \u003c \u003e \u0026, so that the text cannot end a
// script element or start an entity; every other byte as itself.  U+2028
// and U+2029 (E2 80 A8, E2 80 A9) are three bytes, so the kernels look at
// them apart from this table (kJsonLineSeparator below).
inline constexpr HtmlTable kJson = [] {
  constexpr char kLowerHex[] = "0123456789abcdef";
  HtmlTable t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {1, {static_cast<guchar>(c)}};
  }
  for (int c = 0; c < 0x20; ++c) {
    const char text[] = {
        '\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 0x0f]};
    set_replacement(t, static_cast<guchar>(c), std::string_view(text, 6));
  }
  set_replacement(t, '\b', "\\b");
  set_replacement(t, '\f', "\\f");
  set_replacement(t, '\n', "\\n");
  set_replacement(t, '\r', "\\r");
  set_replacement(t, '\t', "\\t");
  set_replacement(t, '"', "\\\"");
  set_replacement(t, '\\', "\\\\");
  set_replacement(t, '<', "\\u003c");
  set_replacement(t, '>', "\\u003e");
  set_replacement(t, '&', "\\u0026");
  return t;
}();

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR end a line in
// JavaScript, so they are escaped as well: E2 80 A8 and E2 80 A9 become
// \u2028 and \u2029, three bytes into six.
inline constexpr guchar kLineSeparatorLead = 0xe2;
inline constexpr size_t kLineSeparatorLength = 3;

// Whether the bytes at `s` (three of them readable) are U+2028 or U+2029.
inline bool is_line_separator(const guchar *s) {
  return s[0] == 0xe2 && s[1] == 0x80 && (s[2] | 1) == 0xa9;
}

// Writes the escape of the separator at `s` at out + o (six bytes).
inline void write_line_separator(const guchar *s, guchar *out, size_t &o) {
  static constexpr guchar kText[2][6] = {{'\\', 'u', '2', '0', '2', '8'},
                                         {'\\', 'u', '2', '0', '2', '9'}};
  for (size_t k = 0; k < 6; ++k) {
    out[o + k] = kText[s[2] & 1][k];
  }
  o += 6;
}

// The length the JSON escape writes for n bytes of well-formed UTF-8, a
// byte at a time: each byte's entry, and three more for each separator
// (a well-formed sequence has its two other bytes after its lead).
inline uint64_t json_length_bytes(const guchar *in, size_t n) {
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    length += kJson.with[in[i]].length;
    if (in[i] == kLineSeparatorLead && is_line_separator(in + i)) {
      length += 6 - kLineSeparatorLength;
    }
  }
  return length;
}

// What the value escape writes for each byte: & < > " ' as &amp; &lt; &gt;
// &quot; &#39;, every other byte (line breaks and controls included) as
// itself.  Right for attribute values in either quotes and for the text of
// <textarea>, <pre> and <title>, where a line break must stay a line break.
inline constexpr HtmlTable kHtmlValue = [] {
  HtmlTable t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {1, {static_cast<guchar>(c)}};
  }
  set_replacement(t, '&', "&amp;");
  set_replacement(t, '<', "&lt;");
  set_replacement(t, '>', "&gt;");
  set_replacement(t, '"', "&quot;");
  set_replacement(t, '\'', "&#39;");
  return t;
}();

}  // namespace plaincgi::kernels

#endif  // PLAINCGI_UTIL_KERNELS_ESCAPE_TABLES_H
