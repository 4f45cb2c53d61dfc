// HTML escaping of arbitrary text: at most six output bytes per input
// byte, each input byte turned into exactly its replacement, and none of
// the markup characters left bare.  Each kernel (scalar and, where built,
// SSE2) gives the reference's bytes on the whole input, zero bytes
// included, within the room its measure asked for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "check.h"
#include "kernel_runs.h"
#include "plaincgi.h"
#include "reference.h"

using plaincgi_test::RefHtmlByte;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const auto *in = reinterpret_cast<const guchar *>(text.c_str());
  const size_t n = strlen(text.c_str());

  gchar *escaped = cgi_util_str_htmlescape(text.c_str());
  FUZZ_CHECK(escaped != nullptr);
  const std::string_view out(escaped);
  FUZZ_CHECK(out.size() <= 6 * n);

  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string r = RefHtmlByte(in[i]);
    FUZZ_CHECK(out.substr(o, r.size()) == r);
    o += r.size();
  }
  FUZZ_CHECK(o == out.size());
  // Apart from the line breaks, no markup character is left bare.
  for (size_t k = 0; k < out.size();) {
    if (out.substr(k, 5) == "<br/>") {
      k += 5;
      continue;
    }
    FUZZ_CHECK(strchr("<>\"'\r\b", out[k]) == nullptr);
    k += 1;
  }
  cgi_util_zero_free_str(escaped);

  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string expected = plaincgi_test::RefHtml(bytes);
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    const auto run = plaincgi_test::RunHtmlKernel(set, bytes);
    FUZZ_CHECK(run.within_room);
    FUZZ_CHECK(run.measured == expected.size());
    FUZZ_CHECK(run.out == expected);
  }
  return 0;
}
