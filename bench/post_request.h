// The web server's side of a benchmark that reads requests for real: a
// POST body in a memory file on standard input, described in the
// environment, and a read of it from its start.
#ifndef PLAINCGI_BENCH_POST_REQUEST_H
#define PLAINCGI_BENCH_POST_REQUEST_H

#include <stdio.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "cgi_env.h"
#include "plaincgi.h"

namespace plaincgi_bench {

// Puts `body` on standard input and describes it in the environment as a
// POST body of `content_type` (none when it is empty).
inline void serve_post(plaincgi_test::CgiEnv *env, const std::string &body,
                       std::optional<std::string> content_type) {
  env->Set(plaincgi_test::kRequestMethod, "POST");
  env->Set(plaincgi_test::kContentType, content_type);
  env->Set(plaincgi_test::kContentLength, std::to_string(body.size()));
  env->Set(plaincgi_test::kQueryString, std::nullopt);
  env->SetStdin(body);
}

// Reads the request served last, from the start of its body; ends the
// program when the read fails.
inline CgiRequest *read_request(plaincgi_test::CgiEnv *env) {
  env->Rewind();
  CgiRequest *request = nullptr;
  if (cgi_request_read(&request) != CGI_REQUEST_OK) {
    fprintf(stderr, "read failed\n");
    exit(1);
  }
  return request;
}

}  // namespace plaincgi_bench

#endif  // PLAINCGI_BENCH_POST_REQUEST_H
