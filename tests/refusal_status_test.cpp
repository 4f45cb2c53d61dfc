// The status that answers a refused read (cgi_request_refusal_status).
// The table runs in a child process with its own environment.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// The brackets keep an empty string, "[]", apart from a null pointer, "null".
std::string Shown(const gchar *s) {
  return s == nullptr ? "null" : "[" + std::string(s) + "]";
}

// The status for every result code, and for every kind of CONTENT_LENGTH
// behind CGI_REQUEST_ERROR_CONTENT_LENGTH, beside what the read itself
// answered for that CONTENT_LENGTH.
TEST(RefusalStatus, ForEveryResult) {
  // Code 4 is left out of this list because its status depends on CONTENT_LENGTH; the table
  // further down covers it. The value -1 shows that a code outside the list of results still gets
  // a 500.
  auto r = RunChild({}, [] {
    std::string s;
    for (const CgiRequestResult result : {0, 1, 2, 3, 5, 6, 7, -1}) {
      s += std::to_string(result) + " " +
           Shown(cgi_request_refusal_status(result, nullptr)) + "\n";
    }
    return s;
  });
  EXPECT_EQ(r.report,
            "0 null\n"
            "1 [500 Internal Server Error]\n"
            "2 [500 Internal Server Error]\n"
            "3 [405 Method Not Allowed]\n"
            "5 [400 Bad Request]\n"
            "6 [500 Internal Server Error]\n"
            "7 [400 Bad Request]\n"
            "-1 [500 Internal Server Error]\n");

  static const CgiRequestRestrict kAtMost5 = {CGI_REQUEST_METHOD_POST, 5};
  // Absent and empty lengths give 411, and a well-formed number over the limit gives 413, even one
  // with more digits than a 64-bit integer holds. Anything else gives 400, including negative
  // numbers of whatever size. One leading plus or space is accepted, so " 6" counts as 6, while
  // the trailing space in "12 " makes it malformed.
  const struct {
    const char *content_length;  // null: absent
    const CgiRequestRestrict *restriction;
    const char *status;
  } cases[] = {
      {nullptr, nullptr, "411 Length Required"},
      {"", nullptr, "411 Length Required"},
      {"4194305", nullptr, "413 Content Too Large"},
      {"4194305", &CGI_REQUEST_RESTRICT_POST, "413 Content Too Large"},
      {"6", &kAtMost5, "413 Content Too Large"},
      {"+6", &kAtMost5, "413 Content Too Large"},
      {" 6", &kAtMost5, "413 Content Too Large"},
      {"99999999999999999999", nullptr, "413 Content Too Large"},
      {"9223372036854775807", nullptr, "413 Content Too Large"},
      {"-5", nullptr, "400 Bad Request"},
      {"-99999999999999999999", nullptr, "400 Bad Request"},
      {" ", nullptr, "400 Bad Request"},
      {"12 ", nullptr, "400 Bad Request"},
      {"12abc", nullptr, "400 Bad Request"},
      {"abc", nullptr, "400 Bad Request"},
      {"0x10", nullptr, "400 Bad Request"},
      {"1e3", nullptr, "400 Bad Request"},
      {"++12", nullptr, "400 Bad Request"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content_length != nullptr ? c.content_length : "absent");
    Vars env = {{"REQUEST_METHOD", "POST"}};
    // Adding the variable only for a non-null value keeps the absent row distinct from the empty
    // one.
    if (c.content_length != nullptr) {
      env.emplace_back("CONTENT_LENGTH", c.content_length);
    }
    // The status call receives no request, so it has to run in the same child, where this row's
    // CONTENT_LENGTH is set. It also needs the restriction the read was given: 6 is too large only
    // against the limit of 5.
    auto child = RunChild(Env(env, "xxxxxx"), [&c] {
      CgiRequest *request = nullptr;
      const CgiRequestResult read =
          cgi_request_read_restricted(&request, c.restriction);
      return std::to_string(read) + " " +
             Shown(cgi_request_refusal_status(read, c.restriction));
    });
    // Every row has to fail with result 4, so "6" under kAtMost5 reports "4 [413 Content Too
    // Large]".
    EXPECT_EQ(child.report, "4 [" + std::string(c.status) + "]");
  }
}

}  // namespace
