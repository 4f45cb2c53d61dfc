// How form data splits into pairs, written out plainly for tests and fuzz
// targets to compare the parse with.
#ifndef PLAINCGI_TESTS_FORM_PAIRS_H
#define PLAINCGI_TESTS_FORM_PAIRS_H

#include <string_view>

namespace plaincgi_test {

// Calls visit(key, value) with the two sides, still URL-coded, of each
// "&"-separated segment of `source` that holds an "=", split at its first
// "=", in order.
template <typename Visit>
void ForEachRawPair(std::string_view source, Visit &&visit) {
  for (;;) {
    const size_t amp = source.find('&');
    const std::string_view segment = source.substr(0, amp);
    const size_t eq = segment.find('=');
    if (eq != std::string_view::npos) {
      visit(segment.substr(0, eq), segment.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    source.remove_prefix(amp + 1);
  }
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_FORM_PAIRS_H
