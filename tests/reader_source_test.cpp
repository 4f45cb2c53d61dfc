// The calls of a request reach its meta-variables and body through the
// reader, never through the process environment: with a source of its
// own installed (as a persistent mode installs one per exchange), the
// methods, the query, the media type, the variables and the body are the
// source's, whatever the environment holds.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "request/reader.h"

namespace {

// Holds one exchange's variables and body, and reaches the four callbacks below as their untyped
// context. The count in read never passes body.size(), because Read adds only what it has copied,
// so the subtraction there cannot wrap.
struct Exchange {
  std::map<std::string, std::string> variables;
  std::string body;
  size_t read = 0;
};

// The pointer returned belongs to the string in the map, so it stays good only while that entry is
// neither changed nor removed. A name the map lacks answers null, with no fallback to the
// environment.
const gchar *Variable(void *context, const gchar *name) noexcept {
  auto *e = static_cast<Exchange *>(context);
  const auto found = e->variables.find(name);
  return found != e->variables.end() ? found->second.c_str() : nullptr;
}
bool Open(void *) noexcept { return true; }
plaincgi::reader::Step Read(void *context, gchar *into, size_t want,
                            size_t *got) noexcept {
  auto *e = static_cast<Exchange *>(context);
  *got = std::min(want, e->body.size() - e->read);
  // With a 7-byte body and a want of 4, calls deliver 4 bytes, then 3, then report the end. A want
  // of 0 would report the end too.
  if (*got == 0) return plaincgi::reader::Step::kEnd;
  memcpy(into, e->body.data() + e->read, *got);
  e->read += *got;
  return plaincgi::reader::Step::kData;
}
bool Wait(void *) noexcept { return true; }

TEST(ReaderSource, EveryNewCallReadsTheInstalledSource) {
  auto r = plaincgi_test::RunChild(
      plaincgi_test::Env({{"REQUEST_METHOD", "GET"},
                          {"PATH_INFO", "/from-the-environment"},
                          {"CONTENT_TYPE", "text/plain"},
                          {"QUERY_STRING", "env=1"}}),
      [] {
        Exchange e;
        // Each variable also set in the environment above has a different value here, so a mix-up
        // shows in the report; HTTPS exists only here. CONTENT_LENGTH matches the 7 bytes of the
        // body.
        e.variables = {{"REQUEST_METHOD", "PUT"},
                       {"CONTENT_TYPE", "application/JSON; charset=utf-8"},
                       {"CONTENT_LENGTH", "7"},
                       {"QUERY_STRING", "id=42"},
                       {"PATH_INFO", "/42"},
                       {"HTTPS", "on"}};
        e.body = "{\"a\":1}";
        // The source carries the address of e, so e has to outlive every call that reads through
        // it.
        const plaincgi::reader::Source source = {&e, Variable, Open, Read,
                                                 Wait};
        plaincgi::reader::install(&source);
        CgiRequest *request = nullptr;
        // Only PUT is allowed, so a result of 0 shows that the environment's GET was not
        // consulted.
        std::string s = std::to_string(cgi_request_read_allowing(
            &request, CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_PUT), nullptr));
        s += std::to_string(cgi_request_parse_query(request));
        s += std::string(" ") + cgi_request_get_query_value(request, "id");
        s += std::string(" ") + cgi_request_get_media_type(request);
        s += std::string(" ") +
             cgi_request_get_content_type_param(request, "charset");
        s += std::string(" ") + cgi_request_get_variable(request, "PATH_INFO");
        s += cgi_request_is_https(request) ? " https" : " http";
        s += std::string(" ") + cgi_request_get_data(request);
        cgi_request_free(request);
        // Uninstalled before e and source go out of scope at the end of the lambda.
        plaincgi::reader::install(nullptr);
        return s;
      });
  // The two zeros are the results of the read and the query parse. The media type comes back in
  // lower case and without its parameter.
  EXPECT_EQ(r.report, "00 42 application/json utf-8 /42 https {\"a\":1}");
}

}  // namespace
