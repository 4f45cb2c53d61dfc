// URL decoding of arbitrary text.  Every output byte must come from the
// input: the same byte, a space for "+", or the 7-bit value of a valid
// escape; any other "%" must make the whole result null.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "check.h"
#include "plaincgi.h"
#include "reference.h"

using plaincgi_test::RefHexValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The transform sees a C string: the input up to its first zero byte.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const auto *in = reinterpret_cast<const guchar *>(text.c_str());
  const size_t n = strlen(text.c_str());

  gchar *decoded = cgi_util_str_urldecode(text.c_str());

  // Read the input the way the decoder must, byte by byte.
  std::string expected;
  bool valid = true;
  for (size_t i = 0; i < n;) {
    if (in[i] == '+') {
      expected += ' ';
      i += 1;
    } else if (in[i] == '%') {
      const int hi = i + 2 < n ? RefHexValue(in[i + 1]) : -1;
      const int lo = i + 2 < n ? RefHexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0 || hi * 16 + lo >= 0x80) {
        valid = false;
        break;
      }
      expected += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else {
      expected += static_cast<char>(in[i]);
      i += 1;
    }
  }

  if (!valid) {
    FUZZ_CHECK(decoded == nullptr);
    return 0;
  }
  FUZZ_CHECK(decoded != nullptr);
  // A decoded "%00" ends the result.
  expected.resize(strlen(expected.c_str()));
  FUZZ_CHECK(strlen(decoded) <= n);
  FUZZ_CHECK(expected == decoded);
  cgi_util_zero_free_str(decoded);
  return 0;
}
