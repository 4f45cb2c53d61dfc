// Internal helpers shared by the text transforms.
#ifndef PLAINCGI_UTIL_SCRATCH_H
#define PLAINCGI_UTIL_SCRATCH_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include "plaincgi.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PLAINCGI_SSE2 1
#endif

namespace plaincgi {

// A zero-filled scratch buffer that is wiped and released when it goes out
// of scope.
//
// The transforms write only a prefix of it, so wiping that prefix leaves
// every byte of the block zero: the rest was never written and is still
// the zero it came with.  This also spares the release from touching the
// untouched part of a large block, which for a block fresh from the system
// would fault in pages just to clear memory that is already clear.
class Scratch {
 public:
  explicit Scratch(size_t size) noexcept
      : data_(static_cast<guchar *>(g_malloc0(size))), size_(size) {}
  ~Scratch() { cgi_util_zero_free(data_, static_cast<gint64>(wipe_)); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  guchar *data() const noexcept { return data_; }

  // Every store the transforms make ends at most kMaxStore bytes past the
  // output position reached once the bytes it is meant for are in place,
  // and that position only ever grows.  So after they finish at position
  // `end`, nothing at or beyond end + kMaxStore was written: wiping up to
  // there leaves the whole block zero.
  static constexpr size_t kMaxStore = 16;
  void set_written(size_t end) noexcept {
    wipe_ = end + kMaxStore < size_ ? end + kMaxStore : size_;
  }

 private:
  guchar *data_;
  size_t size_;
  size_t wipe_ = 0;
};

#if PLAINCGI_SSE2
constexpr size_t kBlock = 16;
static_assert(kBlock <= Scratch::kMaxStore);

inline __m128i load_block(const guchar *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store_block(guchar *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// A block as it is: for transforms that copy their plain bytes unchanged.
inline __m128i as_is(__m128i v) { return v; }

// Stores the `length` bytes at `from` (and up to a block more after them,
// all within the input) at `to`, a block at a time.  Every store ends at
// most a block past to + length.  Runs within one block need only the
// first store.  `fix` turns each block into what is stored (the decoder
// writes "+" as a space there).
template <size_t blocks, __m128i (*fix)(__m128i)>
inline void copy_run(guchar *to, const guchar *from, size_t length) {
  store_block(to, fix(load_block(from)));
  if constexpr (blocks > 1) {
    for (size_t r = kBlock; r < length; r += kBlock) {
      store_block(to + r, fix(load_block(from + r)));
    }
  } else {
    (void)length;
  }
}

// The main loop of a transform, while more than a chunk of `blocks`
// blocks of input is left: one chunk at a time, `specials` marks the bytes
// of each block that change (bit j for byte j) and, in bit 16 + j, those
// that stand for three bytes of input (an escape).  A chunk without any
// is stored whole.  Otherwise each run of plain bytes is copied from where
// it starts (bytes stored after the run are overwritten by what follows),
// and `change` handles the byte that ends it:
//   bool change(const guchar *at, guchar *out, size_t &o)
// writes the output for the text at `at` at out + o (storing at most
// Scratch::kMaxStore bytes), advances `o`, and returns false when the
// input is not valid.  The changes are taken from the chunk's mask in
// turn, so finding the next one waits neither for memory nor for what
// `change` did, and a larger chunk means fewer mispredicted loop exits.
// Returns false when `change` did.  Stops with a chunk and a block or less
// left, or at the invalid input.
template <unsigned (*specials)(__m128i), size_t blocks,
          __m128i (*fix)(__m128i) = as_is, class Change>
inline bool transform_blocks(const guchar *in, size_t n, size_t &i, guchar *out,
                             size_t &o, Change change) {
  constexpr size_t kChunk = blocks * kBlock;
  static_assert(kChunk <= 64);
  while (i + kChunk + kBlock <= n) {
    uint64_t mask = 0;
    uint64_t wide = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const uint64_t marks = specials(load_block(in + i + b * kBlock));
      mask |= (marks & 0xffffu) << (b * kBlock);
      wide |= (marks >> kBlock) << (b * kBlock);
    }
    size_t p = 0;  // the first byte of the chunk not yet handled
    while (mask != 0) {
      const auto k = static_cast<size_t>(__builtin_ctzll(mask));
      copy_run<blocks, fix>(out + o, in + i + p, k - p);
      o += k - p;
      if (!change(in + i + k, out, o)) {
        i += k;
        return false;
      }
      // An escape may cover changes of this chunk, or end beyond it.
      p = k + 1 + 2 * ((wide >> k) & 1);
      mask &= p < kChunk ? ~uint64_t{0} << p : 0;
    }
    if (p < kChunk) {
      copy_run<blocks, fix>(out + o, in + i + p, kChunk - p);
      o += kChunk - p;
      p = kChunk;
    }
    i += p;
  }
  return true;
}

// The last bytes of a transform whose changes are one input byte each,
// after transform_blocks: fewer than two blocks, the last perhaps partial.
// Runs that start within a block of the end are copied from a copy of the
// input's last block followed by zeros, so nothing is read past the input;
// a block store stays within the scratch buffer of `size` bytes, and where
// it would not (output close to its largest) the caller's byte loop goes
// on from `i`.  Needs n >= kBlock.
template <unsigned (*specials)(__m128i), class Change>
inline void finish_blocks(const guchar *in, size_t n, size_t &i, guchar *out,
                          size_t &o, size_t size, Change change) {
  alignas(16) guchar last[2 * kBlock] = {};
  const size_t last_start = n - kBlock;
  store_block(last, load_block(in + last_start));
  auto source = [&](size_t at) {
    return at <= last_start ? in + at : last + (at - last_start);
  };
  while (i < n) {
    const size_t length = n - i < kBlock ? n - i : kBlock;
    unsigned mask = specials(load_block(source(i))) & ((1u << length) - 1);
    size_t p = 0;  // the first byte of the block not yet handled
    for (;;) {
      const size_t k =
          mask != 0 ? static_cast<size_t>(__builtin_ctz(mask)) : length;
      if (k > p) {
        if (o + kBlock > size) {
          i += p;
          explicit_bzero(last, sizeof last);
          return;
        }
        store_block(out + o, load_block(source(i + p)));
        o += k - p;
      }
      if (mask == 0) {
        break;
      }
      change(in + i + k, out, o);
      p = k + 1;
      mask &= ~0u << p;
    }
    i += length;
  }
  // The copy held request data.
  explicit_bzero(last, sizeof last);
}

// Copies whole blocks of `in` to `out` while they hold no byte for which
// `specials` sets a bit; stops with `i` at the first such byte, or with
// fewer than a block left.  A block is stored whole even when only its
// first bytes are plain: the bytes after them are overwritten by what
// follows, or lie beyond the end of the output.
template <unsigned (*specials)(__m128i)>
inline void copy_plain_blocks(const guchar *in, size_t n, size_t &i,
                              guchar *out, size_t &o) {
  while (i + kBlock <= n) {
    const __m128i v = load_block(in + i);
    store_block(out + o, v);
    const unsigned mask = specials(v) & 0xffffu;
    if (mask != 0) {
      const auto k = static_cast<size_t>(__builtin_ctz(mask));
      i += k;
      o += k;
      return;
    }
    i += kBlock;
    o += kBlock;
  }
}
#endif

// n * factor + 1, or 0 when that does not fit in size_t.
constexpr size_t scratch_size(size_t n, size_t factor) noexcept {
  if (n > (SIZE_MAX - 1) / factor) {
    return 0;
  }
  return n * factor + 1;
}

// The exact-size result of a transform: the first `length` bytes of the
// scratch buffer plus a terminator, in a block from the C library's
// allocator (so that g_free() releases it; GLib allocates with malloc).
// NULL when memory runs out.  This is what strdup() would make of the
// scratch contents, without searching for their end.
inline gchar *exact_copy(const guchar *scratch, size_t length) noexcept {
  auto *copy = static_cast<gchar *>(malloc(length + 1));
  if (copy == nullptr) {
    return nullptr;
  }
  memcpy(copy, scratch, length);
  copy[length] = '\0';
  return copy;
}

// The frame of the transforms in which every input byte becomes at most
// `Code::kFactor` output bytes on its own (encoding, HTML escaping).  `Code`
// supplies, all static:
//   kFactor                  the longest output of one byte
//   bool changes(guchar c)   whether `c` is written as something else
//   bool change(const guchar *at, guchar *out, size_t &o)
//                            writes the output of the byte at `at` at
//                            out + o (storing at most kMaxStore bytes
//                            there) and advances `o`
//   unsigned specials(__m128i v)
//                            with SSE2: bit j set when byte j changes
// Returns the exact-size result, or NULL for NULL, for an input too long
// for its worst case, or when memory runs out.
template <class Code>
gchar *expand_bytes(const gchar *str) noexcept {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  const size_t size = scratch_size(n, Code::kFactor);
  if (size == 0) {
    return nullptr;
  }
  Scratch scratch(size);
  guchar *out = scratch.data();
  size_t o = 0;
  size_t i = 0;
#if PLAINCGI_SSE2
  transform_blocks<Code::specials, 4>(in, n, i, out, o, Code::change);
  transform_blocks<Code::specials, 1>(in, n, i, out, o, Code::change);
  if (n >= kBlock) {
    finish_blocks<Code::specials>(in, n, i, out, o, size, Code::change);
  }
#endif
  while (i < n) {
#if PLAINCGI_SSE2
    copy_plain_blocks<Code::specials>(in, n, i, out, o);
    if (i >= n) {
      break;
    }
#endif
    // Bytes that change often come in runs, so stay here while they do.
    do {
      Code::change(in + i, out, o);
      i += 1;
    } while (i < n && Code::changes(in[i]));
  }
  scratch.set_written(o);
  return exact_copy(out, o);
}

}  // namespace plaincgi

#endif  // PLAINCGI_UTIL_SCRATCH_H
