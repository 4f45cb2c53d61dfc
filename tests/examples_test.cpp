// The example programs, run as a web server runs them: a fresh process
// with the request in its environment and the body on a pipe.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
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

// The visitor's token of the form and upload programs (43 base64url
// characters, as the programs make them), in its cookie and as the form
// field every post carries.
const std::string kToken = "abcdefghijABCDEFGHIJ0123456789-_abcdefghijk";
const std::string kTokenCookie = "token=" + kToken;
const std::string kTokenPair = "&token=" + kToken;

// A urlencoded POST from the visitor's own page: with the token cookie.
Vars Post(std::string content_length) {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
          {"CONTENT_LENGTH", std::move(content_length)},
          {"HTTP_COOKIE", kTokenCookie}};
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
  Answer a = RunProgram(
      FORM_PROGRAM, {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", kTokenCookie}});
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
      "&topping=ham&topping=olives&city=K%C3%B6ln&%FF=x&empty=" +
      kTokenPair;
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
  const std::string allow = "Allow: GET, HEAD, POST\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n";
  const std::vector<Case> cases = {
      {"DELETE",
       {{"REQUEST_METHOD", "DELETE"}},
       "",
       "Status: 405 Method Not Allowed\r\n" + allow + text,
       ""},
      {"a method of no name the library knows",
       {{"REQUEST_METHOD", "PROPFIND"}},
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
       "k=" + limit.substr(2 + kTokenPair.size()) + kTokenPair + "TAIL",
       "Status: 200 OK\r\n" + kHtml, "TAIL"},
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
      data +
      "\r\n--q\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" +
      kToken + "\r\n--q--\r\n";
  gchar *sum = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(data.data()),
      data.size());
  const std::string sha256 = sum;
  g_free(sum);
  const Vars env = {{"REQUEST_METHOD", "POST"},
                    {"CONTENT_TYPE", "multipart/form-data; boundary=q"},
                    {"CONTENT_LENGTH", std::to_string(body.size())},
                    {"HTTP_COOKIE", kTokenCookie}};
  Answer a = RunProgram(UPLOAD_PROGRAM, env, body);
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  const std::string row =
      "<tr><td class=\"name\">upload</td><td class=\"filename\">&lt;a&gt;"
      ".bin</td><td class=\"type\">image/png</td><td class=\"size\">8</td>"
      "<td class=\"sha256\">" +
      sha256 + "</td></tr>\n";
  EXPECT_NE(a.body.find(row), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find(kToken), std::string::npos) << "token listed";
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
  const std::string posted = body + kTokenPair;
  Vars env = Post(std::to_string(posted.size()));
  env.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
  Answer a = RunProgram(FORM_PROGRAM, env, posted + "TAIL");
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
      RunProgram(FORM_PROGRAM, Post(std::to_string(posted.size())), posted);
  Answer result = RunProgram(FORM_PROGRAM, {{"REQUEST_METHOD", "GET"},
                                            {"QUERY_STRING", body},
                                            {"HTTP_COOKIE", kTokenCookie}});
  EXPECT_EQ(result.head, std::string("Status: 200 OK\r\n") + kHtml);
  EXPECT_NE(result.body.find("<ol id=\"pairs\">"), std::string::npos);
  EXPECT_EQ(result.body, direct.body);

  // Over TLS the cookie is Secure.
  // Over TLS the cookie is Secure, and the token's cookie is __Host-token.
  env.emplace_back("HTTPS", "on");
  a = RunProgram(FORM_PROGRAM, env, posted);
  EXPECT_EQ(a.head.rfind("Status: 403 Forbidden\r\n", 0), 0u) << a.head;
  env.back() = {"HTTP_COOKIE", "__Host-token=" + kToken};
  env.emplace_back("HTTPS", "on");
  a = RunProgram(FORM_PROGRAM, env, posted);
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
  for (const std::string &data : {long_body, spaced, stray, line_break}) {
    SCOPED_TRACE(data.substr(0, 20));
    const std::string body = data + kTokenPair;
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
                        {"HTTP_TRANSFER_ENCODING", "chunked"},
                        {"HTTP_COOKIE", kTokenCookie}};
  Answer a = RunProgram(FORM_PROGRAM, chunked,
                        "name=chunked&topping=ham" + kTokenPair);
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head, std::string("Status: 200 OK\r\n") + kHtml);
  EXPECT_NE(a.body.find("<li><span class=\"key\">topping</span> = <span "
                        "class=\"value\">ham</span></li>"),
            std::string::npos);
  Vars with_script = chunked;
  with_script.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
  a = RunProgram(FORM_PROGRAM, with_script, "name=chunked" + kTokenPair);
  EXPECT_EQ(a.head.rfind("Location: /cgi-bin/form?name=chunked\r\n", 0), 0u)
      << a.head;
  a = RunProgram(FORM_PROGRAM, chunked, std::string(4194305, 'v'));
  EXPECT_EQ(a.head,
            "Status: 413 Content Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n");
}

// HEAD gets exactly the header block of the GET of the same URL, and no
// body.
TEST(Form, HeadGetsTheHeadersOfGet) {
  for (const char *query : {"", "name=Ann&k=v", "lang=de"}) {
    SCOPED_TRACE(query);
    // A visitor with a token: no new token cookie for either.
    const Vars get = {{"REQUEST_METHOD", "GET"},
                      {"QUERY_STRING", query},
                      {"HTTP_COOKIE", kTokenCookie}};
    const Vars head = {{"REQUEST_METHOD", "HEAD"},
                       {"QUERY_STRING", query},
                       {"HTTP_COOKIE", kTokenCookie}};
    const Answer g = RunProgram(FORM_PROGRAM, get, "");
    const Answer h = RunProgram(FORM_PROGRAM, head, "");
    EXPECT_TRUE(h.exited_cleanly);
    EXPECT_EQ(h.head, "Status: 200 OK\r\n" + kHtml);
    EXPECT_EQ(h.head, g.head);
    EXPECT_EQ(h.body, "");
    EXPECT_NE(g.body, "");
  }
}

// "?lang=" on the page's URL: the form page is in that language, and a
// POST to it reads the language from its query, beside its body, and
// sends it on to the result page.
TEST(Form, LanguageFromThePostsQuery) {
  const Answer page =
      RunProgram(FORM_PROGRAM,
                 {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "lang=de"}}, "");
  EXPECT_NE(page.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.body.find("<form method=\"post\" action=\"\""),
            std::string::npos);
  const struct {
    const char *query;
    const char *location;
  } cases[] = {
      {"lang=de", "Location: /cgi-bin/form?lang=de&name=Ann&t=1\r\n"},
      {"lang=fr&x=1", "Location: /cgi-bin/form?lang=fr&name=Ann&t=1\r\n"},
      // Not a language tag: not sent on.
      {"lang=d%3Ce", "Location: /cgi-bin/form?name=Ann&t=1\r\n"},
      {"", "Location: /cgi-bin/form?name=Ann&t=1\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    const std::string body = "name=Ann&t=1" + kTokenPair;
    const Answer a =
        RunProgram(FORM_PROGRAM,
                   {{"REQUEST_METHOD", "POST"},
                    {"QUERY_STRING", c.query},
                    {"SCRIPT_NAME", "/cgi-bin/form"},
                    {"HTTP_COOKIE", kTokenCookie},
                    {"CONTENT_LENGTH", std::to_string(body.size())}},
                   body);
    EXPECT_EQ(a.head.rfind(c.location, 0), 0u) << a.head;
  }
  // The result page lists the pairs, in the language.
  const Answer result = RunProgram(
      FORM_PROGRAM,
      {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "lang=de&name=Ann"}}, "");
  EXPECT_NE(result.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(result.body.find("<span class=\"key\">name</span>"),
            std::string::npos);
}

// The result page names every value of the check boxes, which share one
// key.
TEST(Form, ResultPageListsEveryValueOfARepeatedKey) {
  const Answer toppings = RunProgram(
      FORM_PROGRAM,
      {{"REQUEST_METHOD", "GET"},
       {"QUERY_STRING", "topping=ham&name=Ann&topping=%3Cb%3E&topping="}},
      "");
  EXPECT_NE(
      toppings.body.find(
          "<p id=\"toppings\">Toppings: <span class=\"value\">ham</span>, "
          "<span class=\"value\">&lt;b&gt;</span>, "
          "<span class=\"value\"></span></p>"),
      std::string::npos)
      << toppings.body;
}

#ifdef NOTES_PROGRAM
// The notes resource, request after request on one directory: each answer's
// exact header block and body, and what is left unread.
TEST(Notes, EveryMethodOfTheResource) {
  gchar *dir = g_dir_make_tmp("plaincgi-notes-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string json = "Content-Type: application/json\r\n";
  auto length = [](const std::string &body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  };
  const std::string note_allow = "Allow: GET, HEAD, PUT, DELETE, OPTIONS\r\n";
  const std::string list_allow = "Allow: GET, HEAD, OPTIONS\r\n";
  // The note as the library's JSON escape writes it: "&", "<", ">" as
  // \u0026 \u003c \u003e, UTF-8 as it is.
  const std::string stored =
      "{\"id\":\"42\",\"text\":\"caf\xC3\xA9 \\u0026 \\u003cb\\u003e\"}";
  const std::string body = "{\"text\":\"caf\xC3\xA9 & <b>\",\"x\":1}";
  const std::string not_allowed =
      R"({"error":"not a method of this resource"})";
  const std::string no_note = R"({"error":"no such note"})";
  const std::string media =
      R"({"error":"a note is sent as application/json in UTF-8"})";
  const std::string not_a_note =
      R"({"error":"a note is an object with a string \"text\""})";
  const std::string no_json = R"({"error":"the body is no JSON text"})";
  const std::string unreadable =
      R"({"error":"the note's body could not be read"})";
  // '<', '"', U+2028 (raw) and the control byte U+001F (as JSON sends it)
  // come back in the forms the JSON escape promises.
  const std::string odd_body =
      "{\"text\":\"a<b \\\"q\\\" \xE2\x80\xA8 \\u001F\"}";
  const std::string odd_note =
      "{\"id\":\"43\",\"text\":\"a\\u003cb \\\"q\\\" \\u2028 \\u001f\"}";
  struct Step {
    const char *label;
    Vars env;
    std::string input;
    std::string head;
    std::string body;
    std::string unread;
  };
  auto put = [&](const char *type, const std::string &b,
                 const char *path = "/42") {
    return Vars{{"REQUEST_METHOD", "PUT"},
                {"PATH_INFO", path},
                {"CONTENT_TYPE", type},
                {"CONTENT_LENGTH", std::to_string(b.size())}};
  };
  const std::vector<Step> steps = {
      {"empty list",
       {{"REQUEST_METHOD", "GET"}},
       "",
       "Status: 200 OK\r\n" + json + length(R"({"notes":[]})"),
       R"({"notes":[]})",
       ""},
      {"PUT stores: 201", put("Application/JSON; charset=\"utf-8\"", body),
       body + "TAIL", "Status: 201 Created\r\n" + json + length(stored), stored,
       "TAIL"},
      {"PUT again: 200", put("application/json", body), body,
       "Status: 200 OK\r\n" + json + length(stored), stored, ""},
      {"GET the note",
       {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/42"}},
       "",
       "Status: 200 OK\r\n" + json + length(stored),
       stored,
       ""},
      {"HEAD: the same header block, no body",
       {{"REQUEST_METHOD", "HEAD"}, {"PATH_INFO", "/42"}},
       "",
       "Status: 200 OK\r\n" + json + length(stored),
       "",
       ""},
      {"the list",
       {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/"}},
       "",
       "Status: 200 OK\r\n" + json + length("{\"notes\":[" + stored + "]}"),
       "{\"notes\":[" + stored + "]}",
       ""},
      {"a text body: 415, its body dropped unread", put("text/plain", body),
       body, "Status: 415 Unsupported Media Type\r\n" + json + length(media),
       media, ""},
      {"another charset: 415", put("application/json; charset=latin1", body),
       body, "Status: 415 Unsupported Media Type\r\n" + json + length(media),
       media, ""},
      {"a malformed type: 415", put("application/json; charset", body), body,
       "Status: 415 Unsupported Media Type\r\n" + json + length(media), media,
       ""},
      {"JSON but not a note: 422", put("application/json", "[1]"), "[1]",
       "Status: 422 Unprocessable Content\r\n" + json + length(not_a_note),
       not_a_note, ""},
      {"a text that is no string: 422",
       put("application/json", R"({"text":7})"), R"({"text":7})",
       "Status: 422 Unprocessable Content\r\n" + json + length(not_a_note),
       not_a_note, ""},
      {"no JSON text: 400", put("application/json", R"({"text":)"),
       R"({"text":)", "Status: 400 Bad Request\r\n" + json + length(no_json),
       no_json, ""},
      {"an empty body: 400", put("application/json", ""), "",
       "Status: 400 Bad Request\r\n" + json + length(no_json), no_json, ""},
      {"a body above 64 KiB: 413, dropped unread",
       put("application/json", std::string(65537, ' ')),
       std::string(65537, ' '),
       "Status: 413 Content Too Large\r\n" + json + length(unreadable),
       unreadable, ""},
      {"no CONTENT_LENGTH: 411",
       {{"REQUEST_METHOD", "PUT"},
        {"PATH_INFO", "/42"},
        {"CONTENT_TYPE", "application/json"}},
       "",
       "Status: 411 Length Required\r\n" + json + length(unreadable),
       unreadable,
       ""},
      {"a text the escape changes", put("application/json", odd_body, "/43"),
       odd_body, "Status: 201 Created\r\n" + json + length(odd_note), odd_note,
       ""},
      {"that text read back from its file",
       {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/43"}},
       "",
       "Status: 200 OK\r\n" + json + length(odd_note),
       odd_note,
       ""},
      {"DELETE of that note: 204",
       {{"REQUEST_METHOD", "DELETE"}, {"PATH_INFO", "/43"}},
       "",
       "Status: 204 No Content\r\n",
       "",
       ""},
      {"OPTIONS of a note",
       {{"REQUEST_METHOD", "OPTIONS"}, {"PATH_INFO", "/42"}},
       "",
       "Status: 204 No Content\r\n" + note_allow,
       "",
       ""},
      {"OPTIONS of the list",
       {{"REQUEST_METHOD", "OPTIONS"}},
       "",
       "Status: 204 No Content\r\n" + list_allow,
       "",
       ""},
      {"PUT on the list: 405", put("application/json", body), "", "", "", ""},
      {"POST: 405 with the note's Allow",
       {{"REQUEST_METHOD", "POST"},
        {"PATH_INFO", "/42"},
        {"CONTENT_LENGTH", "3"}},
       "abc",
       "Status: 405 Method Not Allowed\r\n" + note_allow + json +
           length(not_allowed),
       not_allowed,
       ""},
      {"PROPFIND: 405",
       {{"REQUEST_METHOD", "PROPFIND"}},
       "",
       "Status: 405 Method Not Allowed\r\n" + note_allow + json +
           length(not_allowed),
       not_allowed,
       ""},
      {"DELETE: 204",
       {{"REQUEST_METHOD", "DELETE"}, {"PATH_INFO", "/42"}},
       "",
       "Status: 204 No Content\r\n",
       "",
       ""},
      {"DELETE again: 404",
       {{"REQUEST_METHOD", "DELETE"}, {"PATH_INFO", "/42"}},
       "",
       "Status: 404 Not Found\r\n" + json + length(no_note),
       no_note,
       ""},
      {"no path of an id",
       {{"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/../x"}},
       "",
       "Status: 404 Not Found\r\n" + json + length(no_note),
       no_note,
       ""},
  };
  for (Step step : steps) {
    SCOPED_TRACE(step.label);
    if (std::string(step.label) == "PUT on the list: 405") {
      step.env[1].second = "";
      step.head = "Status: 405 Method Not Allowed\r\n" + list_allow + json +
                  length(not_allowed);
      step.body = not_allowed;
    }
    step.env.emplace_back("NOTES_DIR", dir);
    const Answer a = RunProgram(NOTES_PROGRAM, step.env, step.input);
    EXPECT_TRUE(a.exited_cleanly);
    EXPECT_EQ(a.head, step.head);
    EXPECT_EQ(a.body, step.body);
    EXPECT_EQ(a.unread, step.unread);
  }
  g_rmdir(dir);
  g_free(dir);
}
#endif

// A new visitor gets a token: in a session cookie (Secure and
// "__Host-token" over TLS) and in a hidden field of both forms; a cookie
// that holds a token is kept.  A post without it, with another, or with
// the field and no cookie (what another site's page makes the browser
// send) is refused with 403 and changes nothing; the same for uploads.
TEST(Form, TokensAgainstForgedPosts) {
  Answer a = RunProgram(FORM_PROGRAM, {{"REQUEST_METHOD", "GET"}});
  const std::string prefix = "Set-Cookie: token=";
  ASSERT_EQ(a.head.rfind(prefix, 0), 0u) << a.head;
  const std::string token = a.head.substr(prefix.size(), 43);
  EXPECT_EQ(
      a.head.substr(prefix.size() + 43),
      "; Path=/; HttpOnly; SameSite=Strict\r\nStatus: 200 OK\r\n" + kHtml);
  const std::string field =
      "<input type=\"hidden\" name=\"token\" value=\"" + token + "\">";
  const size_t first = a.body.find(field);
  ASSERT_NE(first, std::string::npos) << a.body;
  EXPECT_NE(a.body.find(field, first + 1), std::string::npos) << "upload form";
  Answer again = RunProgram(
      FORM_PROGRAM,
      {{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", prefix.substr(12) + token}});
  EXPECT_EQ(again.head, "Status: 200 OK\r\n" + kHtml);
  EXPECT_NE(again.body.find(field), std::string::npos);
  Answer tls =
      RunProgram(FORM_PROGRAM, {{"REQUEST_METHOD", "GET"}, {"HTTPS", "on"}});
  EXPECT_NE(tls.head.find("Set-Cookie: __Host-token="), std::string::npos);
  EXPECT_NE(tls.head.find("; Path=/; Secure; HttpOnly; SameSite=Strict\r\n"),
            std::string::npos)
      << tls.head;

  const std::string good = "name=Ann&token=" + token;
  const struct {
    const char *label;
    std::string cookie;  // "" : none
    std::string body;
  } forged[] = {
      {"no cookie, no field", "", "name=Ann"},
      {"no cookie", "", good},
      {"no field", "token=" + token, "name=Ann"},
      {"another token", "token=" + token, "name=Ann&token=" + kToken},
      {"empty both", "token=", "name=Ann&token="},
  };
  for (const auto &f : forged) {
    SCOPED_TRACE(f.label);
    Vars env = Post(std::to_string(f.body.size()));
    env.back() = {"HTTP_COOKIE", f.cookie};
    env.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
    Answer refused = RunProgram(FORM_PROGRAM, env, f.body);
    EXPECT_EQ(refused.head,
              "Status: 403 Forbidden\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n");
    EXPECT_EQ(refused.body.rfind("403 Forbidden\n", 0), 0u);
  }
  Vars env = Post(std::to_string(good.size()));
  env.back() = {"HTTP_COOKIE", "token=" + token};
  env.emplace_back("SCRIPT_NAME", "/cgi-bin/form");
  Answer accepted = RunProgram(FORM_PROGRAM, env, good);
  EXPECT_EQ(accepted.head.rfind("Location: /cgi-bin/form?name=Ann\r\n", 0), 0u)
      << accepted.head;

  const std::string upload =
      "--q\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n"
      "\r\nx\r\n--q--\r\n";
  Answer forged_upload =
      RunProgram(UPLOAD_PROGRAM,
                 {{"REQUEST_METHOD", "POST"},
                  {"CONTENT_TYPE", "multipart/form-data; boundary=q"},
                  {"CONTENT_LENGTH", std::to_string(upload.size())},
                  {"HTTP_COOKIE", kTokenCookie}},
                 upload);
  EXPECT_EQ(forged_upload.head.substr(0, forged_upload.head.find("\r\n")),
            "Status: 403 Forbidden");
}

// The result page offers the form again, prefilled through the value
// escape: markup escaped, the comment's line break kept as it is.
TEST(Form, ResultPagePrefillsTheTextareaWithTheValueEscape) {
  const std::string body =
      "name=%22A%22+%3CB%3E&comment=one%0D%0Atwo+%26+%3Cthree%3E" + kTokenPair;
  Answer a = RunProgram(FORM_PROGRAM, Post(std::to_string(body.size())), body);
  EXPECT_NE(a.body.find("name=\"name\" value=\"&quot;A&quot; &lt;B&gt;\">"),
            std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("<textarea name=\"comment\" rows=\"4\" cols=\"40\">"
                        "one\r\ntwo &amp; &lt;three&gt;</textarea>"),
            std::string::npos)
      << a.body;
}

}  // namespace

namespace {

// The download program: the file's bytes exactly (every byte value, zeros
// included), its 64-bit length and modification time; 304 for a request
// that has it already, 404 without a file, 405 with Allow for a POST
// (whose body is dropped).
TEST(Download, SendsTheFileWithLengthAndDate) {
  gchar *dir = g_dir_make_tmp("plaincgi-download-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  gchar *path = g_build_filename(dir, "all \"bytes\".bin", nullptr);
  std::string bytes;
  for (int round = 0; round < 300; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  ASSERT_TRUE(g_file_set_contents(path, bytes.data(),
                                  static_cast<gssize>(bytes.size()), nullptr));
  // 2001-09-09 01:46:40 UTC
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
  const std::string date = "Sun, 09 Sep 2001 01:46:40 GMT";

  Answer a = RunProgram(DOWNLOAD_PROGRAM,
                        {{"REQUEST_METHOD", "GET"}, {"DOWNLOAD_FILE", path}});
  EXPECT_TRUE(a.exited_cleanly);
  EXPECT_EQ(a.head,
            "Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"all__bytes_.bin\"\r\n"
            "Content-Length: 76800\r\nLast-Modified: " +
                date + "\r\n");
  EXPECT_TRUE(a.body == bytes) << a.body.size();

  Answer cached =
      RunProgram(DOWNLOAD_PROGRAM, {{"REQUEST_METHOD", "GET"},
                                    {"DOWNLOAD_FILE", path},
                                    {"HTTP_IF_MODIFIED_SINCE", date}});
  EXPECT_EQ(cached.head,
            "Status: 304 Not Modified\r\nLast-Modified: " + date + "\r\n");
  EXPECT_EQ(cached.body, "");

  Answer missing = RunProgram(
      DOWNLOAD_PROGRAM,
      {{"REQUEST_METHOD", "GET"}, {"DOWNLOAD_FILE", "/nonexistent/file"}});
  EXPECT_EQ(missing.head,
            "Status: 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n");

  Answer post = RunProgram(DOWNLOAD_PROGRAM,
                           {{"REQUEST_METHOD", "POST"},
                            {"CONTENT_LENGTH", "3"},
                            {"DOWNLOAD_FILE", path}},
                           "abcTAIL");
  EXPECT_EQ(post.head,
            "Status: 405 Method Not Allowed\r\nAllow: GET\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(post.body, "405 Method Not Allowed\n");
  EXPECT_EQ(post.unread, "TAIL");

  // Without DOWNLOAD_FILE it sends itself.
  Answer self = RunProgram(DOWNLOAD_PROGRAM, {{"REQUEST_METHOD", "GET"}});
  gchar *program = nullptr;
  gsize program_size = 0;
  ASSERT_TRUE(
      g_file_get_contents(DOWNLOAD_PROGRAM, &program, &program_size, nullptr));
  EXPECT_TRUE(self.body == std::string(program, program_size));
  g_free(program);

  g_unlink(path);
  g_rmdir(dir);
  g_free(path);
  g_free(dir);
}

}  // namespace
