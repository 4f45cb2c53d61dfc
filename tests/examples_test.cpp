// The example programs, run as a web server runs them: a fresh process
// with the request in its environment and the body on a pipe.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "child.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  std::string head;  // the header block, lines ending in CR LF
  std::string body;
  std::string unread;  // what the program left of its standard input
  bool exited_cleanly = false;
};

// Runs `program` in a child whose environment is `env` and whose stdin
// carries `input`.  The program runs in a grandchild so that the child can
// see afterwards how much of the input it read.
Answer RunProgram(const char *program, Vars env, std::string input = "") {
  auto r = plaincgi_test::RunChild(
      plaincgi_test::Env(std::move(env), std::move(input)), [program] {
        pid_t pid = fork();
        if (pid == 0) {
          // PROGRAM_EMULATOR: the emulator's command, in a cross build.
          const char *argv[] = {PROGRAM_EMULATOR program, nullptr};
          execv(argv[0], const_cast<char *const *>(argv));
          _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return std::string(clean ? "0" : "1") + plaincgi_test::ReadAllStdin();
      });
  Answer a;
  a.exited_cleanly =
      r.exited_cleanly && !r.report.empty() && r.report[0] == '0';
  a.unread = r.report.empty() ? "" : r.report.substr(1);
  const size_t end = r.out.find("\r\n\r\n");
  a.head = r.out.substr(0, end == std::string::npos ? end : end + 2);
  if (end != std::string::npos) a.body = r.out.substr(end + 4);
  return a;
}

Vars Post(std::string content_length) {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", std::move(content_length)}};
}

const std::string kHtml = "Content-Type: text/html; charset=utf-8\r\n";

TEST(Hello, GreetsTheEscapedName) {
  struct Case {
    const char *query;
    const char *greeting;
  };
  const Case cases[] = {
      {"name=%3Cyou%3E", "Hello, &lt;you&gt;!"},
      {"x=1&name=a%26b+%22c%22&name=second", "Hello, a&amp;b &quot;c&quot;!"},
      {"", "Hello, stranger!"},
      {"name=%C3%A9", "Hello, stranger!"},  // refused escape: no value
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = RunProgram(
        HELLO_PROGRAM, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}});
    EXPECT_TRUE(a.exited_cleanly);
    EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
    EXPECT_NE(a.body.find(c.greeting), std::string::npos) << a.body;
  }
}

// A failed read is answered with the status that fits it, as
// cgi_request_refusal_status tells it, not with 400 for all.
TEST(Hello, RefusalsMapToHttp) {
  const struct {
    const char *label;
    Vars env;
    std::string input;
    std::string head;
  } cases[] = {
      {"HEAD",
       {{"REQUEST_METHOD", "HEAD"}},
       "",
       "Status: 405 Method Not Allowed\r\nAllow: GET, POST\r\n"},
      {"no length",
       {{"REQUEST_METHOD", "POST"}},
       "k=v",
       "Status: 411 Length Required\r\n"},
      {"one above the maximum", Post("4194305"), "k=v",
       "Status: 413 Content Too Large\r\n"},
      {"negative", Post("-1"), "k=v", "Status: 400 Bad Request\r\n"},
      {"body ends early", Post("10"), "k=v", "Status: 400 Bad Request\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = RunProgram(HELLO_PROGRAM, c.env, c.input);
    EXPECT_TRUE(a.exited_cleanly);
    EXPECT_EQ(a.head, c.head);
    EXPECT_EQ(a.body, "");
  }
}

TEST(Form, GetServesAFormThatPostsToItself) {
  Answer a = RunProgram(FORM_PROGRAM, {{"REQUEST_METHOD", "GET"}});
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  for (const char *part : {
           "<form method=\"post\" action=\"\"",
           "<input type=\"text\" name=\"name\">",
           "<textarea name=\"comment\"",
           "<input type=\"checkbox\" name=\"topping\" value=\"cheese\">",
           "<input type=\"checkbox\" name=\"topping\" value=\"ham\">",
           "<input type=\"checkbox\" name=\"topping\" value=\"olives\">",
           "id=\"send\"",
           "</form>",
       }) {
    EXPECT_NE(a.body.find(part), std::string::npos) << part;
  }
}

TEST(Form, PostListsEveryPairInOrderEscaped) {
  const std::string body =
      "name=%3Cb%3Ehi%3C%2Fb%3E&comment=%26%3D%2B%25+ok%0D%0Anext"
      "&topping=ham&topping=olives&city=K%C3%B6ln&%FF=x&empty=";
  Answer a = RunProgram(FORM_PROGRAM, Post(std::to_string(body.size())), body);
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  const char *bad = "invalid\">(not valid URL coding)</span>";
  const std::string list =
      std::string("<ol id=\"pairs\">\n") +
      "<li><span class=\"key\">name</span> = <span "
      "class=\"value\">&lt;b&gt;hi&lt;/b&gt;</span></li>\n"
      "<li><span class=\"key\">comment</span> = <span class=\"value\">&amp;="
      "+% ok<br/>\nnext</span></li>\n"
      "<li><span class=\"key\">topping</span> = <span "
      "class=\"value\">ham</span></li>\n"
      "<li><span class=\"key\">topping</span> = <span "
      "class=\"value\">olives</span></li>\n"
      "<li><span class=\"key\">city</span> = <span "
      "class=\"value\">K\xC3\xB6ln</span></li>\n"
      "<li><span class=\"key " +
      bad +
      " = <span class=\"value\">x</span></li>\n"
      "<li><span class=\"key\">empty</span> = <span "
      "class=\"value\"></span></li>\n"
      "</ol>\n";
  EXPECT_NE(a.body.find(list), std::string::npos) << a.body;
  // The page says why a field came back invalid.
  EXPECT_NE(a.body.find("well-formed UTF-8"), std::string::npos);
}

TEST(Form, RefusalsMapToHttpAndDrainASaneBody) {
  const std::string limit(4194304, 'v');
  struct Case {
    const char *label;
    Vars env;
    std::string input;
    std::string head;    // exact header block up to the content type
    std::string unread;  // what the program must leave on stdin
  };
  const std::string allow = "Allow: GET, POST\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
  const std::vector<Case> cases = {
      {"HEAD",
       {{"REQUEST_METHOD", "HEAD"}},
       "",
       "Status: 405 Method Not Allowed\r\n" + allow + text,
       ""},
      {"PUT with a body, drained",
       {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "5"}},
       "k=abcTAIL",
       "Status: 405 Method Not Allowed\r\n" + allow + text,
       "TAIL"},
      {"no length, nothing read",
       {{"REQUEST_METHOD", "POST"}},
       "k=v",
       "Status: 411 Length Required\r\n" + text,
       "k=v"},
      {"empty length", Post(""), "k=v",
       "Status: 411 Length Required\r\n" + text, "k=v"},
      {"one above the maximum, drained exactly", Post("4194305"),
       limit + "vTAIL", "Status: 413 Content Too Large\r\n" + text, "TAIL"},
      {"above the drain bound, nothing read", Post("16777217"), "k=v",
       "Status: 413 Content Too Large\r\n" + text, "k=v"},
      {"beyond 64 bits", Post("99999999999999999999999"), "k=v",
       "Status: 413 Content Too Large\r\n" + text, "k=v"},
      {"negative", Post("-1"), "k=v", "Status: 400 Bad Request\r\n" + text,
       "k=v"},
      {"not a number", Post("12abc"), "k=v",
       "Status: 400 Bad Request\r\n" + text, "k=v"},
      {"body ends early", Post("10"), "k=v",
       "Status: 400 Bad Request\r\n" + text, ""},
      {"exactly the maximum is accepted", Post("4194304"),
       "k=" + limit.substr(2) + "TAIL", "Status: 200 OK\r\n" + kHtml, "TAIL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Answer a = RunProgram(FORM_PROGRAM, c.env, c.input);
    EXPECT_TRUE(a.exited_cleanly);
    EXPECT_EQ(a.head, c.head);
    EXPECT_EQ(a.unread, c.unread);
    const std::string status = c.head.substr(8, c.head.find('\r') - 8);
    if (status != "200 OK") {
      EXPECT_EQ(a.body.rfind(status + "\n", 0), 0u) << a.body;
    } else {
      EXPECT_NE(a.body.find("<li><span class=\"key\">k</span>"),
                std::string::npos);
    }
  }
}

// The upload program's answer: every file with its size and SHA-256, the
// filename escaped, then the text fields; a malformed upload is refused.
// The form page and the upload page both show the upload form, which
// posts to the upload program.
TEST(Upload, ListsFilesWithSizeAndSha256) {
  const std::string data("\0\x01\r\n<x>\xff", 8);
  const std::string body =
      "--q\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
      "<hi>\r\n--q\r\nContent-Disposition: form-data; name=\"upload\"; "
      "filename=\"<a>.bin\"\r\nContent-Type: image/png\r\n\r\n" +
      data + "\r\n--q--\r\n";
  gchar *sum = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(data.data()),
      data.size());
  const std::string sha256 = sum;
  g_free(sum);
  const Vars env = {{"REQUEST_METHOD", "POST"},
                    {"CONTENT_TYPE", "multipart/form-data; boundary=q"},
                    {"CONTENT_LENGTH", std::to_string(body.size())}};
  Answer a = RunProgram(UPLOAD_PROGRAM, env, body);
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  const std::string row =
      "<tr><td class=\"name\">upload</td><td class=\"filename\">&lt;a&gt;"
      ".bin</td><td class=\"type\">image/png</td><td class=\"size\">8</td>"
      "<td class=\"sha256\">" +
      sha256 + "</td></tr>\n";
  EXPECT_NE(a.body.find(row), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("<li><span class=\"key\">title</span> = <span "
                        "class=\"value\">&lt;hi&gt;</span></li>"),
            std::string::npos)
      << a.body;

  Answer bad = RunProgram(UPLOAD_PROGRAM, env, body.substr(0, body.size() - 4));
  EXPECT_TRUE(bad.exited_cleanly);
  EXPECT_EQ(bad.head.substr(0, bad.head.find("\r\n")),
            "Status: 400 Bad Request");

  struct Page {
    const char *program;
    const char *action;
  };
  for (const Page &page :
       {Page{FORM_PROGRAM, "upload"}, Page{UPLOAD_PROGRAM, ""}}) {
    SCOPED_TRACE(page.program);
    Answer form = RunProgram(page.program, {{"REQUEST_METHOD", "GET"}});
    EXPECT_NE(form.body.find("enctype=\"multipart/form-data\""),
              std::string::npos);
    EXPECT_NE(form.body.find("<input type=\"file\" name=\"upload\">"),
              std::string::npos);
    EXPECT_NE(
        form.body.find(std::string("<form method=\"post\" action=\"") +
                       page.action + "\" enctype=\"multipart/form-data\">"),
        std::string::npos)
        << form.body;
  }
}

// Post/redirect/get: a good POST is answered with 303 and the form data
// as the result page's query string, which lists the same pairs; the name
// is remembered in a cookie.
TEST(Form, PostRedirectsToTheResultPageAndRemembersTheName) {
  const std::string body =
      "name=%3Cb%3EAnn%3C%2Fb%3E&comment=a%26b+c&topping=ham&e=%C3%A9";
  Vars env = Post(std::to_string(body.size()));
  env.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
  Answer a = RunProgram(FORM_PROGRAM, env, body + "TAIL");
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, "Location: /cgi-bin/form?" + body +
                        "\r\n"
                        "Set-Cookie: name=%3cb%3eAnn%3c%2fb%3e; Path=/; "
                        "Max-Age=2592000; HttpOnly; SameSite=Lax\r\n"
                        "Status: 303 See Other\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(a.body, "303 See Other\n");
  EXPECT_EQ(a.unread, "TAIL");

  // The result page lists what the POST would have listed.
  Answer direct =
      RunProgram(FORM_PROGRAM, Post(std::to_string(body.size())), body);
  Answer result = RunProgram(
      FORM_PROGRAM, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", body}});
  EXPECT_EQ(result.head, std::string("Status: 200 OK\r\n") + kHtml);
  EXPECT_NE(result.body.find("<ol id=\"pairs\">"), std::string::npos);
  EXPECT_EQ(result.body, direct.body);

  // Over TLS the cookie is Secure.
  env.emplace_back("HTTPS", "on");
  a = RunProgram(FORM_PROGRAM, env, body);
  EXPECT_NE(a.head.find("Max-Age=2592000; Secure; HttpOnly"), std::string::npos)
      << a.head;
}

// Where the result cannot travel in a URL, the POST is answered at once.
TEST(Form, PostAnsweredAtOnceWhenNoRedirectFits) {
  const std::string long_body = "name=x&comment=" + std::string(2100, 'c');
  const std::string spaced = "name=a b";  // a space is no URL byte
  // A stray "%" would be rewritten by servers on the way back.
  const std::string stray = "name=a%zz&b=%4";
  // lighttpd refuses URLs with an escaped control byte.
  const std::string line_break = "comment=a%0D%0Ab";
  for (const std::string &body : {long_body, spaced, stray, line_break}) {
    SCOPED_TRACE(body.substr(0, 20));
    Vars env = Post(std::to_string(body.size()));
    env.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
    Answer a = RunProgram(FORM_PROGRAM, env, body);
    EXPECT_TRUE(a.exited_cleanly);
    EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
    EXPECT_NE(a.body.find("<ol id=\"pairs\">"), std::string::npos);
  }
}

// The next visit greets the visitor by the name in the cookie, escaped,
// and fills it in; a cookie that does not decode is ignored.
TEST(Form, FormGreetsTheRememberedName) {
  Answer a = RunProgram(FORM_PROGRAM,
                        {{"REQUEST_METHOD", "GET"},
                         {"HTTP_COOKIE", "other=1; name=%3cb%3eAnn+%22B%22"}});
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_NE(
      a.body.find("<p id=\"welcome\">Welcome back, <span "
                  "class=\"name\">&lt;b&gt;Ann &quot;B&quot;</span>!</p>"),
      std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("<input type=\"text\" name=\"name\" "
                        "value=\"&lt;b&gt;Ann &quot;B&quot;\">"),
            std::string::npos);
  // A name in UTF-8 is greeted as it was typed.
  a = RunProgram(FORM_PROGRAM,
                 {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", "name=Zo%C3%AB"}});
  EXPECT_NE(a.body.find("class=\"name\">Zo\xC3\xAB</span>"), std::string::npos);
  for (const char *cookie : {"name=%C0%AF", "name=", "name=%zz", "x=1"}) {
    SCOPED_TRACE(cookie);
    a = RunProgram(FORM_PROGRAM,
                   {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", cookie}});
    EXPECT_EQ(a.body.find("welcome"), std::string::npos);
    EXPECT_NE(a.body.find("<input type=\"text\" name=\"name\">"),
              std::string::npos);
  }
}

// A chunked upload that arrives without CONTENT_LENGTH, announced by its
// Transfer-Encoding, is read to its end; one above the maximum is 413.
TEST(Form, ChunkedUploadIsReadToTheEnd) {
  const Vars chunked = {{"REQUEST_METHOD", "POST"},
                        {"HTTP_TRANSFER_ENCODING", "chunked"}};
  Answer a = RunProgram(FORM_PROGRAM, chunked, "name=chunked&topping=ham");
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  EXPECT_NE(a.body.find("<li><span class=\"key\">topping</span> = <span "
                        "class=\"value\">ham</span></li>"),
            std::string::npos);
  Vars with_script = chunked;
  with_script.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
  a = RunProgram(FORM_PROGRAM, with_script, "name=chunked");
  EXPECT_EQ(a.head.rfind("Location: /cgi-bin/form?name=chunked\r\n", 0), 0u)
      << a.head;
  a = RunProgram(FORM_PROGRAM, chunked, std::string(4194305, 'v'));
  EXPECT_EQ(a.head,
            "Status: 413 Content Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n");
}

}  // namespace
