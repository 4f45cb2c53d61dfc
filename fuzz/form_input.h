// The form request of a fuzz input: the query string, a line feed, then
// the body.  A non-empty body makes the request a POST of that body,
// otherwise it is a GET of the query string.
#ifndef PLAINCGI_FUZZ_FORM_INPUT_H
#define PLAINCGI_FUZZ_FORM_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "cgi_env.h"
#include "check.h"

namespace plaincgi_fuzz {

struct FormInput {
  std::string query;      // up to its first zero byte, as the environment
  std::string_view body;  // all of it, on standard input
  bool post;
  std::string source;  // the text the parse reads: the body up to its first
                       // zero byte, or the query string
};

// Splits `data` and serves it through `env` as a form request.
inline FormInput ServeForm(plaincgi_test::CgiEnv *env, const uint8_t *data,
                           size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string_view query_line = NextField(&input, '\n');
  FormInput form;
  form.body = input;
  form.query = std::string(query_line.substr(0, query_line.find('\0')));
  form.post = !form.body.empty();
  form.source = form.post
                    ? std::string(form.body.substr(0, form.body.find('\0')))
                    : form.query;

  env->Set(plaincgi_test::kRequestMethod, form.post ? "POST" : "GET");
  env->Set(plaincgi_test::kContentType, "application/x-www-form-urlencoded");
  env->Set(plaincgi_test::kQueryString, form.query);
  env->Set(plaincgi_test::kContentLength, std::to_string(form.body.size()));
  env->SetStdin(form.body);
  return form;
}

}  // namespace plaincgi_fuzz

#endif  // PLAINCGI_FUZZ_FORM_INPUT_H
