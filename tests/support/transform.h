// Helpers for tests of the string transforms: running one on a string, and
// scanning the blocks freed while some code runs for a marker.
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

struct FreeScan {
  size_t hits;   // freed blocks that still held the marker
  size_t frees;  // all blocks freed
};

// Runs `body` while the interposed free() looks for `marker` in every
// released block, over the block's whole usable size.  `body` must not
// free anything of its own that holds the marker.
template <typename Body>
FreeScan ScanFrees(const std::string &marker, Body body) {
  wipe_marker_set(marker.data(), marker.size());
  body();
  const FreeScan scan{wipe_marker_hits(), wipe_marker_frees()};
  wipe_marker_set(nullptr, 0);
  return scan;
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
