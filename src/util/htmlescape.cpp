// HTML escaping of arbitrary text.
#include <string.h>

#include <string_view>

#include "plaincgi.h"
#include "util/scratch.h"

namespace {

// The longest replacement, "&#x27;" or "<br/>\n".
constexpr size_t kMaxReplacement = 6;

struct Replacement {
  guchar length;
  char text[kMaxReplacement + 1];
};

// What each byte becomes.  Bytes with `is_special` unset pass unchanged;
// the special ones are & < > " ' (the markup characters), the line feed
// (a line break), and the carriage return and backspace (dropped).
constexpr auto kHtml = [] {
  struct Table {
    bool is_special[256];
    Replacement with[256];
  } t{};
  auto set = [&t](guchar c, std::string_view text) {
    t.is_special[c] = true;
    t.with[c].length = static_cast<guchar>(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      t.with[c].text[i] = text[i];
    }
  };
  set('&', "&amp;");
  set('<', "&lt;");
  set('>', "&gt;");
  set('"', "&quot;");
  set('\'', "&#x27;");
  set('\n', "<br/>\n");
  set('\r', "");
  set('\b', "");
  return t;
}();

}  // namespace

extern "C" {

gchar *cgi_util_str_htmlescape(const gchar *str) {
  if (str == nullptr) {
    return nullptr;
  }
  const auto *in = reinterpret_cast<const guchar *>(str);
  const size_t n = strlen(str);
  const size_t size = plaincgi::scratch_size(n, kMaxReplacement);
  if (size == 0) {
    return nullptr;
  }
  plaincgi::Scratch scratch(size);
  guchar *out = scratch.data();
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    // Copy the run of bytes that pass unchanged in one block.
    size_t run = 0;
    while (i + run < n && !kHtml.is_special[in[i + run]]) {
      ++run;
    }
    memcpy(out + o, in + i, run);
    o += run;
    i += run;
    if (i >= n) {
      break;
    }
    const Replacement &r = kHtml.with[in[i]];
    memcpy(out + o, r.text, r.length);
    o += r.length;
    i += 1;
  }
  // Only the first `o` bytes of the zero-filled buffer were written.
  scratch.set_wipe(o);
  return plaincgi::exact_copy(out);
}

}  // extern "C"
