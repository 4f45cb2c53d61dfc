// What the two example programs (form and upload) share: the HTML page
// around their answers, the refusals in the library's terms, the reading
// of a POST's body, and the upload form that both pages show.
#ifndef PLAINCGI_EXAMPLES_PAGE_H
#define PLAINCGI_EXAMPLES_PAGE_H

#include <glib.h>

#include <optional>
#include <string_view>

#include <plaincgi.hpp>

namespace example {

// Bodies the programs refuse are still read and thrown away up to this
// size: some servers (Apache's mod_cgid) may drop the answer of a program
// that exits without reading the body it was sent.
inline constexpr gint64 kMaxDiscard = 16 * 1024 * 1024;

inline void page_start(const char *status, const char *title) {
  plaincgi::print_status(status);
  plaincgi::print_content_type("text/html; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print(
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
  plaincgi::print(title);
  plaincgi::print("</title>\n</head>\n<body>\n<h1>");
  plaincgi::print(title);
  plaincgi::print("</h1>\n");
}

inline void page_end() { plaincgi::print("</body>\n</html>\n"); }

// A refusal of a request whose read or parse ended in `result`: `status`
// and one sentence saying why.  A 405 names the methods that are allowed.
inline void refuse(CgiRequestResult result, const char *status,
                   std::string_view why) {
  plaincgi::print_status(status);
  if (result == CGI_REQUEST_ERROR_METHOD) {
    plaincgi::print_header("Allow", "GET, POST");
  }
  plaincgi::print_content_type("text/plain; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print(status);
  plaincgi::print("\n");
  plaincgi::print(why);
  plaincgi::print("\n");
}

// Why a read was refused, for the sentence under the status.
inline std::string_view reason(CgiRequestResult result) {
  switch (result) {
    case CGI_REQUEST_ERROR_METHOD:
      return "This form answers GET and POST only.";
    case CGI_REQUEST_ERROR_READ:
      return "The form data arrived incomplete.";
    case CGI_REQUEST_ERROR_CONTENT_LENGTH:
      return "The request must declare a valid size of its body, and the "
             "form data must not be too large.";
    case CGI_REQUEST_ERROR_FORM:
      return "The upload is not valid form data.";
    default:
      return "The request could not be read.";
  }
}

// The headers step refused the request: answers it after dropping the
// body (the step read none of it).
inline void refuse_headers(CgiRequestResult result) {
  plaincgi::discard_body(kMaxDiscard);
  refuse(result, plaincgi::refusal_status(result)->data(), reason(result));
}

// The body step of a POST, with its refusal answered: a chunked upload
// that arrives without a length on some servers, announced by its
// Transfer-Encoding, is read to its end.  False when the request was
// refused (the answer is written and `request` is empty).
inline bool read_post_body(plaincgi::Request &request) {
  const auto length = request.header("Content-Length");
  const bool has_length = length && !length->empty();
  const bool to_end = !has_length && request.header("Transfer-Encoding");
  const CgiRequestResult result =
      to_end ? request.read_body_to_end(&CGI_REQUEST_RESTRICT_POST)
             : request.read_body(&CGI_REQUEST_RESTRICT_POST);
  if (result == CGI_REQUEST_OK) {
    return true;
  }
  // Read to its end, a body is refused for a length only when it is too
  // large (the library's documented answer for that read).
  const char *status =
      to_end && result == CGI_REQUEST_ERROR_CONTENT_LENGTH
          ? "413 Content Too Large"
          : plaincgi::refusal_status(result, &CGI_REQUEST_RESTRICT_POST)
                ->data();
  // The body steps read nothing of a body they refuse for its method or
  // length: drop it, or some servers lose the answer.
  plaincgi::discard_body(kMaxDiscard);
  refuse(result, status, reason(result));
  return false;
}

// The upload form; it posts to the upload program, at `action` (a URL
// relative to the page).
inline void print_upload_form(const char *action) {
  plaincgi::print(
      "<h2>Upload a file</h2>\n"
      "<form method=\"post\" action=\"");
  plaincgi::print(action);
  plaincgi::print(
      "\" enctype=\"multipart/form-data\">\n"
      "<p><label>Title <input type=\"text\" name=\"title\"></label></p>\n"
      "<p><label>Note <input type=\"text\" name=\"note\"></label></p>\n"
      "<p><label>File <input type=\"file\" name=\"upload\"></label></p>\n"
      "<p><button type=\"submit\" id=\"upload-send\">Upload</button></p>\n"
      "</form>\n");
}

// One side of a pair: escaped text, or `invalid` (the marker of a part
// that failed to decode).  Views from the request end at a zero byte, so
// data() is a C string.
inline void print_part(const char *cls,
                       const std::optional<std::string_view> &part,
                       const char *invalid = "(not valid URL coding)") {
  plaincgi::print("<span class=\"");
  plaincgi::print(cls);
  if (!part) {
    plaincgi::print(" invalid\">");
    plaincgi::print(invalid);
    plaincgi::print("</span>");
    return;
  }
  plaincgi::print("\">");
  plaincgi::print_html_escaped(part->data());
  plaincgi::print("</span>");
}

}  // namespace example

#endif  // PLAINCGI_EXAMPLES_PAGE_H
