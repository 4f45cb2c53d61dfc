// HTML escaping of arbitrary text.
//
// Runs of bytes that pass unchanged are copied in blocks: with SSE2 (always
// there on x86-64) 16 bytes are classified and stored at a time; elsewhere,
// and for the last few bytes, one byte at a time through a table.  Either
// way the output is the same byte for byte.
#include <string.h>

#include <string_view>

#include "plaincgi.h"
#include "util/scratch.h"

namespace {

// The longest replacement, "&#x27;" or "<br/>\n".
constexpr size_t kMaxReplacement = 6;

struct Replacement {
  guchar length;
  guchar text[kMaxReplacement + 1];
};

// What each byte becomes.  Most bytes stand for themselves; the special
// ones are & < > " ' (the markup characters), the line feed (a line
// break), and the carriage return and backspace (dropped).
constexpr auto kHtml = [] {
  struct Table {
    bool is_special[256];
    Replacement with[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    t.with[c] = {1, {static_cast<guchar>(c)}};
  }
  auto set = [&t](guchar c, std::string_view text) {
    t.is_special[c] = true;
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

// Escapes the byte at `at` into out + o.  Always kMaxReplacement bytes
// are stored (within the 6n bytes, since every byte before this one took
// at most six), `length` of them kept.
inline bool escape_one(const guchar *at, guchar *out, size_t &o) {
  const Replacement &r = kHtml.with[*at];
  memcpy(out + o, r.text, kMaxReplacement);
  o += r.length;
  return true;
}

#if PLAINCGI_SSE2
// Bit i set when byte i of `v` is one of the special bytes.
inline unsigned html_specials(__m128i v) {
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i markup = _mm_or_si128(_mm_or_si128(is('&'), is('<')),
                                      _mm_or_si128(is('>'), is('"')));
  const __m128i other = _mm_or_si128(_mm_or_si128(is('\''), is('\n')),
                                     _mm_or_si128(is('\r'), is('\b')));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(markup, other)));
}
#endif

// How HTML escaping fills the shared transform frame.
struct HtmlCode {
  static constexpr size_t kFactor = kMaxReplacement;
  static bool changes(guchar c) { return kHtml.is_special[c]; }
  static bool change(const guchar *at, guchar *out, size_t &o) {
    return escape_one(at, out, o);
  }
#if PLAINCGI_SSE2
  static unsigned specials(__m128i v) { return html_specials(v); }
#endif
};

}  // namespace

extern "C" {

gchar *cgi_util_str_htmlescape(const gchar *str) {
  return plaincgi::expand_bytes<HtmlCode>(str);
}

}  // extern "C"
