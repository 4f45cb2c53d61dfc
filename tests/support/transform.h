// Helpers for tests of the string transforms: running one on a string, and
// scanning the blocks freed while one runs for a marker.
#ifndef PLAINCGI_TESTS_TRANSFORM_H
#define PLAINCGI_TESTS_TRANSFORM_H

#include <stddef.h>
#include <string.h>

#include <optional>
#include <string>

#include "plaincgi.h"
#include "wipe_shim.h"

namespace plaincgi_test {

using TransformFn = gchar *(*)(const gchar *);

// The transform's result as a string (nullopt for NULL), released with the
// wiping release as a caller would.
inline std::optional<std::string> Apply(TransformFn transform,
                                        const std::string &in) {
  gchar *out = transform(in.c_str());
  if (out == nullptr) {
    return std::nullopt;
  }
  std::string copy(out);
  cgi_util_zero_free_str(out);
  return copy;
}

// Runs `transform` on `in` under ScanFrees and releases the result with
// the wiping release.  `result_ok` tells whether the result was `expected`
// (nullopt: NULL).
inline FreeScan ScanTransform(TransformFn transform, const std::string &in,
                              const std::optional<std::string> &expected,
                              const std::string &marker, bool *result_ok) {
  return ScanFrees(marker, [&] {
    gchar *out = transform(in.c_str());
    *result_ok = expected
                     ? out != nullptr && strcmp(out, expected->c_str()) == 0
                     : out == nullptr;
    cgi_util_zero_free_str(out);
  });
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_TRANSFORM_H
