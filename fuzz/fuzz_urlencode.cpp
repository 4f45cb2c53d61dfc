// URL encoding of arbitrary text.  The output holds only letters, digits,
// the seven marks !()*-._, "+" for a space and lowercase "%xy" escapes,
// each standing for its input byte; decoding it gives 7-bit text back and
// refuses anything with a byte of 0x80 or above.  Each kernel (scalar and,
// where built, SSE2) gives the reference's bytes on the whole input, zero
// bytes included, within the room its measure asked for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "check.h"
#include "kernel_runs.h"
#include "plaincgi.h"
#include "reference.h"

namespace {

bool IsLowerHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const auto *in = reinterpret_cast<const guchar *>(text.c_str());
  const size_t n = strlen(text.c_str());

  gchar *encoded = cgi_util_str_urlencode(text.c_str());
  FUZZ_CHECK(encoded != nullptr);
  const auto *out = reinterpret_cast<const guchar *>(encoded);
  const size_t m = strlen(encoded);
  FUZZ_CHECK(m <= 3 * n);

  // Each input byte owns one output byte, or a three-byte escape.
  bool seven_bit = true;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const guchar c = in[i];
    seven_bit = seven_bit && c < 0x80;
    FUZZ_CHECK(o < m);
    if (plaincgi_test::RefEncodeKeeps(c)) {
      FUZZ_CHECK(out[o] == c);
      o += 1;
    } else if (c == ' ') {
      FUZZ_CHECK(out[o] == '+');
      o += 1;
    } else {
      FUZZ_CHECK(o + 2 < m && out[o] == '%');
      FUZZ_CHECK(IsLowerHex(out[o + 1]) && IsLowerHex(out[o + 2]));
      FUZZ_CHECK(plaincgi_test::RefHexValue(out[o + 1]) * 16 +
                     plaincgi_test::RefHexValue(out[o + 2]) ==
                 c);
      o += 3;
    }
  }
  FUZZ_CHECK(o == m);

  gchar *decoded = cgi_util_str_urldecode(encoded);
  if (seven_bit) {
    FUZZ_CHECK(decoded != nullptr && strcmp(decoded, text.c_str()) == 0);
  } else {
    FUZZ_CHECK(decoded == nullptr);
  }
  cgi_util_zero_free_str(decoded);
  cgi_util_zero_free_str(encoded);

  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string expected = plaincgi_test::RefEncode(bytes);
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    const auto run = plaincgi_test::RunEncodeKernel(set, bytes);
    FUZZ_CHECK(run.within_room);
    FUZZ_CHECK(run.measured == expected.size());
    FUZZ_CHECK(run.out == expected);
  }
  return 0;
}
