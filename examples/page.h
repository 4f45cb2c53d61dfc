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

// The methods the two programs answer, for the Allow line of a 405.
inline constexpr guint kAllowed = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                                  CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_POST);

// The header block of a page: all that a HEAD request gets.
inline void page_head(const char *status) {
  plaincgi::print_status(status);
  plaincgi::print_content_type("text/html; charset=utf-8");
  plaincgi::print_crlf();
}

// The header block and the start of a page in the language `lang` (a
// checked language tag).
inline void page_start(const char *status, const char *title,
                       std::string_view lang = "en") {
  page_head(status);
  plaincgi::print("<!DOCTYPE html>\n<html lang=\"");
  plaincgi::print(lang);
  plaincgi::print("\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
  plaincgi::print(title);
  plaincgi::print("</title>\n</head>\n<body>\n<h1>");
  plaincgi::print(title);
  plaincgi::print("</h1>\n");
}

inline void page_end() { plaincgi::print("</body>\n</html>\n"); }

// A refusal of a request whose read or parse ended in `result`: the
// library's whole answer (cgi_response_print_refusal): the refused body
// dropped where the read left it unread (a bounded discard: some servers,
// such as Apache's mod_cgid, drop the answer of a program that exits
// without reading the body it was sent), the status, Allow for a 405, and
// the status as a line of text.  `allowed`: the methods the program
// answers.
inline void refuse(CgiRequestResult result, guint allowed = kAllowed) {
  plaincgi::print_refusal(result, allowed);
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
  // large (the library's documented answer for that read, which the
  // refusal answer cannot tell from a missing length).
  if (to_end && result == CGI_REQUEST_ERROR_CONTENT_LENGTH) {
    plaincgi::print_status_code(413);
    plaincgi::print_content_type("text/plain; charset=utf-8");
    plaincgi::print_crlf();
    plaincgi::print("413 Content Too Large\nThe upload is too large.\n");
    return false;
  }
  refuse(result);
  return false;
}

// Forged posts.  A page on another site can make a visitor's browser post
// to these programs; it cannot read their cookies.  So each visitor gets
// a random token in a cookie and in a hidden field of every form, and a
// post whose field does not equal its cookie is refused with 403
// (cgi_request_check_token, the double-submit check).  Over https the
// cookie is "__Host-token": Secure, Path=/, no Domain, so only this host
// over https can set it.  Plain http (a test server on localhost) cannot
// keep a Secure cookie, so there it is called "token".
inline constexpr const char *kTokenField = "token";

inline bool over_https() {
  const gchar *https = g_getenv("HTTPS");
  return https != nullptr && *https != '\0' && g_ascii_strcasecmp(https, "off");
}

inline const char *token_cookie() {
  return over_https() ? "__Host-token" : "token";
}

// The visitor's token: the cookie's when it holds one (43 base64url
// characters), else a new one, whose Set-Cookie line is written here (so
// call it before the page's header block ends).  Empty when the random
// source fails.
inline plaincgi::ZeroString visitor_token(const plaincgi::Request &request) {
  const std::optional<std::string_view> cookie = request.cookie(token_cookie());
  if (cookie && cookie->size() == 43 &&
      cookie->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq"
                                "rstuvwxyz0123456789-_") ==
          std::string_view::npos) {
    return plaincgi::ZeroString(g_strdup(cookie->data()));
  }
  plaincgi::ZeroString token = plaincgi::random_token();
  if (token) {
    // A session cookie, sent back only by pages of this site.
    const CgiResponseCookie attributes = {-1,       "/",          nullptr,
                                          "Strict", over_https(), TRUE};
    plaincgi::print_set_cookie(token_cookie(), token.get(), &attributes);
  }
  return token;
}

// The hidden field that carries the token in a form.
inline void print_token_field(const plaincgi::ZeroString &token) {
  plaincgi::print("<input type=\"hidden\" name=\"token\" value=\"");
  plaincgi::print_html_escaped_value(token ? token.get() : "");
  plaincgi::print("\">\n");
}

// True when a parsed post does not carry the visitor's token: a post from
// another site's page (or from a form older than the cookie).
inline bool forged(const plaincgi::Request &request) {
  return !request.check_token(token_cookie(), kTokenField);
}

inline void refuse_forged() {
  plaincgi::print_status_code(403);
  plaincgi::print_content_type("text/plain; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print(
      "403 Forbidden\nThis post did not come from this site's own form (its "
      "token is missing or wrong): load the form again and send it from "
      "there.\n");
}

// A page without a token to give: the random source failed.
inline void refuse_no_token() {
  plaincgi::print_status_code(500);
  plaincgi::print_content_type("text/plain; charset=utf-8");
  plaincgi::print_crlf();
  plaincgi::print(
      "500 Internal Server Error\nNo random token could be made.\n");
}

// The upload form; it posts to the upload program, at `action` (a URL
// relative to the page), with the visitor's token.
inline void print_upload_form(const char *action,
                              const plaincgi::ZeroString &token) {
  plaincgi::print(
      "<h2>Upload a file</h2>\n"
      "<form method=\"post\" action=\"");
  plaincgi::print(action);
  plaincgi::print("\" enctype=\"multipart/form-data\">\n");
  print_token_field(token);
  plaincgi::print(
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
