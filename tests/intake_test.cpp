// Reading a request from the CGI environment and standard input.
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "wipe_shim.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

TEST(Intake, PostBodyIsReadWhole) {
  auto r = RunChild(Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}},
                        "hello"),
                    [] {
                      CgiRequest *req = nullptr;
                      int rc = cgi_request_read(&req);
                      std::string s = std::to_string(rc) + ":" +
                                      cgi_request_get_data(req);
                      cgi_request_free(req);
                      return s;
                    });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "0:hello");
}

}  // namespace

namespace {

TEST(Intake, BodyIsZeroWhenReleased) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  auto r = RunChild(Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "6"}},
                        "secret"),
                    [] {
                      CgiRequest *req = nullptr;
                      cgi_request_read(&req);
                      int slot = wipe_watch(cgi_request_get_data(req), 7);
                      cgi_request_free(req);
                      return std::to_string(wipe_watch_freed(slot)) +
                             std::to_string(wipe_watch_was_zero(slot));
                    });
  EXPECT_EQ(r.report, "11");
}

}  // namespace
