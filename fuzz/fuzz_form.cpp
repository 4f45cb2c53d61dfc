// Form parsing of an arbitrary query string and body, read through the
// real intake path; one source built twice: fuzz_form parses with
// cgi_request_parse, fuzz_form_utf8 (PLAINCGI_FUZZ_FORM_UTF8) with
// cgi_request_parse_utf8.  The input is the query string, a line feed,
// then the body; a non-empty body makes the request a POST of that body,
// otherwise it is a GET.  The parsed pairs must be the "&"-separated
// segments that hold an "=", each side decoded (by the library's strict
// decoder, or by the byte-by-byte reference of the UTF-8 decoder; NULL
// where it refuses; UTF-8 text where it accepts), in order; lookups must
// answer the first pair with an equal key; the list must be a GList
// linked both ways; a second parse of either kind must change nothing.
// Every kernel set counts the separators of the input as a plain count
// does.  The query's own pairs (cgi_request_parse_query, or its UTF-8
// form), parsed after the form, must be the query string's split and
// decoded the same way, and must leave the form's pairs as they were;
// every pair of a key is found from any cell of either list.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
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
#include "util/kernels/kernels.h"

namespace {

plaincgi_test::CgiEnv g_env;

using Text = std::optional<std::string>;

#if PLAINCGI_FUZZ_FORM_UTF8
constexpr CgiRequestResult (*kParse)(CgiRequest *) = cgi_request_parse_utf8;
constexpr CgiRequestResult (*kOtherParse)(CgiRequest *) = cgi_request_parse;
constexpr CgiRequestResult (*kParseQuery)(CgiRequest *) =
    cgi_request_parse_query_utf8;
constexpr bool kUtf8 = true;

// What one side of a pair must decode to.
Text Decoded(std::string_view coded) {
  return plaincgi_test::RefDecodeUtf8(coded);
}
#else
constexpr CgiRequestResult (*kParse)(CgiRequest *) = cgi_request_parse;
constexpr CgiRequestResult (*kOtherParse)(CgiRequest *) =
    cgi_request_parse_utf8;
constexpr CgiRequestResult (*kParseQuery)(CgiRequest *) =
    cgi_request_parse_query;
constexpr bool kUtf8 = false;

// What one side of a pair must decode to: what the library's decoder
// gives for it.
Text Decoded(std::string_view coded) {
  gchar *decoded = cgi_util_str_urldecode(std::string(coded).c_str());
  Text text;
  if (decoded != nullptr) text = decoded;
  cgi_util_zero_free_str(decoded);
  return text;
}
#endif

bool Same(const gchar *got, const Text &want) {
  return want ? got != nullptr && *want == got : got == nullptr;
}

// The value of the first pair in the list whose key equals `key`.
const gchar *FirstMatch(const GList *list, const gchar *key) {
  for (; list != nullptr; list = list->next) {
    const auto *param = static_cast<const CgiRequestParam *>(list->data);
    if (g_strcmp0(param->key, key) == 0) return param->value;
  }
  return nullptr;
}

struct Pair {
  Text key;
  Text value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The separator count that bounds the pairs, in every kernel set, on
  // every byte of the input.
  const auto amps = static_cast<size_t>(std::count(data, data + size, '&'));
  const auto equals = static_cast<size_t>(std::count(data, data + size, '='));
  for (const auto &set : plaincgi::kernels::kKernelSets) {
    const plaincgi::kernels::Separators count =
        set.count_separators(data, size);
    FUZZ_CHECK(count.amps == amps);
    FUZZ_CHECK(count.equals == equals);
  }

  const plaincgi_fuzz::FormInput form =
      plaincgi_fuzz::ServeForm(&g_env, data, size);

  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read(&request) == CGI_REQUEST_OK);
  FUZZ_CHECK(cgi_request_get_data_length(request) ==
             static_cast<gint64>(form.body.size()));
  FUZZ_CHECK(kParse(request) == CGI_REQUEST_OK);
  const GList *list = cgi_request_get_parsed_data(request);

  std::vector<Pair> expected;
  plaincgi_test::ForEachRawPair(
      form.source, [&expected](std::string_view key, std::string_view value) {
        expected.push_back({Decoded(key), Decoded(value)});
      });
  // Checked only once all pairs are stored: a string written past its room
  // would show in a neighbour.  The cells are linked both ways.
  const GList *l = list;
  const GList *prev = nullptr;
  for (const Pair &pair : expected) {
    FUZZ_CHECK(l != nullptr);
    FUZZ_CHECK(l->prev == prev);
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(Same(param->key, pair.key));
    FUZZ_CHECK(Same(param->value, pair.value));
    if (kUtf8) {
      FUZZ_CHECK(param->key == nullptr ||
                 g_utf8_validate(param->key, -1, nullptr));
      FUZZ_CHECK(param->value == nullptr ||
                 g_utf8_validate(param->value, -1, nullptr));
    }
    prev = l;
    l = l->next;
  }
  FUZZ_CHECK(l == nullptr);
  FUZZ_CHECK(g_list_length(const_cast<GList *>(list)) == expected.size());
  FUZZ_CHECK((list == nullptr) == expected.empty());

  // Lookups: the decoded keys (a null one among them when a key failed to
  // decode), and the same keys as they stood in the input.
  std::vector<std::string> raw_keys;
  for (std::string_view rest = form.source; !rest.empty();) {
    const size_t amp = rest.find('&');
    raw_keys.emplace_back(rest.substr(0, rest.substr(0, amp).find('=')));
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
  }
  const size_t kLookups = 64;
  for (size_t k = 0; k < expected.size() && k < kLookups; ++k) {
    const gchar *key = expected[k].key ? expected[k].key->c_str() : nullptr;
    FUZZ_CHECK(cgi_request_get_value(request, key) == FirstMatch(list, key));
  }
  for (size_t k = 0; k < raw_keys.size() && k < kLookups; ++k) {
    const gchar *key = raw_keys[k].c_str();
    FUZZ_CHECK(cgi_request_get_value(request, key) == FirstMatch(list, key));
  }
  FUZZ_CHECK(cgi_request_get_value(request, nullptr) ==
             FirstMatch(list, nullptr));

  // A second parse of either kind changes nothing.
  const CgiRequestResult again =
      list != nullptr ? CGI_REQUEST_ERROR_ALREADY_PARSED : CGI_REQUEST_OK;
  FUZZ_CHECK(kParse(request) == again);
  FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  if (list != nullptr) {
    FUZZ_CHECK(kOtherParse(request) == again);
    FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  }

  // The query's own pairs, beside the form's; a second query parse of
  // either kind changes nothing.
  FUZZ_CHECK(kParseQuery(request) == CGI_REQUEST_OK);
  const GList *query = cgi_request_get_query_params(request);
  FUZZ_CHECK(cgi_request_parse_query(request) ==
             CGI_REQUEST_ERROR_ALREADY_PARSED);
  FUZZ_CHECK(cgi_request_parse_query_utf8(request) ==
             CGI_REQUEST_ERROR_ALREADY_PARSED);
  FUZZ_CHECK(cgi_request_get_query_params(request) == query);
  FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  std::vector<Pair> expected_query;
  plaincgi_test::ForEachRawPair(
      form.query,
      [&expected_query](std::string_view key, std::string_view value) {
        expected_query.push_back({Decoded(key), Decoded(value)});
      });
  l = query;
  for (const Pair &pair : expected_query) {
    FUZZ_CHECK(l != nullptr && l != list);
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(Same(param->key, pair.key));
    FUZZ_CHECK(Same(param->value, pair.value));
    l = l->next;
  }
  FUZZ_CHECK(l == nullptr);
  if (!expected_query.empty()) {
    const gchar *key =
        expected_query[0].key ? expected_query[0].key->c_str() : nullptr;
    FUZZ_CHECK(cgi_request_get_query_value(request, key) ==
               FirstMatch(query, key));
  }
  // From every cell, the next cell of each list with its key: the first
  // match of the rest.
  for (const GList *from : {list, query}) {
    size_t k = 0;
    for (const GList *c = from; c != nullptr && k < kLookups;
         c = c->next, ++k) {
      const gchar *key = static_cast<const CgiRequestParam *>(c->data)->key;
      FUZZ_CHECK(cgi_request_find_param(c, key) == c);
      const GList *want = c->next;
      while (want != nullptr &&
             g_strcmp0(static_cast<const CgiRequestParam *>(want->data)->key,
                       key) != 0) {
        want = want->next;
      }
      FUZZ_CHECK(cgi_request_find_param(c->next, key) == want);
    }
  }
  cgi_request_free(request);
  return 0;
}
