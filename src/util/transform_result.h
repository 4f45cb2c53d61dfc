// The result block of a text transform: measured first, allocated once at
// its exact length, written by a kernel, handed to the caller.
#ifndef PLAINCGI_UTIL_TRANSFORM_RESULT_H
#define PLAINCGI_UTIL_TRANSFORM_RESULT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <glib.h>

#include "plaincgi.h"
#include "util/kernels/kernels.h"

namespace plaincgi {

// The size of the block for a result of `length` bytes: the text, its
// terminator and the kernels' slack; 0 when that does not fit in size_t.
constexpr size_t result_size(uint64_t length) noexcept {
  constexpr size_t kExtra = 1 + kernels::kSlack;
  return length > SIZE_MAX - kExtra ? 0 : static_cast<size_t>(length) + kExtra;
}

// A block for a result of `length` bytes, or NULL when it cannot be made.
inline guchar *result_block(uint64_t length) noexcept {
  const size_t size = result_size(length);
  return size == 0 ? nullptr : static_cast<guchar *>(g_try_malloc(size));
}

// Ends the text in `block` at `length` and clears the slack behind it,
// which a kernel may have written with copies of the input: the block then
// holds nothing past its terminator, so cgi_util_zero_free_str() leaves it
// all zero.
inline gchar *result_finish(guchar *block, size_t length) noexcept {
  memset(block + length, 0, 1 + kernels::kSlack);
  return reinterpret_cast<gchar *>(block);
}

// A finished result block holding the `length` bytes at `text` (a
// transform's output written elsewhere first); NULL when memory runs out.
inline gchar *result_copy(const guchar *text, size_t length) noexcept {
  guchar *block = result_block(length);
  if (block == nullptr) {
    return nullptr;
  }
  memcpy(block, text, length);
  return result_finish(block, length);
}

// A URL decoding of the n bytes at `in` by `decode` (a kernel's
// url_decode or url_decode_utf8) into a block of its exact length, which
// goes to *length; *has_zero is set when the input holds a zero byte.
// NULL when the text is not valid (whatever was written before the fault
// is wiped) or memory runs out; the caller finishes the block.
template <size_t (*decode)(const guchar *, size_t, guchar *, size_t) noexcept>
guchar *decode_block(const guchar *in, size_t n, size_t *length,
                     bool *has_zero) noexcept {
  // Valid text has three bytes for each "%", and decodes to two fewer.
  const size_t escapes = kernels::active::count_escapes(in, n, has_zero);
  if (escapes > n / 3) {
    return nullptr;
  }
  *length = n - 2 * escapes;
  guchar *block = result_block(*length);
  if (block != nullptr &&
      decode(in, n, block, *length + kernels::kSlack) != *length) {
    cgi_util_zero_free(block, static_cast<gint64>(result_size(*length)));
    return nullptr;
  }
  return block;
}

// Text up to this long is written into memory on the stack first.
inline constexpr size_t kShortText = 64;

// A transform in which every input byte is written on its own, as at most
// `most_per_byte` bytes: `measure` gives the output's length, `write`
// writes it.  Short text is written on the stack, which measures it, and
// copied into its block (the stack copy is wiped).  NULL for NULL, for an
// output too long for memory, or when memory runs out.
template <uint64_t (*measure)(const guchar *, size_t) noexcept,
          size_t (*write)(const guchar *, size_t, guchar *) noexcept,
          size_t most_per_byte>
gchar *expand(const gchar *str) noexcept {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  if (n <= kShortText) {
    guchar text[kShortText * most_per_byte + kernels::kSlack];
    const size_t written = write(in, n, text);
    gchar *result = result_copy(text, written);
    // What the kernel wrote: the output and at most the slack after it.
    explicit_bzero(text, written + kernels::kSlack);
    return result;
  }
  const uint64_t length = measure(in, n);
  guchar *block = result_block(length);
  if (block == nullptr) {
    return nullptr;
  }
  write(in, n, block);
  return result_finish(block, static_cast<size_t>(length));
}

}  // namespace plaincgi

#endif  // PLAINCGI_UTIL_TRANSFORM_RESULT_H
