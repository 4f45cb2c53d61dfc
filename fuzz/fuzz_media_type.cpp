// CONTENT_TYPE as a media type, read through the real headers step.  The
// input is the header's value (cut at its first zero byte, as the
// environment would hold it).  The media type must be the lower-case
// "type/subtype" of a well-formed value (RFC 9110 section 8.3.1), NULL
// otherwise; each parameter name must answer its unquoted value in any
// case, NULL when it is given twice or the value is malformed.  The
// grammar is restated here apart from the library's code.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi_env.h"
#include "check.h"
#include "plaincgi.h"

namespace {

plaincgi_test::CgiEnv g_env;

bool IsTchar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') ||
         (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}
bool IsWhite(unsigned char c) { return c == ' ' || c == '\t'; }
// HTAB, SP, VCHAR, obs-text.
bool IsTextByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Media {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
};

// A small cursor parser of the grammar.
class Grammar {
 public:
  explicit Grammar(std::string_view s) : s_(s) {}

  std::optional<Media> Parse() {
    while (!s_.empty() && IsWhite(s_.front())) s_.remove_prefix(1);
    while (!s_.empty() && IsWhite(s_.back())) s_.remove_suffix(1);
    Media m;
    const std::string_view type = Token();
    if (type.empty() || !Take('/')) return std::nullopt;
    const std::string_view subtype = Token();
    if (subtype.empty()) return std::nullopt;
    m.type = Lower(type) + "/" + Lower(subtype);
    for (;;) {
      SkipWhite();
      if (s_.empty()) return m;
      if (!Take(';')) return std::nullopt;
      SkipWhite();
      if (s_.empty() || s_.front() == ';') continue;
      const std::string_view name = Token();
      if (name.empty() || !Take('=')) return std::nullopt;
      std::string value;
      if (Take('"')) {
        for (;;) {
          if (s_.empty()) return std::nullopt;
          const auto c = static_cast<unsigned char>(s_.front());
          s_.remove_prefix(1);
          if (c == '"') break;
          if (c == '\\') {
            if (s_.empty() || !IsTextByte(s_.front())) return std::nullopt;
            value += s_.front();
            s_.remove_prefix(1);
          } else if (IsTextByte(c)) {
            value += static_cast<char>(c);
          } else {
            return std::nullopt;
          }
        }
      } else {
        const std::string_view token = Token();
        if (token.empty()) return std::nullopt;
        value = std::string(token);
      }
      m.params.emplace_back(Lower(name), value);
    }
  }

 private:
  std::string_view Token() {
    size_t n = 0;
    while (n < s_.size() && IsTchar(s_[n])) ++n;
    const std::string_view t = s_.substr(0, n);
    s_.remove_prefix(n);
    return t;
  }
  bool Take(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  void SkipWhite() {
    while (!s_.empty() && IsWhite(s_.front())) s_.remove_prefix(1);
  }

  std::string_view s_;
};

// What a lookup of `name` must answer.
const char *ExpectedParam(const Media &m, std::string_view name) {
  const char *found = nullptr;
  for (const auto &[n, v] : m.params) {
    if (n == Lower(name)) {
      if (found != nullptr) return nullptr;
      found = v.c_str();
    }
  }
  return found;
}

// The name with its letters' case flipped.
std::string Flipped(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view value(reinterpret_cast<const char *>(data), size);
  value = value.substr(0, value.find('\0'));
  g_env.Set(plaincgi_test::kRequestMethod, "POST");
  g_env.Set(plaincgi_test::kContentType, value);

  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read_headers(&request) == CGI_REQUEST_OK);
  // An empty value is no variable at all in the stand-in environment.
  const std::optional<Media> expected = Grammar(value).Parse();
  const gchar *type = cgi_request_get_media_type(request);
  FUZZ_CHECK((type != nullptr) == expected.has_value());
  // Names to look up: every parameter's, in both cases, and a few others.
  std::vector<std::string> names = {"charset", "boundary", "", "x"};
  if (expected) {
    FUZZ_CHECK(type == expected->type);
    for (const auto &param : expected->params) {
      names.push_back(param.first);
      names.push_back(Flipped(param.first));
    }
  }
  for (const std::string &name : names) {
    const gchar *got =
        cgi_request_get_content_type_param(request, name.c_str());
    const char *want = expected ? ExpectedParam(*expected, name) : nullptr;
    FUZZ_CHECK((got == nullptr) == (want == nullptr));
    FUZZ_CHECK(got == nullptr || strcmp(got, want) == 0);
  }
  FUZZ_CHECK(cgi_request_get_content_type_param(request, nullptr) == nullptr);
  // The raw value and the whole-string classification are not changed.
  FUZZ_CHECK(cgi_request_get_content_type_str(request) == value);
  cgi_request_free(request);
  return 0;
}
