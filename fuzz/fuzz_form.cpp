// Form parsing of an arbitrary query string and body, read through the
// real intake path.  The input is the query string, a line feed, then the
// body; a non-empty body makes the request a POST of that body, otherwise
// it is a GET.  The parsed pairs must be the "&"-separated segments that
// hold an "=", decoded, in order; lookups must answer the first pair with
// an equal key.  The list must be a GList linked both ways.  The query's
// own pairs, parsed after the form, must be the query string's split the
// same way, and must leave the form's pairs as they were; every pair of a
// key is found from any cell of either list.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi_env.h"
#include "check.h"
#include "form_input.h"
#include "form_pairs.h"
#include "plaincgi.h"

namespace {

plaincgi_test::CgiEnv g_env;

struct Pair {
  gchar *key;
  gchar *value;
};

// The pairs that `source` must give, decoded by the library's decoder.
std::vector<Pair> ExpectedPairs(std::string_view source) {
  std::vector<Pair> pairs;
  plaincgi_test::ForEachRawPair(
      source, [&pairs](std::string_view key, std::string_view value) {
        pairs.push_back({cgi_util_str_urldecode(std::string(key).c_str()),
                         cgi_util_str_urldecode(std::string(value).c_str())});
      });
  return pairs;
}

// The value of the first pair in the list whose key equals `key`.
const gchar *FirstMatch(const GList *list, const gchar *key) {
  for (; list != nullptr; list = list->next) {
    const auto *param = static_cast<const CgiRequestParam *>(list->data);
    if (g_strcmp0(param->key, key) == 0) return param->value;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const plaincgi_fuzz::FormInput form =
      plaincgi_fuzz::ServeForm(&g_env, data, size);

  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read(&request) == CGI_REQUEST_OK);
  FUZZ_CHECK(cgi_request_get_data_length(request) ==
             static_cast<gint64>(form.body.size()));
  FUZZ_CHECK(cgi_request_parse(request) == CGI_REQUEST_OK);
  const GList *list = cgi_request_get_parsed_data(request);

  std::vector<Pair> expected = ExpectedPairs(form.source);
  // Checked only once all pairs are stored: a string written past its room
  // would show in a neighbour.  The cells are linked both ways.
  const GList *l = list;
  const GList *prev = nullptr;
  for (const Pair &pair : expected) {
    FUZZ_CHECK(l != nullptr);
    FUZZ_CHECK(l->prev == prev);
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(g_strcmp0(param->key, pair.key) == 0);
    FUZZ_CHECK(g_strcmp0(param->value, pair.value) == 0);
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
    const gchar *key = expected[k].key;
    FUZZ_CHECK(cgi_request_get_value(request, key) == FirstMatch(list, key));
  }
  for (size_t k = 0; k < raw_keys.size() && k < kLookups; ++k) {
    const gchar *key = raw_keys[k].c_str();
    FUZZ_CHECK(cgi_request_get_value(request, key) == FirstMatch(list, key));
  }
  FUZZ_CHECK(cgi_request_get_value(request, nullptr) ==
             FirstMatch(list, nullptr));

  // A second parse changes nothing.
  FUZZ_CHECK(
      cgi_request_parse(request) ==
      (list != nullptr ? CGI_REQUEST_ERROR_ALREADY_PARSED : CGI_REQUEST_OK));
  FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);

  // The query's own pairs, beside the form's.
  FUZZ_CHECK(cgi_request_parse_query(request) == CGI_REQUEST_OK);
  FUZZ_CHECK(cgi_request_parse_query(request) ==
             CGI_REQUEST_ERROR_ALREADY_PARSED);
  FUZZ_CHECK(cgi_request_get_parsed_data(request) == list);
  const GList *query = cgi_request_get_query_params(request);
  std::vector<Pair> expected_query = ExpectedPairs(form.query);
  l = query;
  for (const Pair &pair : expected_query) {
    FUZZ_CHECK(l != nullptr && l != list);
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(g_strcmp0(param->key, pair.key) == 0);
    FUZZ_CHECK(g_strcmp0(param->value, pair.value) == 0);
    l = l->next;
  }
  FUZZ_CHECK(l == nullptr);
  if (!expected_query.empty()) {
    FUZZ_CHECK(cgi_request_get_query_value(request, expected_query[0].key) ==
               FirstMatch(query, expected_query[0].key));
  }
  // From every cell, the next cell of each list with its key: the first
  // match of the rest.
  for (const GList *from : {list, query}) {
    size_t k = 0;
    for (const GList *c = from; c != nullptr && k < kLookups;
         c = c->next, ++k) {
      const gchar *key = static_cast<const CgiRequestParam *>(c->data)->key;
      FUZZ_CHECK(cgi_request_find_param(c, key) == c);
      const GList *next = cgi_request_find_param(c->next, key);
      const GList *want = c->next;
      while (want != nullptr &&
             g_strcmp0(static_cast<const CgiRequestParam *>(want->data)->key,
                       key) != 0) {
        want = want->next;
      }
      FUZZ_CHECK(next == want);
    }
  }

  for (std::vector<Pair> *pairs : {&expected, &expected_query}) {
    for (Pair &pair : *pairs) {
      cgi_util_zero_free_str(pair.key);
      cgi_util_zero_free_str(pair.value);
    }
  }
  cgi_request_free(request);
  return 0;
}
