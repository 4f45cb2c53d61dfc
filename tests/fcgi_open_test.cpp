// Opening the persistent mode: unix and TCP addresses, the inherited
// sockets (descriptor 0, systemd's descriptor 3), plain CGI when there is
// no listening socket, who may connect, and stopping.  Each server runs in
// a child process of its own; the web server's side is a thread here.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "fcgi_client.h"
#include "plaincgi.h"
#include "plaincgi.hpp"

namespace fc = plaincgi_test::fcgi;
using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

const fc::Vars kGet = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "q=1"}};

// A fresh directory for socket paths, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    gchar *dir = g_dir_make_tmp("plaincgi-fcgi-XXXXXX", nullptr);
    path_ = dir != nullptr ? dir : "";
    g_free(dir);
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (!path_.empty() && system(command.c_str()) != 0) {
      ADD_FAILURE() << "rm";
    }
  }
  std::string operator/(const char *name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// In a child: serves at most `max` requests of the server `server`, each
// answered "served <query>", and reports how the loop ended.
std::string ServeLoop(CgiServer *server, int max) {
  if (server == nullptr) return "no server " + std::to_string(errno);
  CgiRequestResult result = CGI_REQUEST_OK;
  int served = 0;
  while (served < max && (result = cgi_server_accept(server)) == 0) {
    CgiRequest *request = nullptr;
    if (cgi_request_read(&request) == CGI_REQUEST_OK) {
      cgi_response_print("served %s", cgi_request_get_query_str(request));
      cgi_request_free(request);
    }
    ++served;
  }
  cgi_server_close(server);
  return "served " + std::to_string(served) + " end " + std::to_string(result);
}

// The web server's side: one request on a new connection, its answer.
std::string Ask(int fd) {
  if (fd < 0) return "no connection";
  std::string answer;
  if (fc::WriteAll(fd, fc::Request(1, kGet))) {
    const auto records = fc::ReadUntilEnd(fd);
    answer = fc::EndStatus(records) == 0 ? fc::Stdout(records) : "no end";
  }
  close(fd);
  return answer;
}

// The web server's side, in a process of its own: a thread here would be
// copied into the server's child by its fork(), and memory checkers would
// find that thread's state lost there.  Wait() answers what `body`
// returned.
class WebSide {
 public:
  explicit WebSide(const std::function<std::string()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string result = body();
      size_t done = 0;
      while (done < result.size()) {
        const ssize_t n =
            write(fds[1], result.data() + done, result.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  std::string Wait() {
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0 ||
           (n < 0 && errno == EINTR)) {
      if (n > 0) result.append(buffer, static_cast<size_t>(n));
    }
    close(fd_);
    waitpid(pid_, nullptr, 0);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

int ListeningUnix(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectTcp(int family, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address = {};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  }
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0) {
      return fd;
    }
    usleep(10000);
  }
  close(fd);
  return -1;
}

// A port nothing listens on right now.
int FreePort(int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address = {};
  address.ss_family = static_cast<sa_family_t>(family);
  socklen_t length =
      family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return family == AF_INET
             ? ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port)
             : ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
}

TEST(FcgiOpen, UnixSocketIsNotWorldAccessibleAndRemovedAtClose) {
  TempDir dir;
  const std::string path = dir / "s";
  WebSide web([&] {
    const int fd = fc::ConnectUnix(path);
    struct stat st = {};
    const bool socket = stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    const unsigned mode = st.st_mode & 07777;
    return std::string(socket ? "socket " : "not a socket ") +
           std::to_string(mode) + " " + Ask(fd);
  });
  const auto r = RunChild(Env({}), [&] {
    return ServeLoop(cgi_server_open(("unix:" + path).c_str()), 1);
  });
  EXPECT_EQ(web.Wait(), "socket " + std::to_string(0660) + " served q=1");
  EXPECT_EQ(r.report, "served 1 end 0");
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // removed by cgi_server_close
}

TEST(FcgiOpen, StaleSocketReplacedLiveSocketAndFilesLeftAlone) {
  TempDir dir;
  // A socket whose server is gone.
  const std::string stale = dir / "stale";
  close(ListeningUnix(stale));
  ASSERT_EQ(access(stale.c_str(), F_OK), 0);
  CgiServer *server = cgi_server_open(("unix:" + stale).c_str());
  ASSERT_NE(server, nullptr);
  // Now live: a second server may not take it.
  errno = 0;
  EXPECT_EQ(cgi_server_open(("unix:" + stale).c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  cgi_server_close(server);

  const std::string file = dir / "file";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "keep", -1, nullptr));
  errno = 0;
  EXPECT_EQ(cgi_server_open(("unix:" + file).c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  gchar *contents = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &contents, nullptr, nullptr));
  EXPECT_STREQ(contents, "keep");
  g_free(contents);
  const std::string directory = dir / "d";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_EQ(cgi_server_open(("unix:" + directory).c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
}

TEST(FcgiOpen, MalformedAddressesRefused) {
  const std::vector<std::string> addresses = {"",
                                              "nonsense",
                                              "127.0.0.1:",
                                              "127.0.0.1:x9",
                                              ":",
                                              "::1:9000",
                                              "127.0.0.1:9000x",
                                              "unix:",
                                              "unix:" + std::string(200, 'p'),
                                              "no.such.host.invalid:9000"};
  for (const auto &address : addresses) {
    errno = 0;
    EXPECT_EQ(cgi_server_open(address.c_str()), nullptr) << address;
    EXPECT_EQ(errno, EINVAL) << address;
  }
}

TEST(FcgiOpen, TcpOnIpv4AndIpv6Loopback) {
  struct Case {
    int family;
    const char *host;
  };
  for (const Case c : {Case{AF_INET, "127.0.0.1"}, Case{AF_INET6, "[::1]"}}) {
    const int port = FreePort(c.family);
    if (port < 0) {
      ASSERT_EQ(c.family, AF_INET6) << "no IPv4 loopback";
      continue;  // no IPv6 here
    }
    const std::string address =
        std::string(c.host) + ":" + std::to_string(port);
    WebSide web([&] { return Ask(ConnectTcp(c.family, port)); });
    const auto r = RunChild(Env({}), [&] {
      return ServeLoop(cgi_server_open(address.c_str()), 1);
    });
    EXPECT_EQ(web.Wait(), "served q=1") << address;
    EXPECT_EQ(r.report, "served 1 end 0") << address;
  }
}

// Whether each connected TCP socket of this process sends without
// waiting (TCP_NODELAY): "nodelay" or "nagle" per socket.
std::string TcpSendDelays() {
  std::string delays;
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
      continue;
    }
    int on = 0;
    socklen_t size = sizeof on;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
    delays += on != 0 ? "nodelay " : "nagle ";
  }
  return delays;
}

// A TCP connection sends each print as it is made: with Nagle's algorithm
// the second print of an answer on a kept connection would wait for the
// peer's delayed acknowledgement of the first.
TEST(FcgiOpen, TcpConnectionsSendWithoutDelay) {
  const int port = FreePort(AF_INET);
  ASSERT_GT(port, 0);
  WebSide web([&] { return Ask(ConnectTcp(AF_INET, port)); });
  const auto r = RunChild(Env({}), [&] {
    CgiServer *server =
        cgi_server_open(("127.0.0.1:" + std::to_string(port)).c_str());
    if (server == nullptr) return std::string("no server");
    std::string delays;
    if (cgi_server_accept(server) == CGI_REQUEST_OK) {
      delays = TcpSendDelays();
      CgiRequest *request = nullptr;
      if (cgi_request_read(&request) == CGI_REQUEST_OK) {
        cgi_response_print("served ");
        cgi_response_print("%s", cgi_request_get_query_str(request));
        cgi_request_free(request);
      }
    }
    cgi_server_close(server);
    return delays;
  });
  EXPECT_EQ(web.Wait(), "served q=1");
  EXPECT_EQ(r.report, "nodelay ");
}

// FCGI_WEB_SERVER_ADDRS: a connection from elsewhere is closed unanswered
// and the server goes on with the next one.
TEST(FcgiOpen, WebServerAddressesDecideWhoIsServed) {
  for (const std::string list : {"192.0.2.7", "192.0.2.7, 127.0.0.1", ""}) {
    const int port = FreePort(AF_INET);
    const bool allowed = list.find("127.0.0.1") != std::string::npos;
    WebSide web([&] {
      std::string seen = Ask(ConnectTcp(AF_INET, port));
      if (!allowed) {
        // Refused again: the server went on after the first refusal.
        seen += "|" + Ask(ConnectTcp(AF_INET, port));
      }
      return seen;
    });
    const auto r = RunChild(Env({{"FCGI_WEB_SERVER_ADDRS", list}}), [&] {
      CgiServer *server =
          cgi_server_open(("127.0.0.1:" + std::to_string(port)).c_str());
      if (!allowed) {
        // Ends the accept that waits after both refusals.
        alarm(2);
        signal(SIGALRM, [](int) { _exit(0); });
      }
      return ServeLoop(server, 1);
    });
    const std::string seen = web.Wait();
    if (allowed) {
      EXPECT_EQ(seen, "served q=1") << list;
      EXPECT_EQ(r.report, "served 1 end 0") << list;
    } else {
      EXPECT_EQ(seen, "no end|no end") << list;
    }
  }
}

// Descriptor 0 as the web servers that start the program hand it over.
TEST(FcgiOpen, NullTakesAListeningDescriptorZero) {
  TempDir dir;
  const std::string path = dir / "zero";
  WebSide web([&] { return Ask(fc::ConnectUnix(path)); });
  const auto r = RunChild(Env({}), [&] {
    const int fd = ListeningUnix(path);
    if (fd < 0 || dup2(fd, 0) != 0) return std::string("no socket");
    if (fd != 0) close(fd);
    return ServeLoop(cgi_server_open(nullptr), 1);
  });
  EXPECT_EQ(web.Wait(), "served q=1");
  EXPECT_EQ(r.report, "served 1 end 0");
}

// systemd's socket activation: descriptor 3, for this process only.
TEST(FcgiOpen, NullTakesSystemdDescriptorThreeForThisProcess) {
  for (const bool ours : {true, false}) {
    TempDir dir;
    const std::string path = dir / "three";
    WebSide web(
        [&] { return ours ? Ask(fc::ConnectUnix(path)) : std::string(); });
    const auto r = RunChild(
        Env({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "cgi"}}), [&] {
          const int fd = ListeningUnix(path);
          if (fd < 0 || dup2(fd, 3) != 3) return std::string("no socket");
          if (fd != 3) close(fd);
          const std::string pid = std::to_string(ours ? getpid() : 1);
          g_setenv("LISTEN_PID", pid.c_str(), TRUE);
          g_setenv("LISTEN_FDS", "1", TRUE);
          return ServeLoop(cgi_server_open(nullptr), ours ? 1 : 5);
        });
    const std::string answer = web.Wait();
    if (ours) {
      EXPECT_EQ(r.report, "served 1 end 0");
      EXPECT_EQ(answer, "served q=1");
    } else {
      // Not meant for this process: plain CGI.
      EXPECT_EQ(r.report, "served 1 end 32");
      EXPECT_EQ(r.out, "served cgi");
    }
  }
}

// Without a listening socket the same program is a CGI program: one
// request from the environment and standard input, then the loop ends.
TEST(FcgiOpen, NoListeningSocketMeansOneCgiRequest) {
  enum Kind { kPipe, kDevNull, kConnectedSocket, kFile };
  for (const Kind kind : {kPipe, kDevNull, kConnectedSocket, kFile}) {
    const auto r =
        RunChild(Env({{"REQUEST_METHOD", "POST"},
                      {"CONTENT_LENGTH", "0"},
                      {"QUERY_STRING", "cgi"}}),
                 [&] {
                   int fd = -1;
                   int pair[2];
                   if (kind == kDevNull) fd = open("/dev/null", O_RDONLY);
                   if (kind == kConnectedSocket &&
                       socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
                     fd = pair[0];
                   }
                   if (kind == kFile) fd = open("/proc/self/status", O_RDONLY);
                   if (kind != kPipe && (fd < 0 || dup2(fd, 0) != 0)) {
                     return std::string("no stdin");
                   }
                   return ServeLoop(cgi_server_open(nullptr), 5);
                 });
    EXPECT_EQ(r.report, "served 1 end 32") << kind;
    EXPECT_EQ(r.out, "served cgi") << kind;
  }
}

// A connection that fails (a malformed stream, a peer that leaves
// mid-request, a stall) ends alone: the next connection is served.
TEST(FcgiOpen, AFaultEndsOneConnectionOnly) {
  TempDir dir;
  const std::string path = dir / "faults";
  WebSide web([&] {
    std::string seen;
    int fd = fc::ConnectUnix(path);
    fc::WriteAll(fd, fc::Record(fc::kBeginRequest, 1, "", 0, 7));  // version 7
    seen += fc::ReadAll(fd).empty() ? "closed|" : "answered|";
    close(fd);
    fd = fc::ConnectUnix(path);
    fc::WriteAll(fd, fc::Begin(1) + fc::Record(fc::kParams, 1, "\x05"));
    close(fd);  // gone mid-request
    fd = fc::ConnectUnix(path);
    fc::WriteAll(fd, fc::Begin(1));  // then nothing: a stall
    seen += fc::ReadAll(fd).empty() ? "closed|" : "answered|";
    close(fd);
    return seen + Ask(fc::ConnectUnix(path));
  });
  const auto r = RunChild(Env({}), [&] {
    CgiServer *server = cgi_server_open(("unix:" + path).c_str());
    cgi_server_set_stall_timeout(server, 300);
    return ServeLoop(server, 1);
  });
  EXPECT_EQ(web.Wait(), "closed|closed|served q=1");
  EXPECT_EQ(r.report, "served 1 end 0");
}

// A connection's first read does not wait before it asks (a web server
// writes its request right after connecting): a peer that writes only
// later is waited for and served, one that writes nothing is closed at the
// stall timeout, and a half request then nothing is closed too.
TEST(FcgiOpen, APeerThatWritesLateAfterConnecting) {
  TempDir dir;
  const std::string path = dir / "late";
  WebSide web([&] {
    std::string seen;
    int fd = fc::ConnectUnix(path);
    usleep(100000);
    seen += Ask(fd) + "|";
    fd = fc::ConnectUnix(path);  // nothing at all
    seen += fc::ReadAll(fd).empty() ? "closed|" : "answered|";
    close(fd);
    fd = fc::ConnectUnix(path);
    const std::string request = fc::Request(1, kGet);
    usleep(50000);
    fc::WriteAll(fd, request.substr(0, 5));  // half a header, then nothing
    seen += fc::ReadAll(fd).empty() ? "closed|" : "answered|";
    close(fd);
    return seen + Ask(fc::ConnectUnix(path));
  });
  const auto r = RunChild(Env({}), [&] {
    CgiServer *server = cgi_server_open(("unix:" + path).c_str());
    cgi_server_set_stall_timeout(server, 400);
    return ServeLoop(server, 2);
  });
  EXPECT_EQ(web.Wait(), "served q=1|closed|closed|served q=1");
  EXPECT_EQ(r.report, "served 2 end 0");
}

// The C++ layer: a range-for over the requests, each ended by its
// Exchange; an address that cannot be used makes an empty Server.
TEST(FcgiOpen, CppServerRangeForEndsEachRequest) {
  plaincgi::Server empty("unix:");
  EXPECT_FALSE(empty);
  for (plaincgi::Exchange exchange : empty) {
    ADD_FAILURE() << "an empty Server ran its loop";
  }
  EXPECT_EQ(empty.end_result(), CGI_SERVER_END_INVALID);

  TempDir dir;
  const std::string path = dir / "cpp";
  WebSide web([&] {
    std::string answers;
    const int fd = fc::ConnectUnix(path);
    for (unsigned id = 1; id <= 3; ++id) {
      fc::WriteAll(fd, fc::Request(id, kGet, "", fc::kKeepConn));
      // Each answer is complete before the next request is sent.
      const auto records = fc::ReadUntilEnd(fd, id);
      answers += fc::Stdout(records, id) + " " +
                 std::to_string(fc::EndStatus(records, id)) + "|";
    }
    close(fd);
    return answers;
  });
  const auto r = RunChild(Env({}), [&] {
    plaincgi::Server server(("unix:" + path).c_str());
    int served = 0;
    for (plaincgi::Exchange exchange : server) {
      auto [result, request] = plaincgi::Request::read();
      plaincgi::print(result == CGI_REQUEST_OK ? "read " : "refused ");
      plaincgi::print(std::to_string(++served));
      if (served == 3) {
        exchange.finish();
        server.stop();
      }
    }
    return std::to_string(served) + " " + std::to_string(server.end_result());
  });
  EXPECT_EQ(web.Wait(), "read 1 0|read 2 0|read 3 0|");
  EXPECT_EQ(r.report, "3 33");
}

CgiServer *g_server = nullptr;

TEST(FcgiOpen, StopFromASignalHandlerEndsTheWait) {
  TempDir dir;
  const std::string path = dir / "stop";
  const auto r = RunChild(Env({}), [&] {
    g_server = cgi_server_open(("unix:" + path).c_str());
    struct sigaction action = {};
    action.sa_handler = [](int) { cgi_server_stop(g_server); };
    action.sa_flags = 0;  // without SA_RESTART the accept() is interrupted
    sigaction(SIGALRM, &action, nullptr);
    alarm(1);
    return ServeLoop(g_server, 5);
  });
  EXPECT_EQ(r.report, "served 0 end 33");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
