// URL coding of form data: percent escapes plus "+" for space.
#include <string.h>

#include <string_view>

#include "plaincgi.h"
#include "util/scratch.h"

namespace {

// Value of each byte as a hexadecimal digit: 0-9 for "0"-"9", 10-15 for
// "A"-"F" and "a"-"f", -1 for every other byte.
constexpr auto kHexValue = [] {
  struct Table {
    signed char v[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = -1;
  }
  for (int c = '0'; c <= '9'; ++c) {
    t.v[c] = static_cast<signed char>(c - '0');
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    t.v[c] = static_cast<signed char>(c - 'A' + 10);
    t.v[c + ('a' - 'A')] = static_cast<signed char>(c - 'A' + 10);
  }
  return t;
}();

// Bytes that the encoder leaves as they are: "0"-"9", "A"-"Z", "a"-"z" and
// the seven marks ! ( ) * - . _  Every other byte except the space (which
// becomes "+") is written as "%" and two lowercase hexadecimal digits.
constexpr auto kUrlUnreserved = [] {
  struct Table {
    bool v[256];
  } t{};
  for (int c = '0'; c <= '9'; ++c) {
    t.v[c] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.v[c] = true;
    t.v[c + ('a' - 'A')] = true;
  }
  for (unsigned char c : std::string_view("!()*-._")) {
    t.v[c] = true;
  }
  return t;
}();

constexpr char kLowerHex[] = "0123456789abcdef";

}  // namespace

extern "C" {

gchar *cgi_util_str_urldecode(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  plaincgi::Scratch scratch(n + 1);
  guchar *out = scratch.data();
  size_t o = 0;
  size_t i = 0;
  bool valid = true;
  while (i < n) {
    // Copy the run of bytes that decode to themselves in one block.
    const size_t run = strcspn(reinterpret_cast<const char *>(in + i), "%+");
    memcpy(out + o, in + i, run);
    o += run;
    i += run;
    if (i >= n) {
      break;
    }
    if (in[i] == '+') {
      out[o++] = ' ';
      i += 1;
      continue;
    }
    // "%" needs two hexadecimal digits within the input, and the escaped
    // value must be a 7-bit byte.
    if (i + 2 >= n) {
      valid = false;
      break;
    }
    const int hi = kHexValue.v[in[i + 1]];
    const int lo = kHexValue.v[in[i + 2]];
    if (hi < 0 || lo < 0 || hi >= 8) {
      valid = false;
      break;
    }
    out[o++] = static_cast<guchar>(hi * 16 + lo);
    i += 3;
  }
  // The buffer came zero-filled and only its first `o` bytes were written,
  // so wiping those leaves every byte of it zero.
  scratch.set_wipe(o);
  return valid ? plaincgi::exact_copy(out) : nullptr;
}

gchar *cgi_util_str_urlencode(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  const size_t size = plaincgi::scratch_size(n, 3);
  if (size == 0) {
    return nullptr;
  }
  plaincgi::Scratch scratch(size);
  guchar *out = scratch.data();
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const guchar c = in[i];
    if (kUrlUnreserved.v[c]) {
      out[o++] = c;
    } else if (c == ' ') {
      out[o++] = '+';
    } else {
      out[o] = '%';
      out[o + 1] = static_cast<guchar>(kLowerHex[c >> 4]);
      out[o + 2] = static_cast<guchar>(kLowerHex[c & 0x0f]);
      o += 3;
    }
  }
  // Only the first `o` bytes of the zero-filled buffer were written.
  scratch.set_wipe(o);
  return plaincgi::exact_copy(out);
}

}  // extern "C"
