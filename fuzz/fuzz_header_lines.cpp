// The header lines that carry a caller's text, given arbitrary text.  The
// input's first byte picks the call, the rest are fields separated by "|":
//
//   h name|value                     cgi_response_print_header
//   l url                            cgi_response_print_location
//   c name|value|path|domain|flags   cgi_response_print_set_cookie
//
// For a cookie, a field that starts with a zero byte is NULL; the flags
// field's bytes are: secure and http_only (bits 0 and 1 of the first),
// SameSite (the second: 0 NULL, 1 Strict, 2 Lax, 3 None, else as text
// from the third byte on) and Max-Age (the signed number that follows).
// Whatever the text, a call either writes exactly the line the rules give
// and returns its length, or writes nothing and returns a negative value;
// a written line is one line: no CR or LF before its end, no NUL.  The
// rules are restated here byte by byte, apart from the library's tables.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "plaincgi.h"

namespace {

using plaincgi_fuzz::NextField;

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsAlnum(c) && strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string l(s);
  for (char &c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return l;
}

std::optional<std::string> ExpectedHeader(std::string_view name,
                                          std::string_view value) {
  if (!IsToken(name)) return std::nullopt;
  const std::string lower = Lower(name);
  for (const char *own :
       {"status", "content-type", "content-length", "location", "set-cookie",
        "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
        "trailer"}) {
    if (lower == own) return std::nullopt;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  }
  if (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                         value.back() == ' ' || value.back() == '\t')) {
    return std::nullopt;
  }
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

std::optional<std::string> ExpectedLocation(std::string_view url) {
  for (unsigned char c : url) {
    if (!IsAlnum(c) && strchr("-._~:/?#[]@!$&'()*+,;=%", c) == nullptr) {
      return std::nullopt;
    }
  }
  bool ok = false;
  if (!url.empty() && url[0] == '/') {
    ok = url.size() == 1 || url[1] != '/';
  } else {
    const std::string lower = Lower(url.substr(0, 8));
    size_t host = 0;
    if (lower.rfind("http://", 0) == 0) host = 7;
    if (lower.rfind("https://", 0) == 0) host = 8;
    if (host != 0) {
      // The authority runs to the first "/", "?" or "#"; its host follows
      // the last "@" and ends at a ":" (after "]" for an IP literal).
      std::string_view authority = url.substr(host);
      authority = authority.substr(0, authority.find_first_of("/?#"));
      const size_t at = authority.rfind('@');
      if (at != std::string_view::npos) authority.remove_prefix(at + 1);
      std::string_view name = authority;
      if (!name.empty() && name[0] == '[') {
        const size_t close = name.find(']');
        name = close == std::string_view::npos ? "" : name.substr(1, close - 1);
      } else {
        name = name.substr(0, name.find(':'));
      }
      ok = !name.empty();
    }
  }
  if (!ok) return std::nullopt;
  return "Location: " + std::string(url) + "\r\n";
}

bool IsCookieOctet(unsigned char c) {
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' &&
         c != '\\';
}

std::optional<std::string> ExpectedCookie(std::string_view name,
                                          std::string_view value,
                                          const CgiResponseCookie &a) {
  if (!IsToken(name) || name.size() + value.size() > 4096) return std::nullopt;
  for (unsigned char c : value) {
    if (!IsCookieOctet(c)) return std::nullopt;
  }
  const std::string path = a.path != nullptr ? a.path : "/";
  if (path.empty() || path[0] != '/' || path.size() > 1024) {
    return std::nullopt;
  }
  for (unsigned char c : path) {
    if (c < 0x21 || c > 0x7e || c == ';') return std::nullopt;
  }
  if (a.domain != nullptr) {
    if (*a.domain == '\0' || strlen(a.domain) > 1024) return std::nullopt;
    // Labels of letters, digits and "-", 1-63 bytes, no "-" at either end,
    // separated by "."; one "." may lead.
    std::string_view rest = a.domain;
    if (rest[0] == '.') rest.remove_prefix(1);
    while (true) {
      const std::string_view label = rest.substr(0, rest.find('.'));
      if (label.empty() || label.size() > 63 || label.front() == '-' ||
          label.back() == '-') {
        return std::nullopt;
      }
      for (unsigned char c : label) {
        if (!IsAlnum(c) && c != '-') return std::nullopt;
      }
      if (label.size() == rest.size()) break;
      rest.remove_prefix(label.size() + 1);
    }
  }
  const std::string same_site = a.same_site != nullptr ? a.same_site : "Lax";
  if (same_site != "Strict" && same_site != "Lax" && same_site != "None") {
    return std::nullopt;
  }
  // The prefixes in any case, as browsers match them.
  const bool secure_name = Lower(name.substr(0, 9)) == "__secure-";
  const bool host_name = Lower(name.substr(0, 7)) == "__host-";
  if (!a.secure && (same_site == "None" || secure_name || host_name)) {
    return std::nullopt;
  }
  if (host_name && (a.domain != nullptr || path != "/")) return std::nullopt;
  std::string line = "Set-Cookie: " + std::string(name) + "=" +
                     std::string(value) + "; Path=" + path;
  if (a.domain != nullptr) line += std::string("; Domain=") + a.domain;
  if (a.max_age >= 0) line += "; Max-Age=" + std::to_string(a.max_age);
  if (a.secure) line += "; Secure";
  if (a.http_only) line += "; HttpOnly";
  return line + "; SameSite=" + same_site + "\r\n";
}

// Standard output goes to a memory file that is read back after each call.
int g_out = -1;

std::string TakeOutput() {
  fflush(stdout);
  const off_t size = lseek(g_out, 0, SEEK_END);
  std::string out(static_cast<size_t>(size), '\0');
  FUZZ_CHECK(pread(g_out, out.data(), out.size(), 0) == size);
  FUZZ_CHECK(ftruncate(g_out, 0) == 0 && lseek(g_out, 0, SEEK_SET) == 0);
  return out;
}

// A field as a C string: cut at its first zero byte, as a C caller's.
std::string CString(std::string_view field) {
  return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_out = memfd_create("stdout", 0);
  if (g_out < 0 || dup2(g_out, STDOUT_FILENO) < 0) {
    perror("stdout");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char kind = static_cast<char>(data[0]);
  std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  gint written = 0;
  std::optional<std::string> expected;

  if (kind == 'h') {
    const std::string name = CString(NextField(&input, '|'));
    const std::string value = CString(input);
    written = cgi_response_print_header(name.c_str(), value.c_str());
    expected = ExpectedHeader(name, value);
  } else if (kind == 'l') {
    const std::string url = CString(input);
    written = cgi_response_print_location(url.c_str());
    expected = ExpectedLocation(url);
  } else if (kind == 'c') {
    const std::string_view fields[] = {
        NextField(&input, '|'), NextField(&input, '|'), NextField(&input, '|'),
        NextField(&input, '|'), input};
    auto field = [](std::string_view f) -> std::optional<std::string> {
      if (!f.empty() && f[0] == '\0') return std::nullopt;
      return CString(f);
    };
    const auto name = field(fields[0]);
    const auto value = field(fields[1]);
    const auto path = field(fields[2]);
    const auto domain = field(fields[3]);
    const std::string_view flags = fields[4];
    CgiResponseCookie a = {-1, nullptr, nullptr, nullptr, FALSE, FALSE};
    a.path = path ? path->c_str() : nullptr;
    a.domain = domain ? domain->c_str() : nullptr;
    const unsigned char bits = flags.empty() ? 0 : flags[0];
    a.secure = (bits & 1) != 0;
    a.http_only = (bits & 2) != 0;
    std::string same_site_text;
    std::string max_age_text;
    if (flags.size() > 1) {
      static const char *const kSameSite[] = {nullptr, "Strict", "Lax", "None"};
      const auto pick = static_cast<unsigned char>(flags[1]);
      std::string_view rest = flags.substr(2);
      if (pick < 4) {
        a.same_site = kSameSite[pick];
      } else {
        same_site_text = CString(NextField(&rest, ' '));
        a.same_site = same_site_text.c_str();
      }
      max_age_text = CString(rest);
      a.max_age = strtoll(max_age_text.c_str(), nullptr, 10);
    }
    const bool defaults = bits & 4;  // NULL attributes
    written = cgi_response_print_set_cookie(name ? name->c_str() : nullptr,
                                            value ? value->c_str() : nullptr,
                                            defaults ? nullptr : &a);
    if (name && value) {
      const CgiResponseCookie kDefaults = {-1,      nullptr, nullptr,
                                           nullptr, TRUE,    TRUE};
      expected = ExpectedCookie(*name, *value, defaults ? kDefaults : a);
    }
  } else {
    return 0;
  }

  const std::string out = TakeOutput();
  if (!expected) {
    FUZZ_CHECK(written < 0);
    FUZZ_CHECK(out.empty());
    return 0;
  }
  FUZZ_CHECK(written == static_cast<gint>(expected->size()));
  FUZZ_CHECK(out == *expected);
  // One line: its only CR LF ends it.
  FUZZ_CHECK(out.find('\r') == out.size() - 2);
  FUZZ_CHECK(out.find('\n') == out.size() - 1);
  FUZZ_CHECK(out.find('\0') == std::string::npos);
  return 0;
}
