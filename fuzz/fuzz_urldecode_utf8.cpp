// URL decoding of UTF-8 text.  On all input the public decoder, each
// kernel (scalar and, where built, SSE2 and SSSE3, on the whole input with its
// zero bytes) and the decoder into the caller's memory give what the
// byte-by-byte reference gives (the decoded bytes, checked code point by
// code point).  On 7-bit input the result is the strict decoder's, except
// that a "%00" makes it NULL where the strict decoder cuts the text.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "check.h"
#include "kernel_runs.h"
#include "plaincgi.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);

  // The transform sees a C string: the input up to its first zero byte.
  const std::string text(bytes.c_str());
  gchar *decoded = cgi_util_str_urldecode_utf8(text.c_str());
  const auto expected = plaincgi_test::RefDecodeUtf8(text);
  FUZZ_CHECK((decoded != nullptr) == expected.has_value());
  FUZZ_CHECK(decoded == nullptr || *expected == decoded);
  FUZZ_CHECK(decoded == nullptr || g_utf8_validate(decoded, -1, nullptr));

  // 7-bit input: no byte and no escape of 0x80 or above.
  bool seven_bit = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<guchar>(text[i]);
    seven_bit =
        seven_bit && c < 0x80 &&
        !(c == '%' && i + 2 < text.size() &&
          plaincgi_test::RefHexValue(static_cast<guchar>(text[i + 1])) >= 8);
  }
  if (seven_bit) {
    gchar *strict = cgi_util_str_urldecode(text.c_str());
    const auto strict_bytes = plaincgi_test::RefDecodeBytes(text);
    if (strict_bytes && strict_bytes->find('\0') != std::string::npos) {
      FUZZ_CHECK(strict != nullptr && decoded == nullptr);  // a "%00"
    } else {
      FUZZ_CHECK((strict != nullptr) == (decoded != nullptr));
      FUZZ_CHECK(strict == nullptr || strcmp(strict, decoded) == 0);
    }
    cgi_util_zero_free_str(strict);
  }
  cgi_util_zero_free_str(decoded);

  // The kernels see every byte, given exactly the input's length and, as
  // for a result, the decoded length plus the slack.
  const auto expected_bytes = plaincgi_test::RefDecodeUtf8(bytes);
  const size_t percents =
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '%'));
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    for (size_t room : plaincgi_test::DecodeRooms(bytes.size(), percents)) {
      const auto run = plaincgi_test::RunDecodeUtf8Kernel(set, bytes, room);
      FUZZ_CHECK(run.within_room);
      FUZZ_CHECK(run.out == expected_bytes);
    }
    FUZZ_CHECK(set.utf8_valid(data, size) ==
               plaincgi_test::RefUtf8Valid(bytes));
  }
  const auto to = plaincgi_test::RunDecodeUtf8To(bytes);
  FUZZ_CHECK(to.within_room);
  FUZZ_CHECK(to.out == expected_bytes);
  return 0;
}
