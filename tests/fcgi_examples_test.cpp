// The example programs in both modes from one binary: run as CGI (the
// request in the environment, the body on a pipe) and as FastCGI (a
// listening socket on descriptor 0, as spawn-fcgi and lighttpd start
// them), the same requests get the same answers, and one FastCGI process
// serves request after request.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "child.h"
#include "fcgi_client.h"

namespace fc = plaincgi_test::fcgi;

namespace {

struct Ask {
  fc::Vars vars;
  std::string body;
};

// The program as CGI: what it wrote to standard output.
std::string AsCgi(const char *program, const Ask &ask) {
  auto r = plaincgi_test::RunChild(
      plaincgi_test::Env(ask.vars, ask.body), [program] {
        // PROGRAM_EMULATOR: the emulator's command, in a cross build.
        const char *argv[] = {PROGRAM_EMULATOR program, nullptr};
        execv(argv[0], const_cast<char *const *>(argv));
        return std::string("no exec");
      });
  return r.out;
}

// One FastCGI process of the program serving every request in turn,
// each on a connection of its own, or all on one kept connection.
std::vector<std::string> AsFastCgi(const char *program,
                                   const std::vector<Ask> &asks,
                                   bool keep_connection) {
  gchar *dir = g_dir_make_tmp("plaincgi-examples-XXXXXX", nullptr);
  const std::string path = std::string(dir) + "/socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(
      bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address),
      0);
  EXPECT_EQ(listen(listener, 8), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(listener, 0);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    char *const env[] = {nullptr};
    const char *argv[] = {PROGRAM_EMULATOR program, nullptr};
    execve(argv[0], const_cast<char *const *>(argv), env);
    _exit(127);
  }
  close(listener);
  std::vector<std::string> answers;
  int fd = -1;
  for (const Ask &ask : asks) {
    if (fd < 0) fd = fc::ConnectUnix(path);
    fc::WriteAll(fd, fc::Request(1, ask.vars, ask.body,
                                 keep_connection ? fc::kKeepConn : 0));
    const auto records = fc::ReadUntilEnd(fd);
    answers.push_back(fc::EndStatus(records) == 0 ? fc::Stdout(records)
                                                  : "no end");
    if (!keep_connection) {
      close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(path.c_str());
  rmdir(dir);
  g_free(dir);
  return answers;
}

// The forged-post check of the examples: the same token in the cookie
// and in a field of the post.  Pages keep a token the cookie brings, so
// that both modes answer alike rather than each with a new one.
const std::string kToken(43, 'T');

fc::Vars Get(const std::string &query) {
  return {{"REQUEST_METHOD", "GET"},
          {"QUERY_STRING", query},
          {"HTTP_COOKIE", "token=" + kToken}};
}

fc::Vars Post(const std::string &type, size_t length) {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", type},
          {"CONTENT_LENGTH", std::to_string(length)},
          {"HTTP_COOKIE", "token=" + kToken}};
}

void ExpectSameInBothModes(const char *program, const std::vector<Ask> &asks) {
  for (const bool keep : {false, true}) {
    const std::vector<std::string> fast = AsFastCgi(program, asks, keep);
    ASSERT_EQ(fast.size(), asks.size());
    for (size_t i = 0; i < asks.size(); ++i) {
      const std::string cgi = AsCgi(program, asks[i]);
      EXPECT_NE(cgi, "") << i;
      EXPECT_EQ(fast[i], cgi)
          << program << " request " << i << " keep " << keep;
    }
  }
}

TEST(ExamplesBothModes, Hello) {
  ExpectSameInBothModes(HELLO_PROGRAM, {{Get("name=%3Cyou%3E"), ""},
                                        {Get(""), ""},
                                        {Get("name=second"), ""},
                                        {{{"REQUEST_METHOD", "DELETE"}}, ""}});
}

TEST(ExamplesBothModes, Form) {
  const std::string form = "name=Ann&text=caf%C3%A9&token=" + kToken;
  ExpectSameInBothModes(
      FORM_PROGRAM,
      {{Get(""), ""},
       {Get(form), ""},
       {Post("application/x-www-form-urlencoded", form.size()), form},
       {Post("application/x-www-form-urlencoded", 99), "short"},
       {{{"REQUEST_METHOD", "PUT"}}, ""}});
}

TEST(ExamplesBothModes, Upload) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + kToken +
      "\r\n--b\r\nContent-Disposition: form-data; name=\"f\"; "
      "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n--b--\r\n";
  ExpectSameInBothModes(
      UPLOAD_PROGRAM,
      {{Get(""), ""},
       {Post("multipart/form-data; boundary=b", body.size()), body}});
}

}  // namespace
