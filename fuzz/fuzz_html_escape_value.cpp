// The value escape of arbitrary bytes: no bare markup character (& only
// as the start of one of the five entities it writes), every other byte
// kept, line breaks included, and the reference's bytes.  Each kernel
// set gives the reference's bytes on the whole input, zero bytes
// included, within the room its measure asked for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "check.h"
#include "escape_runs.h"
#include "plaincgi.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string text(bytes.c_str());

  gchar *escaped = cgi_util_str_html_escape_value(text.c_str());
  FUZZ_CHECK(escaped != nullptr);
  const std::string_view out(escaped);
  FUZZ_CHECK(out.size() <= 6 * text.size());
  FUZZ_CHECK(out == plaincgi_test::RefHtmlValue(text));
  static const char *const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;",
                                          "&#39;"};
  std::string back;
  for (size_t k = 0; k < out.size();) {
    FUZZ_CHECK(strchr("<>\"'", out[k]) == nullptr);
    if (out[k] != '&') {
      back += out[k++];
      continue;
    }
    size_t matched = 0;
    for (const char *entity : kEntities) {
      if (out.substr(k, strlen(entity)) == entity) matched = strlen(entity);
    }
    FUZZ_CHECK(matched != 0);
    const std::string_view entity = out.substr(k, matched);
    back += entity == "&amp;"    ? '&'
            : entity == "&lt;"   ? '<'
            : entity == "&gt;"   ? '>'
            : entity == "&quot;" ? '"'
                                 : '\'';
    k += matched;
  }
  FUZZ_CHECK(back == text);
  cgi_util_zero_free_str(escaped);

  FUZZ_CHECK(plaincgi_test::EscapeKernelFaults(bytes).empty());
  return 0;
}
