// The JSON escape of arbitrary bytes: NULL exactly for what is not
// well-formed UTF-8; otherwise the output holds no control byte, no bare
// '"', '<', '>' or '&', no U+2028 or U+2029, decodes back (as GLib reads
// a \uXXXX escape) to the input, and is what the code-point reference
// gives.  Each kernel set gives the reference's bytes on the whole input,
// zero bytes included, within the room its measure asked for.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include "check.h"
#include "escape_runs.h"
#include "plaincgi.h"
#include "reference.h"

namespace {

// Undoes the escapes the library writes; nullopt for anything else after
// a backslash.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
      case '\\':
        out += text[i];
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (text.size() - i < 5) return std::nullopt;
        const std::string hex(text.substr(i + 1, 4));
        gchar *end = nullptr;
        const gunichar cp =
            static_cast<gunichar>(g_ascii_strtoull(hex.c_str(), &end, 16));
        if (end != hex.c_str() + 4) return std::nullopt;
        char bytes[6];
        out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(cp, bytes)));
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const std::string text(bytes.c_str());  // up to the first zero byte

  gchar *escaped = cgi_util_str_json_escape(text.c_str());
  const bool utf8 = g_utf8_validate(text.data(), -1, nullptr);
  FUZZ_CHECK((escaped != nullptr) == utf8);
  if (escaped != nullptr) {
    const std::string_view out(escaped);
    FUZZ_CHECK(out.size() <= 6 * text.size());
    for (size_t k = 0; k < out.size(); ++k) {
      const auto c = static_cast<guchar>(out[k]);
      FUZZ_CHECK(c >= 0x20 && strchr("<>&", c) == nullptr);
      if (c == '"') FUZZ_CHECK(k > 0 && out[k - 1] == '\\');
    }
    FUZZ_CHECK(out.find("\xe2\x80\xa8") == std::string_view::npos);
    FUZZ_CHECK(out.find("\xe2\x80\xa9") == std::string_view::npos);
    FUZZ_CHECK(Unescape(out) == text);
    FUZZ_CHECK(plaincgi_test::RefJson(text) == std::string(out));
  }
  cgi_util_zero_free_str(escaped);

  FUZZ_CHECK(plaincgi_test::EscapeKernelFaults(bytes).empty());
  return 0;
}
