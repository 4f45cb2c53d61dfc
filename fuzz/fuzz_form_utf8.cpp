// Form parsing as UTF-8 of an arbitrary query string and body, read
// through the real intake path.  The input is the query string, a line
// feed, then the body; a non-empty body makes the request a POST of that
// body, otherwise it is a GET.  The parsed pairs must be the "&"-separated
// segments that hold an "=", each side decoded by the byte-by-byte
// reference of the UTF-8 decoder (NULL where it refuses), in order, and a
// second parse of either kind must change nothing.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi_env.h"
#include "check.h"
#include "form_input.h"
#include "form_pairs.h"
#include "plaincgi.h"
#include "reference.h"

namespace {

plaincgi_test::CgiEnv g_env;

using Text = std::optional<std::string>;

bool Same(const gchar *got, const Text &want) {
  return want ? got != nullptr && *want == got : got == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const plaincgi_fuzz::FormInput form =
      plaincgi_fuzz::ServeForm(&g_env, data, size);

  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read(&request) == CGI_REQUEST_OK);
  FUZZ_CHECK(cgi_request_parse_utf8(request) == CGI_REQUEST_OK);
  const GList *list = cgi_request_get_parsed_data(request);

  const GList *l = list;
  size_t pairs = 0;
  plaincgi_test::ForEachRawPair(
      form.source, [&](std::string_view key, std::string_view value) {
        FUZZ_CHECK(l != nullptr);
        const auto *param = static_cast<const CgiRequestParam *>(l->data);
        FUZZ_CHECK(Same(param->key, plaincgi_test::RefDecodeUtf8(key)));
        FUZZ_CHECK(Same(param->value, plaincgi_test::RefDecodeUtf8(value)));
        FUZZ_CHECK(param->key == nullptr ||
                   g_utf8_validate(param->key, -1, nullptr));
        FUZZ_CHECK(param->value == nullptr ||
                   g_utf8_validate(param->value, -1, nullptr));
        l = l->next;
        ++pairs;
      });
  FUZZ_CHECK(l == nullptr);
  FUZZ_CHECK((list == nullptr) == (pairs == 0));

  // A second parse of either kind changes nothing.
  const CgiRequestResult again =
      list != nullptr ? CGI_REQUEST_ERROR_ALREADY_PARSED : CGI_REQUEST_OK;
  FUZZ_CHECK(cgi_request_parse_utf8(request) == again);
  FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  if (list != nullptr) {
    FUZZ_CHECK(cgi_request_parse(request) == again);
    FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  }
  cgi_request_free(request);
  return 0;
}
