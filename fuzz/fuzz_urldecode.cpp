// URL decoding of arbitrary text.  Every output byte must come from the
// input: the same byte, a space for "+", or the 7-bit value of a valid
// escape; any other "%" must make the whole result null.  The public
// decoder, each kernel (scalar and, where built, SSE2 and SSSE3) on the whole
// input with its zero bytes, and the decoder into the caller's memory all give
// what the byte-by-byte reference gives.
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
  gchar *decoded = cgi_util_str_urldecode(text.c_str());
  const auto expected = plaincgi_test::RefDecode(text);
  if (!expected) {
    FUZZ_CHECK(decoded == nullptr);
  } else {
    FUZZ_CHECK(decoded != nullptr);
    FUZZ_CHECK(strlen(decoded) <= text.size());
    FUZZ_CHECK(*expected == decoded);
  }
  cgi_util_zero_free_str(decoded);

  // The kernels see every byte.  They are given exactly the input's length
  // and, as for a result, the decoded length plus the slack.
  const auto expected_bytes = plaincgi_test::RefDecodeBytes(bytes);
  const size_t percents =
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '%'));
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    for (size_t room : plaincgi_test::DecodeRooms(bytes.size(), percents)) {
      const auto run = plaincgi_test::RunDecodeKernel(set, bytes, room);
      FUZZ_CHECK(run.within_room);
      FUZZ_CHECK(run.measured == percents);
      FUZZ_CHECK(run.out == expected_bytes);
    }
  }
  const auto to = plaincgi_test::RunDecodeTo(bytes);
  FUZZ_CHECK(to.within_room);
  FUZZ_CHECK(to.out == expected_bytes);
  return 0;
}
