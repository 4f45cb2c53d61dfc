// An in-process stand-in for the web server, for code that reads many
// requests in one process (fuzz targets, benchmarks): sets the CGI
// meta-variables and puts the body on standard input, so that the real
// read path runs for each request.
#ifndef PLAINCGI_TESTS_CGI_ENV_H
#define PLAINCGI_TESTS_CGI_ENV_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plaincgi_test {

// The variables the library reads.
enum Var {
  kRequestMethod,
  kContentType,
  kQueryString,
  kContentLength,
  kHttpCookie,
  kVarCount
};

class CgiEnv {
 public:
  // Sets `var` to `value` (cut at its first zero byte, as the environment
  // would), or removes it when `value` is empty.  putenv() keeps a pointer
  // to our own string instead of a copy, so a long run does not pile up
  // every value ever set; the string it replaces is released only once the
  // environment no longer points to it.
  void Set(Var var, std::optional<std::string_view> value) {
    static const char *const kNames[kVarCount] = {
        "REQUEST_METHOD", "CONTENT_TYPE", "QUERY_STRING", "CONTENT_LENGTH",
        "HTTP_COOKIE"};
    if (!value) {
      unsetenv(kNames[var]);
      return;
    }
    const std::string_view name = kNames[var];
    const std::string_view text = value->substr(0, value->find('\0'));
    std::unique_ptr<char[]> entry(new char[name.size() + text.size() + 2]);
    memcpy(entry.get(), name.data(), name.size());
    entry[name.size()] = '=';
    memcpy(entry.get() + name.size() + 1, text.data(), text.size());
    entry[name.size() + 1 + text.size()] = '\0';
    putenv(entry.get());
    entries_[var] = std::move(entry);
  }

  // Makes `body` the whole of standard input, from its start.
  void SetStdin(std::string_view body) {
    if (fd_ < 0) {
      fd_ = memfd_create("stdin", 0);
      if (fd_ < 0 || dup2(fd_, STDIN_FILENO) < 0) {
        perror("stdin");
        abort();
      }
    }
    if (ftruncate(STDIN_FILENO, 0) != 0 ||
        pwrite(STDIN_FILENO, body.data(), body.size(), 0) !=
            static_cast<ssize_t>(body.size())) {
      perror("stdin");
      abort();
    }
    Rewind();
  }

  // Makes standard input start again from the beginning of the body.
  void Rewind() {
    // The stream may still buffer bytes of the last input, and fseek()
    // would keep them when the new position falls inside its buffer:
    // drop them, then rewind the file itself.
    fflush(stdin);
    if (lseek(STDIN_FILENO, 0, SEEK_SET) != 0) {
      perror("stdin");
      abort();
    }
    clearerr(stdin);
  }

 private:
  std::unique_ptr<char[]> entries_[kVarCount];
  int fd_ = -1;
};

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_CGI_ENV_H
