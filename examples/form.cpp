// form: a CGI program that serves an HTML form (GET) and lists what the
// browser posted back (POST), every key and value escaped, in order.  A
// second form uploads a file (multipart/form-data): the answer lists each
// file's field name, filename, content type, size and SHA-256, and the text
// fields.
//
// It shows how the library's results map to HTTP answers:
//   a method other than GET or POST      405 Method Not Allowed (+ Allow)
//   POST without CONTENT_LENGTH          411 Length Required
//   CONTENT_LENGTH above the maximum     413 Content Too Large
//   any other bad CONTENT_LENGTH         400 Bad Request
//   a body that ended early              400 Bad Request
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include <plaincgi.hpp>

namespace {

// Bodies the program refuses are still read and thrown away up to this
// size: some servers (Apache's mod_cgid) may drop the answer of a program
// that exits without reading the body it was sent.
constexpr std::uint64_t kMaxDiscard = 16u * 1024u * 1024u;

// CONTENT_LENGTH as digits only; false for anything else.  Saturates, so
// an absurdly long number is still "above the maximum".
bool whole_number(const char *text, std::uint64_t *value) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  std::uint64_t v = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < '0' || c > '9') {
      return false;
    }
    const std::uint64_t digit = c - '0';
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  *value = v;
  return true;
}

// Reads and drops the body the client declared, when it is small enough.
// Standard input is read without stdio, which would read ahead: exactly the
// declared bytes are taken.  The library has not read any of it when it
// refuses a length, and has read to the end when a body ended early.
void discard_declared_body() {
  std::uint64_t left = 0;
  if (!whole_number(getenv("CONTENT_LENGTH"), &left) || left > kMaxDiscard) {
    return;
  }
  char buffer[65536];
  while (left > 0) {
    const size_t want = left < sizeof buffer ? left : sizeof buffer;
    const ssize_t got = read(STDIN_FILENO, buffer, want);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    left -= static_cast<std::uint64_t>(got);
  }
}

void page_start(const char *status, const char *title) {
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

void page_end() { plaincgi::print("</body>\n</html>\n"); }

// A refusal: the status and one sentence saying why.  `extra_header` is a
// complete header line or empty.
void refuse(const char *status, std::string_view extra_header,
            std::string_view why) {
  discard_declared_body();
  plaincgi::print_status(status);
  plaincgi::print(extra_header);
  plaincgi::print_content_type("text/plain; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print(status);
  plaincgi::print("\n");
  plaincgi::print(why);
  plaincgi::print("\n");
}

void refuse_length() {
  const char *declared = getenv("CONTENT_LENGTH");
  std::uint64_t length = 0;
  if (declared == nullptr || *declared == '\0') {
    refuse("411 Length Required", "",
           "The request must declare the size of its body.");
  } else if (whole_number(declared, &length)) {
    // The library refuses a plain number only when it is too large.
    refuse("413 Content Too Large", "", "The form data is too large.");
  } else {
    refuse("400 Bad Request", "", "The declared body size is not valid.");
  }
}

constexpr std::string_view kNonAsciiNote =
    "Browsers send characters outside ASCII (such as \xC3\xA9 or "
    "\xE2\x82\xAC) as escapes of bytes 0x80 and above; this library refuses "
    "such escapes, so a field holding them arrives as not valid URL coding.";

void serve_upload_form() {
  plaincgi::print(
      "<h2>Upload a file</h2>\n"
      "<form method=\"post\" action=\"\" enctype=\"multipart/form-data\">\n"
      "<p><label>Title <input type=\"text\" name=\"title\"></label></p>\n"
      "<p><label>Note <input type=\"text\" name=\"note\"></label></p>\n"
      "<p><label>File <input type=\"file\" name=\"upload\"></label></p>\n"
      "<p><button type=\"submit\" id=\"upload-send\">Upload</button></p>\n"
      "</form>\n");
}

void serve_form() {
  page_start("200 OK", "A form");
  plaincgi::print(
      "<form method=\"post\" action=\"\" "
      "enctype=\"application/x-www-form-urlencoded\">\n"
      "<p><label>Name <input type=\"text\" name=\"name\"></label></p>\n"
      "<p><label>Comment<br>\n"
      "<textarea name=\"comment\" rows=\"4\" cols=\"40\"></textarea>"
      "</label></p>\n"
      "<fieldset><legend>Toppings</legend>\n"
      "<label><input type=\"checkbox\" name=\"topping\" value=\"cheese\"> "
      "cheese</label>\n"
      "<label><input type=\"checkbox\" name=\"topping\" value=\"ham\"> "
      "ham</label>\n"
      "<label><input type=\"checkbox\" name=\"topping\" value=\"olives\"> "
      "olives</label>\n"
      "</fieldset>\n"
      "<p><button type=\"submit\" id=\"send\">Send</button></p>\n"
      "</form>\n<p class=\"note\">");
  plaincgi::print(kNonAsciiNote);
  plaincgi::print("</p>\n");
  serve_upload_form();
  page_end();
}

// One side of a pair: escaped text, or a marker for a part that failed to
// decode.  Views from the request end at a zero byte, so data() is a C
// string.
void print_part(const char *cls, const std::optional<std::string_view> &part) {
  plaincgi::print("<span class=\"");
  plaincgi::print(cls);
  if (!part) {
    plaincgi::print(" invalid\">(not valid URL coding)</span>");
    return;
  }
  plaincgi::print("\">");
  plaincgi::print_html_escaped(part->data());
  plaincgi::print("</span>");
}

void list_pairs(const plaincgi::Request &request) {
  page_start("200 OK", "What the form sent");
  bool any_invalid = false;
  plaincgi::print("<ol id=\"pairs\">\n");
  for (const auto &[key, value] : request.params()) {
    any_invalid = any_invalid || !key || !value;
    plaincgi::print("<li>");
    print_part("key", key);
    plaincgi::print(" = ");
    print_part("value", value);
    plaincgi::print("</li>\n");
  }
  plaincgi::print("</ol>\n");
  if (any_invalid) {
    plaincgi::print("<p class=\"note\">");
    plaincgi::print(kNonAsciiNote);
    plaincgi::print("</p>\n");
  }
  plaincgi::print("<p><a href=\"\">Back to the form</a></p>\n");
  page_end();
}

// True for "multipart/form-data", in any case, with or without parameters.
bool is_multipart(std::string_view type) {
  constexpr std::string_view kType = "multipart/form-data";
  if (type.size() < kType.size() ||
      g_ascii_strncasecmp(type.data(), kType.data(), kType.size()) != 0) {
    return false;
  }
  return type.size() == kType.size() || type[kType.size()] == ';' ||
         type[kType.size()] == ' ' || type[kType.size()] == '\t';
}

// One cell of escaped text.  Views from the request end at a zero byte, so
// data() is a C string.
void print_cell(const char *cls, std::string_view text) {
  plaincgi::print("<td class=\"");
  plaincgi::print(cls);
  plaincgi::print("\">");
  plaincgi::print_html_escaped(text.data());
  plaincgi::print("</td>");
}

void list_upload(const plaincgi::Request &request) {
  page_start("200 OK", "What the upload sent");
  plaincgi::print(
      "<table id=\"files\">\n<tr><th>field</th><th>filename</th>"
      "<th>type</th><th>size</th><th>SHA-256</th></tr>\n");
  for (const plaincgi::File &file : request.files()) {
    plaincgi::print("<tr>");
    print_cell("name", file.name);
    // The filename is the client's text, shown escaped and never used as
    // a path.
    print_cell("filename", file.filename);
    print_cell("type", file.content_type);
    cgi_response_print("<td class=\"size\">%" G_GSIZE_FORMAT "</td>",
                       file.data.size());
    GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar *>(file.data.data()),
                      static_cast<gssize>(file.data.size()));
    plaincgi::print("<td class=\"sha256\">");
    plaincgi::print(g_checksum_get_string(sum));
    plaincgi::print("</td></tr>\n");
    g_checksum_free(sum);
  }
  plaincgi::print("</table>\n<ol id=\"pairs\">\n");
  for (const auto &[key, value] : request.params()) {
    plaincgi::print("<li>");
    print_part("key", key);
    plaincgi::print(" = ");
    if (value) {
      print_part("value", value);
    } else {
      plaincgi::print(
          "<span class=\"value invalid\">(holds a zero byte)</span>");
    }
    plaincgi::print("</li>\n");
  }
  plaincgi::print("</ol>\n<p><a href=\"\">Back to the form</a></p>\n");
  page_end();
}

}  // namespace

int main() {
  auto [result, request] = plaincgi::Request::read_headers();
  if (result != CGI_REQUEST_OK) {
    refuse("405 Method Not Allowed", "Allow: GET, POST\r\n",
           "This form answers GET and POST only.");
    return 0;
  }
  if (request.method() == CGI_REQUEST_METHOD_GET) {
    serve_form();
    return 0;
  }

  result = request.read_body(&CGI_REQUEST_RESTRICT_POST);
  if (result == CGI_REQUEST_ERROR_CONTENT_LENGTH) {
    refuse_length();
    return 0;
  }
  if (result != CGI_REQUEST_OK) {
    refuse("400 Bad Request", "", "The form data arrived incomplete.");
    return 0;
  }
  if (is_multipart(request.content_type_str())) {
    if (request.parse_multipart() != CGI_REQUEST_OK) {
      refuse("400 Bad Request", "", "The upload is not valid form data.");
      return 0;
    }
    list_upload(request);
    return 0;
  }
  request.parse();
  list_pairs(request);
  return 0;
}
