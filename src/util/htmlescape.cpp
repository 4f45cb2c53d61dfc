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

}  // namespace

extern "C" {

gchar *cgi_util_str_htmlescape(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  const size_t size = plaincgi::scratch_size(n, kMaxReplacement);
  if (size == 0) {
    return nullptr;
  }
  plaincgi::Scratch scratch(size);
  guchar *out = scratch.data();
  size_t o = 0;
  size_t i = 0;
#if PLAINCGI_SSE2
  plaincgi::transform_blocks<html_specials, 4>(in, n, i, out, o, escape_one);
  plaincgi::transform_blocks<html_specials, 1>(in, n, i, out, o, escape_one);
  if (n >= plaincgi::kBlock) {
    plaincgi::finish_blocks<html_specials>(in, n, i, out, o, size, escape_one);
  }
#endif
  while (i < n) {
#if PLAINCGI_SSE2
    plaincgi::copy_plain_blocks<html_specials>(in, n, i, out, o);
    if (i >= n) {
      break;
    }
#endif
    // Special bytes often come in runs, so stay here while they do.
    do {
      escape_one(in + i, out, o);
      i += 1;
    } while (i < n && kHtml.is_special[in[i]]);
  }
  scratch.set_written(o);
  return plaincgi::exact_copy(out, o);
}

}  // extern "C"
