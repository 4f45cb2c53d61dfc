// form: a CGI program that serves an HTML form (GET), takes what the
// browser posts back and sends the browser on to a page that lists it,
// every key and value escaped, in order (post/redirect/get), read as UTF-8
// so that text in any language shows as it was typed.  It remembers
// the visitor's name in a cookie and greets them with it on the next
// visit.  A second form uploads a file (multipart/form-data): the answer
// lists each file's field name, filename, content type, size and SHA-256,
// and the text fields.
//
// The answer to a good POST is "303 See Other" with the posted form data
// as the query string of the result page, so that reloading that page
// does not post again; the name is remembered with it.  When the program
// cannot name its own URL (no SCRIPT_NAME) or the data would not come
// back unchanged in a URL (too long, a stray "%", an escaped control byte
// such as a line break), it lists the pairs at once instead.
//
// It shows how the library's results map to HTTP answers
// (cgi_request_refusal_status):
//   a method other than GET or POST      405 Method Not Allowed (+ Allow)
//   POST without CONTENT_LENGTH          411 Length Required
//   CONTENT_LENGTH above the maximum     413 Content Too Large
//   any other bad CONTENT_LENGTH         400 Bad Request
//   a body that ended early              400 Bad Request
// A chunked upload that the server passes on without CONTENT_LENGTH (but
// with its Transfer-Encoding) is read to its end instead.
#include <glib.h>

#include <optional>
#include <string_view>

#include <plaincgi.hpp>

namespace {

// Bodies the program refuses are still read and thrown away up to this
// size: some servers (Apache's mod_cgid) may drop the answer of a program
// that exits without reading the body it was sent.
constexpr gint64 kMaxDiscard = 16 * 1024 * 1024;

// The longest form data sent on in the result page's URL; servers refuse
// request lines of 8 KiB and more.
constexpr gint64 kMaxRedirectData = 2048;

// The cookie that remembers the name, for 30 days.
constexpr const char *kNameCookie = "name";
constexpr gint64 kNameCookieAge = 30 * 24 * 60 * 60;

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

// A refusal: the status and one sentence saying why.  A 405 names the
// methods that are allowed.
void refuse(std::string_view status, std::string_view why) {
  // The views end at the status's zero byte.
  plaincgi::print_status(status.data());
  if (status.rfind("405 ", 0) == 0) {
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
std::string_view reason(CgiRequestResult result, std::string_view status) {
  if (result == CGI_REQUEST_ERROR_METHOD) {
    return "This form answers GET and POST only.";
  }
  if (result == CGI_REQUEST_ERROR_READ) {
    return "The form data arrived incomplete.";
  }
  if (status.rfind("411 ", 0) == 0) {
    return "The request must declare the size of its body.";
  }
  if (status.rfind("413 ", 0) == 0) {
    return "The form data is too large.";
  }
  if (status.rfind("400 ", 0) == 0) {
    return "The declared body size is not valid.";
  }
  return "The request could not be read.";
}

constexpr std::string_view kNonAsciiNote =
    "Text in any language may be typed: browsers send it as UTF-8 (such as "
    "\xC3\xA9 or \xE2\x82\xAC as escapes of their bytes), and the form "
    "data is parsed as UTF-8, strictly checked.  A field that is not "
    "well-formed UTF-8 arrives as not valid URL coding.";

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

// The name the visitor gave last time, from the cookie (which holds it
// URL-coded); an empty owner when there is none.
plaincgi::ZeroString remembered_name(const plaincgi::Request &request) {
  const std::optional<std::string_view> cookie = request.cookie(kNameCookie);
  if (!cookie || cookie->empty()) {
    return plaincgi::ZeroString();
  }
  return plaincgi::url_decode_utf8(cookie->data());
}

void serve_form(const plaincgi::Request &request) {
  const plaincgi::ZeroString name = remembered_name(request);
  page_start("200 OK", "A form");
  if (name && !name.view().empty()) {
    plaincgi::print("<p id=\"welcome\">Welcome back, <span class=\"name\">");
    plaincgi::print_html_escaped(name.get());
    plaincgi::print("</span>!</p>\n");
  }
  plaincgi::print(
      "<form method=\"post\" action=\"\" accept-charset=\"utf-8\" "
      "enctype=\"application/x-www-form-urlencoded\">\n"
      "<p><label>Name <input type=\"text\" name=\"name\"");
  if (name && !name.view().empty()) {
    plaincgi::print(" value=\"");
    plaincgi::print_html_escaped(name.get());
    plaincgi::print("\"");
  }
  plaincgi::print(
      "></label></p>\n"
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
  plaincgi::print("<p><a href=\"?\">Back to the form</a></p>\n");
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

// The Set-Cookie line that remembers the posted name (URL-coded, so that
// any name is cookie-octets), unless there is no valid one.  Secure when
// the request came over TLS: browsers keep Secure cookies of https only.
void remember_name(const plaincgi::Request &request) {
  const std::optional<std::string_view> name = request.value("name");
  if (!name || name->empty()) {
    return;
  }
  const plaincgi::ZeroString coded = plaincgi::urlencode(name->data());
  const gchar *https = g_getenv("HTTPS");
  const CgiResponseCookie attributes = {kNameCookieAge,
                                        "/",
                                        nullptr,
                                        "Lax",
                                        https != nullptr && *https != '\0',
                                        TRUE};
  // A name too long for a cookie is not remembered.
  plaincgi::print_set_cookie(kNameCookie, coded.get(), &attributes);
}

// True when `text` can travel in a URL unchanged: every "%" starts an
// escape, and none stands for a control byte.  Servers rewrite a stray
// "%" (lighttpd makes "%zz" "%25zz"), and lighttpd refuses a URL holding
// an escaped control byte, such as the line break of a textarea.
bool survives_in_url(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      continue;
    }
    if (i + 2 >= text.size() || !g_ascii_isxdigit(text[i + 1]) ||
        !g_ascii_isxdigit(text[i + 2])) {
      return false;
    }
    const int byte = g_ascii_xdigit_value(text[i + 1]) * 16 +
                     g_ascii_xdigit_value(text[i + 2]);
    if (byte < 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

// Post/redirect/get: sends the browser to the result page, whose query
// string is the form data.  False, with nothing written, when that URL
// cannot be made or is refused as a Location (bytes a URL may not hold).
bool redirect_to_result(const plaincgi::Request &request) {
  const std::optional<std::string_view> data = request.data();
  const gchar *script = g_getenv("SCRIPT_NAME");
  if (!data || data->empty() || request.data_length() > kMaxRedirectData ||
      script == nullptr || !survives_in_url(data->data()) ||
      !plaincgi::url_decode_utf8(data->data())) {
    // lighttpd also refuses URLs with malformed UTF-8 or "%00" in them.
    return false;
  }
  // The body ends at its first zero byte, as the parse reads it.
  const plaincgi::ZeroString url(
      g_strconcat(script, "?", data->data(), static_cast<char *>(nullptr)));
  if (plaincgi::print_location(url.get()) < 0) {
    return false;
  }
  remember_name(request);
  plaincgi::print_status("303 See Other");
  plaincgi::print_content_type("text/plain; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print("303 See Other\n");
  return true;
}

}  // namespace

int main() {
  auto [result, request] = plaincgi::Request::read_headers();
  if (result != CGI_REQUEST_OK) {
    const auto status = plaincgi::refusal_status(result);
    plaincgi::discard_body(kMaxDiscard);
    refuse(*status, reason(result, *status));
    return 0;
  }
  if (request.method() == CGI_REQUEST_METHOD_GET) {
    // The result page carries the form data in its query string.
    if (!request.query_str().empty()) {
      request.parse_utf8();
      list_pairs(request);
    } else {
      serve_form(request);
    }
    return 0;
  }

  // A chunked upload arrives without a length on some servers: announced
  // by its Transfer-Encoding, it is read to its end.
  const auto length = request.header("Content-Length");
  const bool has_length = length && !length->empty();
  const bool to_end = !has_length && request.header("Transfer-Encoding");
  result = to_end ? request.read_body_to_end(&CGI_REQUEST_RESTRICT_POST)
                  : request.read_body(&CGI_REQUEST_RESTRICT_POST);
  if (result != CGI_REQUEST_OK) {
    // Read to its end, a body is refused for a length only when it is too
    // large; the status call cannot tell which read ran.
    const std::string_view status =
        to_end && result == CGI_REQUEST_ERROR_CONTENT_LENGTH
            ? "413 Content Too Large"
            : *plaincgi::refusal_status(result, &CGI_REQUEST_RESTRICT_POST);
    // The body steps read nothing of a body they refuse for its method or
    // length: drop it, or some servers lose the answer.
    plaincgi::discard_body(kMaxDiscard);
    refuse(status, reason(result, status));
    return 0;
  }
  if (is_multipart(request.content_type_str())) {
    result = request.parse_multipart();
    if (result != CGI_REQUEST_OK) {
      refuse(*plaincgi::refusal_status(result),
             "The upload is not valid form data.");
      return 0;
    }
    list_upload(request);
    return 0;
  }
  request.parse_utf8();
  if (!redirect_to_result(request)) {
    list_pairs(request);
  }
  return 0;
}
