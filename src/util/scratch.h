// Internal helpers shared by the text transforms.
#ifndef PLAINCGI_UTIL_SCRATCH_H
#define PLAINCGI_UTIL_SCRATCH_H

#include <stdint.h>
#include <string.h>

#include <glib.h>

#include "plaincgi.h"

namespace plaincgi {

// A zero-filled scratch buffer that is wiped and released when it goes out
// of scope.  `wipe` is the number of bytes the owner may have written; the
// rest of the buffer was never touched and is still zero.
class Scratch {
 public:
  explicit Scratch(size_t size) noexcept
      : data_(static_cast<guchar *>(g_malloc0(size))) {}
  ~Scratch() { cgi_util_zero_free(data_, static_cast<gint64>(wipe_)); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  guchar *data() const noexcept { return data_; }
  void set_wipe(size_t wipe) noexcept { wipe_ = wipe; }

 private:
  guchar *data_;
  size_t wipe_ = 0;
};

// n * factor + 1, or 0 when that does not fit in size_t.
constexpr size_t scratch_size(size_t n, size_t factor) noexcept {
  if (n > (SIZE_MAX - 1) / factor) {
    return 0;
  }
  return n * factor + 1;
}

// The transforms hand out an exact-size copy made by the C library's
// strdup: NULL when memory runs out, and releasable by g_free().
inline gchar *exact_copy(const guchar *scratch) noexcept {
  return strdup(reinterpret_cast<const char *>(scratch));
}

}  // namespace plaincgi

#endif  // PLAINCGI_UTIL_SCRATCH_H
