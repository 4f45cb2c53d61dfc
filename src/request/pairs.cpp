// The pair store: one block of text, one array of records and list cells.
#include "request/pairs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace plaincgi {

namespace {

// The size of a huge page on x86-64 and arm64 (with 4 KiB base pages).
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void store_overrun() noexcept { abort(); }

void advise_large(void *block, size_t size) noexcept {
  // Only whole 2 MiB ranges inside the block can be huge pages; a block
  // smaller than that, or a system without them, is left as it is.
  constexpr uintptr_t kHuge = kHugePage;
  const auto first = reinterpret_cast<uintptr_t>(block);
  const uintptr_t start = (first + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (first + size) & ~(kHuge - 1);
  if (end > start) {
    // A hint: whatever it answers, the memory is the same.
    (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  }
}

void TextBlock::reserve(size_t capacity, Placement placement) noexcept {
  if (data != nullptr || used != 0) {
    store_overrun();
  }
  if (capacity == 0) {
    return;
  }
  // An aligned block may hold what its memory held before, so it is
  // cleared; free() releases it like any other (g_free is free).
  void *aligned = nullptr;
  if (placement == Placement::kHugeAligned && capacity >= kHugePage &&
      posix_memalign(&aligned, kHugePage, capacity) == 0) {
    advise_large(aligned, capacity);
    memset(aligned, 0, capacity);
    data = static_cast<guchar *>(aligned);
  } else {
    // Zero-filled from GLib, which ends the process when memory runs out.
    // A large block comes untouched from the kernel, so only the pages
    // that strings are written to become resident.
    data = static_cast<guchar *>(g_malloc0(capacity));
    advise_large(data, capacity);
  }
  size = capacity;
  // Nothing past `written` is ever anything but zero, so the release
  // wipes only up to there and the whole block is zero when it is freed.
}

gchar *TextBlock::hold(const guchar *in, size_t n) noexcept {
  if (data != nullptr || used != 0) {
    store_overrun();
  }
  // From GLib, which ends the process when memory runs out, like the
  // zero-filled blocks.
  data = static_cast<guchar *>(g_malloc(n + 1));
  if (n != 0) {
    memcpy(data, in, n);
  }
  data[n] = '\0';
  size = n + 1;
  used = n + 1;
  written = n + 1;
  return reinterpret_cast<gchar *>(data);
}

gchar *TextBlock::decode(const guchar *in, size_t n,
                         TextDecoder decoder) noexcept {
  // n + 1 cannot overflow: the n bytes exist, and so does the room.
  if (size - used < n || size - used - n < 1) {
    store_overrun();
  }
  guchar *out = data + used;
  // The decoder may write anywhere in its n bytes, even when it writes
  // fewer or refuses the text.
  if (used + n > written) {
    written = used + n;
  }
  const size_t length = decoder(in, n, out);
  if (length == kernels::kNotUrlCoded) {
    return nullptr;
  }
  if (length > n) {
    store_overrun();
  }
  out[length] = '\0';
  if (used + length + 1 > written) {
    written = used + length + 1;
  }
  used += length + 1;
  return reinterpret_cast<gchar *>(out);
}

gchar *TextBlock::copy(const guchar *in, size_t n) noexcept {
  if (size - used < n || size - used - n < 1) {
    store_overrun();
  }
  guchar *out = data + used;
  if (n != 0) {
    memcpy(out, in, n);
  }
  out[n] = '\0';
  used += n + 1;
  if (used > written) {
    written = used;
  }
  return reinterpret_cast<gchar *>(out);
}

void TextBlock::release() noexcept {
  // Past `written` the block is still the zero it was allocated with.
  cgi_util_zero_free(data, static_cast<gint64>(written));
  data = nullptr;
  size = 0;
  used = 0;
  written = 0;
}

const gchar *first_value(const PairStore &store, const gchar *key) noexcept {
  for (size_t k = 0; k < store.pairs.count; ++k) {
    const CgiRequestParam &pair = store.pairs.entries[k].record;
    if (same_key(pair.key, key)) {
      return pair.value;
    }
  }
  return nullptr;
}

}  // namespace plaincgi

extern "C" {

const GList *cgi_request_find_param(const GList *list, const gchar *key) {
  for (const GList *l = list; l != nullptr; l = l->next) {
    if (plaincgi::same_key(static_cast<const CgiRequestParam *>(l->data)->key,
                           key)) {
      return l;
    }
  }
  return nullptr;
}

}  // extern "C"
