// A whole request as a CGI program handles it: read under a restriction,
// parse, look up, release.  The input is five fields separated by "|":
//
//   REQUEST_METHOD|CONTENT_TYPE|CONTENT_LENGTH|restriction|body
//
// A field that starts with a zero byte leaves its variable unset.  The
// restriction field picks the read call: "n" cgi_request_read(); "d",
// "p", "g" the three presets and "c<method> <max>" a restriction of our
// own, through cgi_request_read_restricted() in lower case or the two
// steps one after the other in upper case; anything else a null
// restriction.  The body, which may hold any byte, is standard input.
// The result code and the request must be what the rules of the intake
// say for those variables.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>

#include "cgi_env.h"
#include "check.h"
#include "plaincgi.h"

namespace {

using plaincgi_fuzz::NextField;

plaincgi_test::CgiEnv g_env;

// A caller's own restriction may allow far more than the presets; the
// fuzzer keeps it to sizes it can allocate.
constexpr gint64 kLargestCustomMax = 16 << 20;

std::optional<std::string> Variable(std::string_view field) {
  if (!field.empty() && field[0] == '\0') return std::nullopt;
  return std::string(field.substr(0, field.find('\0')));
}

// CONTENT_LENGTH as the intake must read it: optional ASCII white space,
// one optional sign, at least one decimal digit and nothing else;
// saturating at the 64-bit extremes.
std::optional<gint64> ContentLength(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && strchr(" \t\n\v\f\r", text[i]) != nullptr) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // The magnitude, held at 2^63 once it gets there: past either extreme.
  // (Plain 64-bit arithmetic, which every processor the replays run on
  // has.)
  constexpr uint64_t kCap = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude >= kCap ? G_MININT64 : -static_cast<gint64>(magnitude);
  }
  return magnitude >= kCap ? G_MAXINT64 : static_cast<gint64>(magnitude);
}

CgiRequestContentType ContentTypeOf(const std::optional<std::string> &type) {
  if (type == "text/html") return CGI_REQUEST_CONTENT_TYPE_TEXT_HTML;
  if (type == "text/plain") return CGI_REQUEST_CONTENT_TYPE_TEXT_PLAIN;
  if (type == "text/xml") return CGI_REQUEST_CONTENT_TYPE_TEXT_XML;
  if (type == "application/json") {
    return CGI_REQUEST_CONTENT_TYPE_APPLICATION_JSON;
  }
  return CGI_REQUEST_CONTENT_TYPE_OTHER;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const auto method = Variable(NextField(&input, '|'));
  const auto content_type = Variable(NextField(&input, '|'));
  const auto content_length = Variable(NextField(&input, '|'));
  const std::string_view restriction_field = NextField(&input, '|');
  const std::string_view body = input;

  g_env.Set(plaincgi_test::kRequestMethod, method);
  g_env.Set(plaincgi_test::kContentType, content_type);
  // The query string is only a bystander here: it is parsed when the body
  // is empty.
  g_env.Set(plaincgi_test::kQueryString, "q=1&r");
  g_env.Set(plaincgi_test::kContentLength, content_length);
  g_env.SetStdin(body);

  CgiRequestRestrict custom = CGI_REQUEST_RESTRICT_DEFAULTS;
  const CgiRequestRestrict *restriction = nullptr;
  const char kind = restriction_field.empty() ? '\0' : restriction_field[0];
  switch (kind | 0x20) {
    case 'd':
      restriction = &CGI_REQUEST_RESTRICT_DEFAULTS;
      break;
    case 'p':
      restriction = &CGI_REQUEST_RESTRICT_POST;
      break;
    case 'g':
      restriction = &CGI_REQUEST_RESTRICT_GET;
      break;
    case 'c': {
      const std::string numbers(restriction_field.substr(1));
      char *end = nullptr;
      custom.method = static_cast<CgiRequestMethod>(
          llabs(strtoll(numbers.c_str(), &end, 10) % 4));
      const long long max = strtoll(end, nullptr, 10);
      custom.max_data_length =
          max < kLargestCustomMax ? max : kLargestCustomMax;
      restriction = &custom;
      break;
    }
  }

  // Stays in place when the headers step fails.
  static char unset_storage;
  CgiRequest *const unset = reinterpret_cast<CgiRequest *>(&unset_storage);
  CgiRequest *request = unset;
  CgiRequestResult result;
  if (kind == 'n') {
    result = cgi_request_read(&request);
  } else if (kind >= 'A' && kind <= 'Z') {
    result = cgi_request_read_headers(&request);
    if (result == CGI_REQUEST_OK) {
      result = cgi_request_read_body_restricted(&request, restriction);
    }
  } else {
    result = cgi_request_read_restricted(&request, restriction);
  }
  const CgiRequestRestrict *effective =
      restriction != nullptr ? restriction : &CGI_REQUEST_RESTRICT_DEFAULTS;

  // What the rules say, in their order.
  CgiRequestMethod m = CGI_REQUEST_METHOD_ANY;
  if (method == "GET") m = CGI_REQUEST_METHOD_GET;
  if (method == "POST") m = CGI_REQUEST_METHOD_POST;
  if (m == CGI_REQUEST_METHOD_ANY) {
    FUZZ_CHECK(result == CGI_REQUEST_ERROR_METHOD && request == unset);
    return 0;
  }
  CgiRequestResult expected = CGI_REQUEST_OK;
  gint64 length = 0;
  if (effective->method != CGI_REQUEST_METHOD_ANY && effective->method != m) {
    expected = CGI_REQUEST_ERROR_METHOD;
  } else if (m == CGI_REQUEST_METHOD_POST) {
    const auto parsed =
        content_length ? ContentLength(*content_length) : std::nullopt;
    if (!parsed || *parsed > effective->max_data_length || *parsed < 0) {
      expected = CGI_REQUEST_ERROR_CONTENT_LENGTH;
    } else if (static_cast<guint64>(*parsed) > body.size()) {
      expected = CGI_REQUEST_ERROR_READ;
    } else {
      length = *parsed;
    }
  }
  FUZZ_CHECK(result == expected);
  if (result != CGI_REQUEST_OK) {
    FUZZ_CHECK(request == nullptr);
    return 0;
  }

  FUZZ_CHECK(cgi_request_get_method(request) == m);
  FUZZ_CHECK(cgi_request_get_content_type(request) ==
             ContentTypeOf(content_type));
  FUZZ_CHECK(cgi_request_get_content_type_str(request) ==
             content_type.value_or(""));
  FUZZ_CHECK(cgi_request_get_query_str(request) == std::string("q=1&r"));
  FUZZ_CHECK(cgi_request_get_data_length(request) == length);
  const gchar *stored = cgi_request_get_data(request);
  FUZZ_CHECK(stored != nullptr && stored[length] == '\0');
  FUZZ_CHECK(memcmp(stored, body.data(), static_cast<size_t>(length)) == 0);

  // What a CGI program does next.
  FUZZ_CHECK(cgi_request_parse(request) == CGI_REQUEST_OK);
  for (const GList *l = cgi_request_get_parsed_data(request); l != nullptr;
       l = l->next) {
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    // Decoding never lengthens: no value outgrows its source.
    const gchar *value = cgi_request_get_value(request, param->key);
    const size_t source = length > 0 ? static_cast<size_t>(length) : 5;
    FUZZ_CHECK(value == nullptr || strlen(value) <= source);
  }
  cgi_request_get_value(request, "q");
  cgi_request_free(request);
  return 0;
}
