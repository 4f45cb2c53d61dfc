// Pieces of multipart/form-data bodies as clients write them, for the
// tests and fuzz targets that build bodies of their own.
#ifndef PLAINCGI_TESTS_MULTIPART_BODY_H
#define PLAINCGI_TESTS_MULTIPART_BODY_H

#include <string>

namespace plaincgi_test {

// A parameter value (a name, a filename, a boundary) as a quoted string:
// in double quotes, with each '"' and '\' escaped by a backslash.
inline std::string Quoted(const std::string &text) {
  std::string q = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_MULTIPART_BODY_H
