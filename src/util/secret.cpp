// Secrets: new random tokens from the kernel, and a comparison whose time
// tells nothing of where two strings differ.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include "plaincgi.h"

namespace {

// A token is 32 random bytes: 256 bits, as 43 base64url characters.
constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenLength = (kTokenBytes * 8 + 5) / 6;
static_assert(kTokenLength == 43);

// The base64url alphabet (RFC 4648 section 5): URL and cookie safe.
constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Fills `out` from getrandom(): blocks until the kernel's pool is ready
// (no GRND_NONBLOCK), resumes after signals and short reads.  False on any
// other failure.
bool fill_random(guchar *out, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = getrandom(out + done, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Writes the base64url text of `length` bytes (no padding) at `out`.
size_t base64url(const guchar *in, size_t length, gchar *out) {
  size_t o = 0;
  guint32 bits = 0;
  unsigned held = 0;
  for (size_t i = 0; i < length; ++i) {
    bits = bits << 8 | in[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out[o++] = kBase64Url[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) {
    out[o++] = kBase64Url[(bits << (6 - held)) & 0x3f];
  }
  explicit_bzero(&bits, sizeof bits);  // it held token bits
  return o;
}

}  // namespace

extern "C" {

gchar *cgi_util_random_token(void) {
  auto *token = static_cast<gchar *>(g_try_malloc(kTokenLength + 1));
  if (token == nullptr) {
    return nullptr;
  }
  guchar raw[kTokenBytes];
  gchar *result = nullptr;
  if (fill_random(raw, sizeof raw) &&
      base64url(raw, sizeof raw, token) == kTokenLength) {
    token[kTokenLength] = '\0';
    result = token;
  } else {
    cgi_util_zero_free(token, static_cast<gint64>(kTokenLength + 1));
  }
  explicit_bzero(raw, sizeof raw);
  return result;
}

gboolean cgi_util_str_equal_secret(const gchar *a, const gchar *b) {
  if (a == nullptr || b == nullptr) {
    return FALSE;
  }
  const size_t length_a = strlen(a);
  const size_t length_b = strlen(b);
  const size_t n = length_a < length_b ? length_a : length_b;
  // Every byte pair is looked at, whatever the earlier ones were: the
  // differences are gathered, not tested, until the end.
  guchar difference = length_a != length_b;
  for (size_t i = 0; i < n; ++i) {
    difference |= static_cast<guchar>(a[i] ^ b[i]);
    // Keeps the compiler from turning the loop into one that stops early.
    __asm__ volatile("" : "+r"(difference));
  }
  return difference == 0;
}

}  // extern "C"
