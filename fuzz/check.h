// A check that stays in every build of the fuzz targets: a failed one
// aborts, which libFuzzer reports as a crash and keeps the input.
#ifndef PLAINCGI_FUZZ_CHECK_H
#define PLAINCGI_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
              #condition);                                             \
      abort();                                                         \
    }                                                                  \
  } while (0)

namespace plaincgi_fuzz {

// The value of a hexadecimal digit in either case, or -1.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace plaincgi_fuzz

#endif  // PLAINCGI_FUZZ_CHECK_H
