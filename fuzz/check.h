// A check that stays in every build of the fuzz targets: a failed one
// aborts, which libFuzzer reports as a crash and keeps the input.
#ifndef PLAINCGI_FUZZ_CHECK_H
#define PLAINCGI_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#include <string_view>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
              #condition);                                             \
      abort();                                                         \
    }                                                                  \
  } while (0)

namespace plaincgi_fuzz {

// Splits off the text before the next `separator` (all of `in` when there
// is none); `in` keeps what follows the separator.
inline std::string_view NextField(std::string_view *in, char separator) {
  const size_t end = in->find(separator);
  std::string_view field = in->substr(0, end);
  in->remove_prefix(end == std::string_view::npos ? in->size() : end + 1);
  return field;
}

}  // namespace plaincgi_fuzz

#endif  // PLAINCGI_FUZZ_CHECK_H
