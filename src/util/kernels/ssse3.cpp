// The SSSE3 URL decoders: text with many escapes (words of non-Latin
// scripts, emoji, where every byte is escaped) is decoded a chunk at a
// time without a step per escape.  Each escape's value is computed in
// place of its "%" for the whole chunk, and the chunk's bytes are packed
// together without the escapes' digits, eight at a time through a byte
// shuffle (SSSE3's pshufb) from a 256-entry table.  A chunk with few
// escapes is decoded as the SSE2 kernels do; the end of the text is
// theirs.
//
// Only the chunk loop is built for SSSE3; the entry points ask the
// processor once whether it has it and go to the SSE2 kernels when not.
#include "util/kernels/kernels.h"

#if PLAINCGI_KERNELS_SSE2

#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>

#include "util/kernels/sse2_blocks.h"
#include "util/kernels/tables.h"

namespace plaincgi::kernels::ssse3 {

namespace {

using namespace sse2::blocks;

// Packing the bytes of a half-block that stay: for each 8-bit mask of the
// bytes to keep, shuffle indices that move them to the front, in order
// (0x80, which makes a zero, after them), and how many there are.
struct PackTable {
  uint64_t shuffle[256];
  guchar count[256];
};
inline constexpr PackTable kPack = [] {
  PackTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    uint64_t shuffle = 0;
    unsigned count = 0;
    for (unsigned j = 0; j < 8; ++j) {
      if ((mask >> j & 1) != 0) {
        shuffle |= uint64_t{j} << (8 * count);
        ++count;
      }
    }
    for (unsigned j = count; j < 8; ++j) {
      shuffle |= uint64_t{0x80} << (8 * j);
    }
    t.shuffle[mask] = shuffle;
    t.count[mask] = static_cast<guchar>(count);
  }
  return t;
}();

// Whether this processor runs SSSE3 instructions, asked once (CPUID is
// slow, and slower still under a hypervisor): 0 not yet known, 1 no, 2
// yes.  Threads that ask at once all find the same answer.
int ssse3_state = 0;

bool has_ssse3() noexcept {
  int state = __atomic_load_n(&ssse3_state, __ATOMIC_RELAXED);
  if (state == 0) {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    const bool known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0;
    state = known && (ecx & bit_SSSE3) != 0 ? 2 : 1;
    __atomic_store_n(&ssse3_state, state, __ATOMIC_RELAXED);
  }
  return state == 2;
}

// Bit j set when byte j of the chunk at `v` (four blocks) is set in the
// mask `mark` gives for its block.
template <__m128i (*mark)(__m128i)>
PLAINCGI_INLINE uint64_t chunk_mask(const __m128i *v) {
  return uint64_t{bits(mark(v[0]))} | uint64_t{bits(mark(v[1]))} << 16 |
         uint64_t{bits(mark(v[2]))} << 32 | uint64_t{bits(mark(v[3]))} << 48;
}

PLAINCGI_INLINE __m128i percent(__m128i v) { return equal(v, '%'); }

// A chunk with this many escapes or fewer is decoded escape by escape:
// packing costs more there, measured on form text with about one byte in
// twenty escaped (bench/README.md).
inline constexpr int kFewEscapes = 2;
PLAINCGI_INLINE bool few_escapes(uint64_t mask) {
  for (int k = 0; k < kFewEscapes; ++k) {
    mask &= mask - 1;
  }
  return mask == 0;
}

// Letters "a"-"f", either case.
PLAINCGI_INLINE __m128i hex_letter(__m128i v) {
  return in_range(_mm_or_si128(v, ones(0x20)), 'a', 'f');
}
PLAINCGI_INLINE __m128i hex_digit(__m128i v) {
  return _mm_or_si128(in_range(v, '0', '9'), hex_letter(v));
}
// What the first digit of an escape may be: any hexadecimal digit, or for
// 7-bit text "0"-"7" only.
PLAINCGI_INLINE __m128i first_digit_any(__m128i v) { return hex_digit(v); }
PLAINCGI_INLINE __m128i first_digit_7bit(__m128i v) {
  return in_range(v, '0', '7');
}

// The value of each byte of `v` as a hexadecimal digit (anything for a
// byte that is none): its low four bits, plus 9 for a letter.
PLAINCGI_INLINE __m128i digit_value(__m128i v) {
  return _mm_add_epi8(_mm_and_si128(v, ones(0x0F)),
                      _mm_and_si128(hex_letter(v), ones(9)));
}

// Decodes chunks of the n bytes at `in` into `out` while a block more of
// input follows the chunk and a chunk and a block of room is left, and
// sets *done to where the input it decoded ends (never within an escape)
// and *written to the bytes it wrote.  False for an escape that is not
// valid (`first` tells the first digit's bytes, `escape` the byte an
// escape stands for, 0x100 or more when it is refused).  Stores reach up to
// a block past the output.
template <__m128i (*first)(__m128i), unsigned (*escape)(const guchar *)>
[[gnu::target("ssse3")]] bool decode_chunks(const guchar *in, size_t n,
                                            guchar *out, size_t room,
                                            size_t *done, size_t *written) {
  size_t i = 0;
  size_t o = 0;
  while (i + kChunk + kBlock <= n && o + kChunk + kBlock <= room) {
    const __m128i v[5] = {load(in + i), load(in + i + kBlock),
                          load(in + i + 2 * kBlock), load(in + i + 3 * kBlock),
                          load(in + i + kChunk)};
    const uint64_t percents = chunk_mask<percent>(v);
    if (few_escapes(percents)) {
      // Escape by escape, as the SSE2 decoder does.
      const size_t p = decode_escapes<escape>(in + i, percents, out, &o);
      if (p == 0) {
        return false;
      }
      i += p;
      continue;
    }
    // Escapes whose digits lie in the chunk; in valid text no "%" is a
    // digit, so each "%" starts one.  One at the last two bytes waits for
    // the next chunk.
    const uint64_t starts = percents & (~uint64_t{0} >> 2);
    const uint64_t digits = starts << 1 | starts << 2;
    if (((starts << 1) & ~chunk_mask<first>(v)) != 0 ||
        ((starts << 2) & ~chunk_mask<hex_digit>(v)) != 0) {
      return false;
    }
    const uint64_t waiting = percents & ~digits & (uint64_t{3} << 62);
    const size_t length = waiting != 0 ? lowest(waiting) : kChunk;
    uint64_t keep = ~digits;
    if (waiting != 0) {
      keep &= (uint64_t{1} << length) - 1;
    }
    __m128i value = digit_value(v[0]);
    for (size_t b = 0; b < 4; ++b) {
      // Each escape's value where its "%" is: its digits' values, which
      // are one and two bytes on (the next block's first bytes at the
      // end).
      const __m128i next = digit_value(v[b + 1]);
      const __m128i high = _mm_alignr_epi8(next, value, 1);
      const __m128i low = _mm_alignr_epi8(next, value, 2);
      const __m128i escaped =
          _mm_or_si128(_mm_and_si128(_mm_slli_epi16(high, 4), ones(0xF0)), low);
      const __m128i at = percent(v[b]);
      const __m128i decoded =
          _mm_or_si128(_mm_and_si128(at, escaped),
                       _mm_andnot_si128(at, space_for_plus(v[b])));
      value = next;
      // The bytes that stay, packed half by half.
      const unsigned kept = static_cast<unsigned>(keep >> (b * kBlock));
      const unsigned front = kept & 0xFF;
      const unsigned back = kept >> 8 & 0xFF;
      const __m128i shuffle = _mm_set_epi64x(
          static_cast<long long>(kPack.shuffle[back] + 0x0808080808080808u),
          static_cast<long long>(kPack.shuffle[front]));
      const __m128i packed = _mm_shuffle_epi8(decoded, shuffle);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + o), packed);
      o += kPack.count[front];
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + o),
                       _mm_unpackhi_epi64(packed, packed));
      o += kPack.count[back];
    }
    i += length;
  }
  *done = i;
  *written = o;
  return true;
}

static_assert(kPackedDecodeLeast == kChunk + kBlock);

// The chunks that decode_chunks takes, then the rest with `rest`, the SSE2
// decoder of the same escapes (all of the text without SSSE3).
template <__m128i (*first)(__m128i), unsigned (*escape)(const guchar *),
          size_t (*rest)(const guchar *, size_t, guchar *, size_t) noexcept>
size_t decode_long(const guchar *in, size_t n, guchar *out, size_t room) {
  if (!has_ssse3()) {
    return rest(in, n, out, room);
  }
  size_t i = 0;
  size_t o = 0;
  if (!decode_chunks<first, escape>(in, n, out, room, &i, &o)) {
    return kNotUrlCoded;
  }
  const size_t tail = rest(in + i, n - i, out + o, room - o);
  return tail == kNotUrlCoded ? kNotUrlCoded : o + tail;
}

}  // namespace

size_t url_decode_long(const guchar *in, size_t n, guchar *out,
                       size_t room) noexcept {
  return decode_long<first_digit_7bit, escape_value, sse2::url_decode>(
      in, n, out, room);
}

size_t url_decode_utf8_long(const guchar *in, size_t n, guchar *out,
                            size_t room) noexcept {
  // A decoded zero byte is refused by the UTF-8 check that follows.
  const size_t o =
      decode_long<first_digit_any, escape_value_any, sse2::url_decode_any>(
          in, n, out, room);
  return o != kNotUrlCoded && sse2::utf8_valid(out, o) ? o : kNotUrlCoded;
}

}  // namespace plaincgi::kernels::ssse3

#endif  // PLAINCGI_KERNELS_SSE2
