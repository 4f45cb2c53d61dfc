// A small CGI program on the C++ layer, kept to C++17 so that it shows the
// layer builds with the standard compilers choose by default as well as
// with C++20: a request read, its pairs walked, a transform, the writer.
#include <plaincgi.hpp>

#include <optional>
#include <string_view>

int main() {
  auto [result, request] = plaincgi::Request::read();
  if (!request || result != CGI_REQUEST_OK) {
    plaincgi::print_status("400 Bad Request");
    plaincgi::print_crlf();
    return 1;
  }
  request.parse();
  plaincgi::print_status();
  plaincgi::print_content_type("text/plain");
  plaincgi::print_crlf();
  const plaincgi::Params params = request.params();
  int count = 0;
  for (auto it = params.begin(); it != params.end(); it++) {
    ++count;
  }
  plaincgi::print(params.empty() ? "none " : "pairs ");
  for (auto [key, value] : params) {
    plaincgi::print(key.value_or("(invalid)"));
    plaincgi::print("=");
    plaincgi::print(value.value_or("(invalid)"));
    plaincgi::print(";");
  }
  const plaincgi::ZeroString escaped = plaincgi::htmlescape("<&>");
  plaincgi::print(escaped.view());
  plaincgi::print(count == 2 ? " two\n" : " not two\n");
  const std::optional<std::string_view> name = request.value("name");
  return name.has_value() ? 0 : 2;
}
