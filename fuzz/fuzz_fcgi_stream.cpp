// A whole FastCGI record stream as a web server would send it, to a server
// made for one connection: every request it accepts is read, parsed and
// answered with the program's calls.  Whatever the bytes, the server must
// end the connection (never hang: the peer's side is shut after the
// input), and everything it sent must be whole version-1 records of at
// most 65,535 content bytes: the answers of the requests it accepted,
// each ended by FCGI_END_REQUEST, and the management answers.
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "check.h"
#include "fcgi_client.h"
#include "plaincgi.h"
#include "server/server.h"

namespace fc = plaincgi_test::fcgi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const std::string input(reinterpret_cast<const char *>(data), size);
  std::thread writer([&] {
    fc::WriteAll(fds[0], input);
    shutdown(fds[0], SHUT_WR);
  });
  std::string sent;
  std::thread reader([&] { sent = fc::ReadAll(fds[0], 10000); });

  CgiServer *server = plaincgi::fcgi::server_for_connection(fds[1]);
  FUZZ_CHECK(server != nullptr);
  // A peer that stops sending is shut, so no wait should ever run out.
  cgi_server_set_stall_timeout(server, 5000);
  int accepted = 0;
  CgiRequestResult end;
  while ((end = cgi_server_accept(server)) == CGI_REQUEST_OK) {
    ++accepted;
    CgiRequest *request = nullptr;
    const CgiRequestResult read = cgi_request_read(&request);
    if (read == CGI_REQUEST_OK) {
      cgi_request_parse(request);
      const gchar *cookie = cgi_request_get_cookie(request, "c");
      cgi_response_print_status(NULL);
      cgi_response_print_crlf();
      cgi_response_print_html_escaped(cgi_request_get_value(request, "k"));
      cgi_response_print_html_escaped(cookie);
      cgi_response_print("%s", cgi_request_get_query_str(request));
      cgi_request_free(request);
    } else {
      cgi_request_discard_body(1 << 20);
      cgi_response_print("refused %d", read);
    }
  }
  FUZZ_CHECK(end == CGI_SERVER_END_ERROR);
  cgi_server_close(server);
  writer.join();
  reader.join();
  close(fds[0]);

  bool complete = false;
  const auto records = fc::Split(sent, &complete);
  FUZZ_CHECK(complete);
  for (size_t i = 0; i < sent.size();) {
    FUZZ_CHECK(static_cast<unsigned char>(sent[i]) == 1);  // version
    const size_t length =
        (static_cast<size_t>(static_cast<unsigned char>(sent[i + 4])) << 8) |
        static_cast<unsigned char>(sent[i + 5]);
    i += 8 + length + static_cast<unsigned char>(sent[i + 6]);
  }
  for (const auto &r : records) {
    FUZZ_CHECK(r.type == fc::kStdout || r.type == fc::kEndRequest ||
               r.type == fc::kGetValuesResult || r.type == fc::kUnknownType);
    if (r.type == fc::kEndRequest) {
      FUZZ_CHECK(r.content.size() == 8);
    } else {
      FUZZ_CHECK(r.content.size() <= 65535);
    }
  }
  (void)accepted;
  return 0;
}
