// When memory runs out, the text transforms answer NULL (they do not end
// the process), and cgi_response_print_html_escaped writes nothing and
// answers a negative value.  Each case runs in a child process whose
// allocator fails from its Nth call on, for every N up to the first that
// lets the call succeed; one more case runs under an address-space limit,
// as a CGI program on a small machine meets it.
#include <malloc.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "fail_alloc.h"
#include "plaincgi.h"
#include "reference.h"
#include "wipe_shim.h"

using plaincgi_test::LimitAddressSpace;
using plaincgi_test::RunChild;

namespace {

struct TransformCase {
  const char *name;
  gchar *(*transform)(const gchar *);
  std::optional<std::string> (*reference)(std::string_view);
};

std::optional<std::string> Html(std::string_view in) {
  return plaincgi_test::RefHtml(in);
}
std::optional<std::string> Encode(std::string_view in) {
  return plaincgi_test::RefEncode(in);
}

std::optional<std::string> HtmlValue(std::string_view in) {
  return plaincgi_test::RefHtmlValue(in);
}

const TransformCase kTransforms[] = {
    {"urldecode", cgi_util_str_urldecode, plaincgi_test::RefDecode},
    {"urldecode_utf8", cgi_util_str_urldecode_utf8,
     plaincgi_test::RefDecodeUtf8},
    {"urlencode", cgi_util_str_urlencode, Encode},
    {"htmlescape", cgi_util_str_htmlescape, Html},
    {"json_escape", cgi_util_str_json_escape, plaincgi_test::RefJson},
    {"html_escape_value", cgi_util_str_html_escape_value, HtmlValue},
};

TEST(AllocFailure, TransformsAnswerNullForEveryFailingAllocation) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  const std::string inputs[] = {
      "", "a+b%41 <x> & 'y'\n\xc3\xa9",
      std::string(100000, 'q') + "%7e<&>'\"\r\n\xc3\xa9"};
  for (const TransformCase &t : kTransforms) {
    for (const std::string &in : inputs) {
      SCOPED_TRACE(testing::Message() << t.name << ", length " << in.size());
      auto r = RunChild({}, [&] {
        // "n:null" for each N whose failing allocation gave NULL, then
        // "n:ok" for the first N that let the call through.
        std::string report;
        for (long n = 0; n < 8; ++n) {
          fail_alloc_from(n);
          gchar *out = t.transform(in.c_str());
          fail_alloc_from(-1);
          const std::optional<std::string> want = t.reference(in);
          if (out == nullptr) {
            report += std::to_string(n) + ":null ";
            continue;
          }
          report +=
              std::to_string(n) + (want && *want == out ? ":ok" : ":wrong");
          cgi_util_zero_free_str(out);
          break;
        }
        return report;
      });
      EXPECT_TRUE(r.exited_cleanly);
      // The first allocation fails, so the call answers NULL; once its
      // allocations succeed, the result is right.
      EXPECT_EQ(r.report.rfind("0:null ", 0), 0u) << r.report;
      EXPECT_NE(r.report.find(":ok"), std::string::npos) << r.report;
      EXPECT_EQ(r.report.find(":wrong"), std::string::npos) << r.report;
    }
  }
}

// A transform makes one allocation, its result's length + 17 bytes: the
// allocator's usable size of the block stays within its rounding of that
// (to 16 bytes, or to a page for a block it maps on its own).
TEST(AllocFailure, TransformsAllocateOnceForTheirResult) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  const std::string inputs[] = {
      "", "a+b%41 <x> & 'y'\n\xc3\xa9",
      std::string(100000, '<') + std::string(100000, '%') + "%7e\n"};
  for (const TransformCase &t : kTransforms) {
    for (const std::string &in : inputs) {
      SCOPED_TRACE(testing::Message() << t.name << ", length " << in.size());
      fail_alloc_from(-1);
      gchar *out = t.transform(in.c_str());
      const long calls = fail_alloc_calls();
      if (out == nullptr) {
        EXPECT_FALSE(t.reference(in).has_value());
        EXPECT_LE(calls, 1);
        continue;
      }
      EXPECT_EQ(calls, 1);
      const size_t length = strlen(out);
      EXPECT_GE(malloc_usable_size(out), length + 17);
      EXPECT_LE(malloc_usable_size(out), length + 17 + 4096);
      cgi_util_zero_free_str(out);
    }
  }
}

TEST(AllocFailure, HtmlEscapedPrintWritesNothing) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  auto r = RunChild({}, [] {
    fail_alloc_from(0);
    const gint written = cgi_response_print_html_escaped("<b>text</b>\n");
    fail_alloc_from(-1);
    return std::to_string(written);
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_LT(std::stoi(r.report), 0);
  EXPECT_EQ(r.out, "");
}

// The two escapes printed: without memory for the copy, nothing is
// written and the result is negative.
TEST(AllocFailure, EscapedPrintsWriteNothing) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  auto r = RunChild({}, [] {
    fail_alloc_from(0);
    const gint json = cgi_response_print_json_escaped("<b>\"text\"</b>\n");
    const gint value = cgi_response_print_html_escaped_value("<b>'x'</b>\n");
    fail_alloc_from(-1);
    return std::to_string(json < 0) + std::to_string(value < 0);
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "11");
  EXPECT_EQ(r.out, "");
}

// A body read to its end without memory for its block fails with
// CGI_REQUEST_ERROR_CONTENT_LENGTH and releases the request, as the
// header says; without CONTENT_LENGTH the refusal status of that result
// is 411, so the caller answers it (413) itself.
TEST(AllocFailure, BodyToEndWithoutMemory) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  auto r =
      RunChild(plaincgi_test::Env({{"REQUEST_METHOD", "POST"}}, "a=1"), [] {
        CgiRequest *request = nullptr;
        cgi_request_read_headers(&request);
        fail_alloc_from(0);
        const CgiRequestResult result =
            cgi_request_read_body_to_end(&request, nullptr);
        fail_alloc_from(-1);
        return std::to_string(result) + " " +
               std::to_string(request == nullptr) + " " +
               cgi_request_refusal_status(result, nullptr);
      });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "4 1 411 Length Required");
}

TEST(AllocFailure, LargeValueUnderAnAddressSpaceLimit) {
  // The sanitizers and valgrind reserve address space of their own.
  if (!wipe_shim_available() || !fail_alloc_available()) {
    GTEST_SKIP() << "needs a plain build";
  }
  if (!plaincgi_test::AddressSpaceLimitHolds()) {
    GTEST_SKIP() << plaincgi_test::kNoAddressSpaceLimit;
  }
  auto r = RunChild({}, [] {
    // 4 MiB of apostrophes escape to 24 MiB; the limit leaves room for
    // less than that beyond what the process already holds.
    const std::string value(4u << 20, '\'');
    if (!LimitAddressSpace(16u << 20)) return std::string("no statm");
    gchar *escaped = cgi_util_str_htmlescape(value.c_str());
    const gint written = cgi_response_print_html_escaped(value.c_str());
    const bool refused = escaped == nullptr;
    cgi_util_zero_free_str(escaped);
    return std::string(refused ? "null " : "text ") + std::to_string(written);
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report.substr(0, 5), "null ") << r.report;
  EXPECT_LT(std::stoi(r.report.substr(5)), 0) << r.report;
  EXPECT_EQ(r.out, "");
}

std::string Or(const gchar *s) { return s != nullptr ? s : "NULL"; }

// The query's pairs and the media type are stored like every other pair:
// a call that cannot get its memory ends the process the way GLib ends it,
// and one that returns holds every string.  For each N, the allocator
// fails from its Nth call on; the first N end the process, a larger one
// lets the call complete with everything right.
TEST(AllocFailure, QueryAndMediaTypeCompleteOrEndTheProcess) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  const struct {
    const char *name;
    std::string (*run)(long n);  // the allocator failing from its Nth call
    const char *complete;        // what a call that returns reports
  } cases[] = {
      {"query parse",
       [](long n) {
         CgiRequest *request = static_cast<CgiRequest *>(nullptr);
         fail_alloc_from(-1);
         cgi_request_read(&request);
         fail_alloc_from(n);
         const int result = cgi_request_parse_query(request);
         fail_alloc_from(-1);
         std::string s = std::to_string(result);
         for (const GList *l = cgi_request_get_query_params(request);
              l != nullptr; l = l->next) {
           const auto *p = static_cast<const CgiRequestParam *>(l->data);
           s += std::string(" ") + Or(p->key) + "=" + Or(p->value);
         }
         cgi_request_free(request);
         return s;
       },
       "0 id=7 tag=a tag=b"},
      {"query parse (UTF-8)",
       [](long n) {
         CgiRequest *request = static_cast<CgiRequest *>(nullptr);
         fail_alloc_from(-1);
         cgi_request_read(&request);
         fail_alloc_from(n);
         const int result = cgi_request_parse_query_utf8(request);
         fail_alloc_from(-1);
         const std::string s = std::to_string(result) + " " +
                               Or(cgi_request_get_query_value(request, "tag"));
         cgi_request_free(request);
         return s;
       },
       "0 a"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outcomes;
    for (long n = 0; n < 4; ++n) {
      auto r =
          RunChild(plaincgi_test::Env({{"REQUEST_METHOD", "GET"},
                                       {"QUERY_STRING", "id=7&tag=a&tag=b"}}),
                   [&c, n] {
                     if (freopen("/dev/null", "w", stderr) == nullptr)
                       return std::string();
                     return c.run(n);
                   });
      if (r.exited_cleanly) {
        EXPECT_EQ(r.report, c.complete) << n;
        outcomes.push_back("completed");
      } else {
        EXPECT_TRUE(WIFSIGNALED(r.wait_status)) << n;
        EXPECT_EQ(r.report, "") << n;
        outcomes.push_back("ended");
      }
    }
    // The text and the records: two allocations, then it completes.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ended", "ended", "completed",
                                                  "completed"}));
  }
  // The headers step with the media type to parse: every N either ends the
  // process or completes with the type and its parameter.
  bool ended = false;
  bool completed = false;
  for (long n = 0; n < 40 && !completed; ++n) {
    auto r = RunChild(
        plaincgi_test::Env(
            {{"REQUEST_METHOD", "POST"},
             {"CONTENT_TYPE", "Application/JSON; Charset=\"UTF-8\""}}),
        [n] {
          if (freopen("/dev/null", "w", stderr) == nullptr)
            return std::string();
          CgiRequest *request = static_cast<CgiRequest *>(nullptr);
          fail_alloc_from(n);
          const int result = cgi_request_read_headers(&request);
          fail_alloc_from(-1);
          std::string s = std::to_string(result) + " ";
          s += Or(cgi_request_get_media_type(request));
          s += " ";
          s += Or(cgi_request_get_content_type_param(request, "charset"));
          cgi_request_free(request);
          return s;
        });
    if (r.exited_cleanly) {
      EXPECT_EQ(r.report, "0 application/json UTF-8") << n;
      completed = true;
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.wait_status)) << n;
      EXPECT_EQ(r.report, "") << n;
      ended = true;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(completed);
}

// The Allow line needs no memory: it is written whole with none to be had.
TEST(AllocFailure, AllowLineNeedsNoMemory) {
  if (!fail_alloc_available()) {
    GTEST_SKIP() << "the allocator cannot be interposed in this build";
  }
  auto r = RunChild({}, [] {
    fail_alloc_from(0);
    const gint written =
        cgi_response_print_allow(CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                                 CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_OPTIONS));
    fail_alloc_from(-1);
    return std::to_string(written);
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "21");
  EXPECT_EQ(r.out, "Allow: GET, OPTIONS\r\n");
}

}  // namespace
