// Byte-by-byte versions of the text transforms, written from their rules
// and independent of the library's code: what the tests and fuzz targets
// compare the library's output with.
#ifndef PLAINCGI_TESTS_REFERENCE_H
#define PLAINCGI_TESTS_REFERENCE_H

#include <string.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <glib.h>

namespace plaincgi_test {

// The value of a hexadecimal digit in either case, or -1.
inline int RefHexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What HTML escaping makes of the byte `c` on its own.
inline std::string RefHtmlByte(guchar c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#x27;";
    case '\n':
      return "<br/>\n";
    case '\r':
    case '\b':
      return "";
    default:
      return std::string(1, static_cast<char>(c));
  }
}

inline std::string RefHtml(std::string_view in) {
  std::string out;
  for (const char c : in) {
    out += RefHtmlByte(static_cast<guchar>(c));
  }
  return out;
}

// Whether URL encoding leaves the byte as it is: letters, digits and the
// seven marks.
inline bool RefEncodeKeeps(guchar c) {
  return g_ascii_isalnum(c) || (c != 0 && strchr("!()*-._", c) != nullptr);
}

inline std::string RefEncode(std::string_view in) {
  std::string out;
  for (const char ch : in) {
    const auto c = static_cast<guchar>(ch);
    if (RefEncodeKeeps(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char escape[4];
      g_snprintf(escape, sizeof escape, "%%%02x", c);
      out += escape;
    }
  }
  return out;
}

// "+" a space and "%XY" the byte XY, where that is below `limit`; nullopt
// for any other escape.
inline std::optional<std::string> RefPercentDecode(std::string_view in,
                                                   int limit) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<guchar>(in[i]);
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += static_cast<char>(c);
    } else {
      if (i + 2 >= in.size()) {
        return std::nullopt;
      }
      const int hi = RefHexValue(static_cast<guchar>(in[i + 1]));
      const int lo = RefHexValue(static_cast<guchar>(in[i + 2]));
      if (hi < 0 || lo < 0 || hi * 16 + lo >= limit) {
        return std::nullopt;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

// The decoded bytes, a decoded zero byte included; nullopt where decoding
// fails.
inline std::optional<std::string> RefDecodeBytes(std::string_view in) {
  return RefPercentDecode(in, 0x80);
}

// What cgi_util_str_urldecode answers: the decoded string, which a decoded
// zero ends; nullopt where decoding fails.
inline std::optional<std::string> RefDecode(std::string_view in) {
  std::optional<std::string> out = RefDecodeBytes(in);
  if (out) {
    out->resize(strlen(out->c_str()));
  }
  return out;
}

// Whether the bytes are well-formed UTF-8 (RFC 3629) without a zero byte,
// worked out from the code points: the length the first byte announces,
// continuation bytes 10xxxxxx, and the code point neither overlong, nor a
// surrogate, nor above U+10FFFF, nor zero.
inline bool RefUtf8Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<guchar>(s[i]);
    size_t length;
    unsigned long cp;
    if (c < 0x80) {
      length = 1, cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto d = static_cast<guchar>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp == 0 || cp < kLeast[length] || (cp >= 0xd800 && cp <= 0xdfff) ||
        cp > 0x10ffff) {
      return false;
    }
    i += length;
  }
  return true;
}

// What the UTF-8 decoder answers: "+" a space, "%XY" any byte but zero,
// and the result well-formed UTF-8; nullopt otherwise.
inline std::optional<std::string> RefDecodeUtf8(std::string_view in) {
  std::optional<std::string> out = RefPercentDecode(in, 0x100);
  if (out && !RefUtf8Valid(*out)) return std::nullopt;
  return out;
}

// The pieces of a header field value between ";" bytes, as offsets
// (start, first "=" or the piece's end, end) and the number of bytes
// before that "=" which are no token byte (RFC 9110: letters, digits and
// !#$%&'*+-.^_`|~); a ";" at the very end starts no piece.  nullopt when
// a byte is a control byte other than tab, or DEL: no field value holds
// one.
using RefPiece = std::tuple<size_t, size_t, size_t, size_t>;
inline std::optional<std::vector<RefPiece>> RefSplitPairs(std::string_view in) {
  const auto token = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z') ||
           (c != 0 &&
            std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                std::string_view::npos);
  };
  for (unsigned char c : in) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  }
  std::vector<RefPiece> pieces;
  for (size_t start = 0; start < in.size();) {
    size_t end = in.find(';', start);
    if (end == std::string_view::npos) end = in.size();
    const size_t eq = in.substr(start, end - start).find('=');
    const size_t divider = eq == std::string_view::npos ? end : start + eq;
    size_t non_token = 0;
    for (size_t k = start; k < divider; ++k) {
      non_token += !token(static_cast<unsigned char>(in[k]));
    }
    pieces.emplace_back(start, divider, end, non_token);
    start = end + 1;
  }
  return pieces;
}

// What the value escape makes of text: & < > " ' as entities, every other
// byte as it is.
inline std::string RefHtmlValue(std::string_view in) {
  std::string out;
  for (const char c : in) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The JSON string text of UTF-8 text, worked out a code point at a time
// from RefUtf8Valid's decoding rules: the short escapes, \u00XX for the
// other controls, \u003c \u003e \u0026 \u2028 \u2029, every other
// code point's bytes as they are.  nullopt when the text is not
// well-formed UTF-8 without a zero byte.
inline std::optional<std::string> RefJson(std::string_view in) {
  if (!RefUtf8Valid(in)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<guchar>(in[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    unsigned long cp = length == 1 ? c : c & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      cp = cp << 6 | (static_cast<guchar>(in[i + k]) & 0x3f);
    }
    char escape[8];
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' ||
               cp == 0x2028 || cp == 0x2029) {
      g_snprintf(escape, sizeof escape, "\\u%04lx", cp);
      out += escape;
    } else {
      out.append(in.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_REFERENCE_H
