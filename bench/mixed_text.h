// Mixed-language form text for the UTF-8 decoder's benchmarks: what a name
// or a short message field holds when people write in several scripts.
// Sentences of words drawn from English, French, German, Spanish,
// Russian, Greek, Chinese, Japanese, Korean, Arabic and Hindi, with
// punctuation and now and then an emoji, escaped as a browser escapes form
// fields (application/x-www-form-urlencoded): letters, digits and "*-._"
// as they are, a space as "+", every other byte as "%" and two upper case
// hexadecimal digits.  About a quarter of the escaped bytes start an
// escape.
#ifndef PLAINCGI_BENCH_MIXED_TEXT_H
#define PLAINCGI_BENCH_MIXED_TEXT_H

#include <stddef.h>

#include <string>

#include "bench_summary.h"

namespace plaincgi_bench {

// The words, each in UTF-8, and the emoji.
inline const char *const kMixedWords[] = {
    // English, French, German, Spanish
    "hello",
    "order",
    "delivery",
    "tomorrow",
    "thanks",
    "please",
    "the",
    "caf\xc3\xa9",
    "r\xc3\xa9sum\xc3\xa9",
    "tr\xc3\xa8s",
    "gar\xc3\xa7on",
    "\xc3\xa0",
    "f\xc3\xbcr",
    "Gr\xc3\xbc\xc3\x9f"
    "e",
    "M\xc3\xbcller",
    "stra\xc3\x9f"
    "e",
    "ma\xc3\xb1"
    "ana",
    "se\xc3\xb1or",
    "gracias",
    // Russian, Greek
    "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",          // привет
    "\xd1\x81\xd0\xbf\xd0\xb0\xd1\x81\xd0\xb8\xd0\xb1\xd0\xbe",  // спасибо
    "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",          // Москва
    "\xce\xba\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81"
    "\xce\xb1",                              // καλημέρα
                                             // Chinese, Japanese, Korean
    "\xe4\xbd\xa0\xe5\xa5\xbd",              // 你好
    "\xe8\xb0\xa2\xe8\xb0\xa2",              // 谢谢
    "\xe5\x8c\x97\xe4\xba\xac\xe5\xb8\x82",  // 北京市
    "\xe3\x81\x82\xe3\x82\x8a\xe3\x81\x8c\xe3\x81\xa8\xe3\x81"
    "\x86",                      // ありがとう
    "\xe6\x9d\xb1\xe4\xba\xac",  // 東京
    "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a"
    "\x94",                                      // 안녕하세요
                                                 // Arabic, Hindi
    "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",  // مرحبا
    "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4"
    "\xa4\xe0\xa5\x87",  // नमस्ते
                         // numbers and names written in ASCII
    "2024",
    "42",
    "Anna",
    "Tokyo",
    "Berlin",
};
inline const char *const kMixedEmoji[] = {
    "\xf0\x9f\x98\x80", "\xf0\x9f\x91\x8d", "\xe2\x9d\xa4\xef\xb8\x8f",
    "\xf0\x9f\x8e\x89", "\xf0\x9f\x99\x8f",
};
inline const char kMixedPunctuation[] = ",.!?:";

// Appends `text` escaped as a browser escapes a form field.
inline void append_form_escaped(std::string *out, const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                      (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
                      c == '.' || c == '_';
    if (kept) {
      *out += static_cast<char>(c);
    } else if (c == ' ') {
      *out += '+';
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

// Exactly n bytes of escaped mixed-language text.  Words are escaped
// whole and never cut: near the end, words that do not fit are skipped
// (twenty in a row end the text), and what is missing is filled with "+".
inline std::string mixed_text(size_t n, unsigned seed) {
  Rng rng(seed);
  std::string s;
  constexpr size_t kWords = sizeof kMixedWords / sizeof kMixedWords[0];
  constexpr size_t kEmoji = sizeof kMixedEmoji / sizeof kMixedEmoji[0];
  for (int misses = 0; misses < 20;) {
    std::string word;
    if (!s.empty()) {
      word += ' ';
    }
    word += kMixedWords[rng.below(kWords)];
    const size_t roll = rng.below(10);
    if (roll == 0) {
      word += kMixedPunctuation[rng.below(sizeof kMixedPunctuation - 1)];
    } else if (roll == 1) {
      word += kMixedEmoji[rng.below(kEmoji)];
    }
    std::string escaped;
    append_form_escaped(&escaped, word);
    if (s.size() + escaped.size() > n) {
      ++misses;
      continue;
    }
    misses = 0;
    s += escaped;
  }
  s.append(n - s.size(), '+');
  return s;
}

}  // namespace plaincgi_bench

#endif  // PLAINCGI_BENCH_MIXED_TEXT_H
