// The form bodies of the parsing benchmarks, shared by the in-process
// benchmark and the whole-process memory driver.
#ifndef PLAINCGI_BENCH_FORM_BODIES_H
#define PLAINCGI_BENCH_FORM_BODIES_H

#include <stddef.h>

#include <string>

#include "bench_summary.h"

namespace plaincgi_bench {

inline constexpr char kLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Text that is already URL-coded, about 10 % of it "+" or an escape.
inline void append_value(std::string &s, Rng &rng, size_t length) {
  static const char *const kEscapes[] = {"%2C", "%2E", "%27", "%0A",
                                         "%3F", "%26", "%3D", "%21"};
  const size_t end = s.size() + length;
  while (s.size() < end) {
    const size_t roll = rng.below(100);
    if (roll < 7) {
      s += '+';
    } else if (roll < 10 && s.size() + 3 <= end) {
      s += kEscapes[rng.below(8)];
    } else {
      s += kLetters[rng.below(sizeof kLetters - 1)];
    }
  }
}

// realistic  named fields with text values of 20-300 bytes, about 10 %
//            of it escaped ("+" and "%XX")
// tiny       "k=v" pairs, a million of them in 4 MiB
// large      pairs of 4 KiB, 1024 of them in 4 MiB
// empty      "=" pairs (an empty key and value), two million in 4 MiB: the
//            most pairs a body of its size can hold
enum class Shape { kRealistic, kTiny, kLarge, kEmpty };

// A body of exactly `size` bytes; returns the number of pairs in it.
inline size_t make_body(Shape shape, size_t size, std::string *body) {
  Rng rng(static_cast<unsigned>(shape) + 7);
  std::string &s = *body;
  s.clear();
  size_t pairs = 0;
  while (s.size() < size) {
    if (!s.empty()) {
      s += '&';
    }
    const size_t left = size > s.size() ? size - s.size() : 0;
    switch (shape) {
      case Shape::kRealistic:
        s += "field_" + std::to_string(pairs % 500) + "=";
        append_value(s, rng, 20 + rng.below(281));
        break;
      case Shape::kTiny:
        s += "k=v";
        break;
      case Shape::kEmpty:
        s += "=";
        break;
      case Shape::kLarge: {
        // Exactly 4 KiB with its "&", so that every size holds whole pairs.
        const std::string key = "v" + std::to_string(10000 + pairs) + "=";
        const size_t value = 4096 - key.size() - 1;
        s += key;
        append_value(s, rng, left < value ? left : value);
        break;
      }
    }
    ++pairs;
  }
  s.resize(size);
  // A cut that leaves the last segment a key without its "=" would make
  // GLib refuse the whole body (after parsing all of it), so that its row
  // timed a failure: the key's last byte becomes the "=".
  const size_t last = s.rfind('&') == std::string::npos ? 0 : s.rfind('&') + 1;
  if (last < s.size() && s.find('=', last) == std::string::npos) {
    s.back() = '=';
  }
  // What the parser will find: the segments that hold an "=".
  pairs = 0;
  for (size_t start = 0; start <= s.size();) {
    size_t end = s.find('&', start);
    end = end == std::string::npos ? s.size() : end;
    pairs += s.find('=', start) < end;
    start = end + 1;
  }
  return pairs;
}

}  // namespace plaincgi_bench

#endif  // PLAINCGI_BENCH_FORM_BODIES_H
