// form: a CGI program that serves an HTML form (GET), takes what the
// browser posts back and sends the browser on to a page that lists it,
// every key and value escaped, in order (post/redirect/get), read as UTF-8
// so that text in any language shows as it was typed.  It remembers
// the visitor's name in a cookie and greets them with it on the next
// visit.  Its page also shows the upload form of the upload example,
// which posts there.
//
// HEAD gets the header block a GET gets, and no body.  "?lang=de" on the
// page's URL sets the language of its pages (the html element's lang): the
// form posts back to the same URL, so the POST carries it in its query
// string beside the body, where the program reads it
// (cgi_request_parse_query_utf8), and sends it on to the result page as
// the first pair of its query.  The result page names every checked
// topping (find_all: the check boxes share one name).
//
// The answer to a good POST is "303 See Other" with the posted form data
// as the query string of the result page, so that reloading that page
// does not post again; the name is remembered with it.  When the program
// cannot name its own URL (no SCRIPT_NAME) or the data would not come
// back unchanged in a URL (too long, a stray "%", an escaped control byte
// such as a line break), it lists the pairs at once instead.
//
// It shows how the library's results map to HTTP answers
// (cgi_response_print_refusal; page.h, shared with the upload example):
//   a method other than GET, HEAD, POST  405 Method Not Allowed (+ Allow)
//   POST without CONTENT_LENGTH          411 Length Required
//   CONTENT_LENGTH above the maximum     413 Content Too Large
//   any other bad CONTENT_LENGTH         400 Bad Request
//   a body that ended early              400 Bad Request
//   a post without the visitor's token   403 Forbidden (page.h)
// A chunked upload that the server passes on without CONTENT_LENGTH (but
// with its Transfer-Encoding) is read to its end instead.
#include <glib.h>

#include <optional>
#include <string_view>

#include <plaincgi.hpp>

#include "page.h"

namespace {

using example::page_end;
using example::page_start;
using example::print_part;

// The methods the form answers.
constexpr guint kFormMethods = CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
                               CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD) |
                               CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_POST);

// The language of the pages: the query's "lang" when it is a language tag
// this page takes (1 to 8 ASCII letters, "de", "fr"), else none.
std::optional<std::string_view> query_lang(plaincgi::Request &request) {
  request.parse_query_utf8();
  const std::optional<std::string_view> lang = request.query_value("lang");
  if (!lang || lang->empty() || lang->size() > 8) {
    return std::nullopt;
  }
  for (const char c : *lang) {
    if (!g_ascii_isalpha(c)) {
      return std::nullopt;
    }
  }
  return lang;
}

// The longest form data sent on in the result page's URL; servers refuse
// request lines of 8 KiB and more.
constexpr gint64 kMaxRedirectData = 2048;

// The cookie that remembers the name, for 30 days.
constexpr const char *kNameCookie = "name";
constexpr gint64 kNameCookieAge = 30 * 24 * 60 * 60;

constexpr std::string_view kNonAsciiNote =
    "Text in any language may be typed: browsers send it as UTF-8 (such as "
    "\xC3\xA9 or \xE2\x82\xAC as escapes of their bytes), and the form "
    "data is parsed as UTF-8, strictly checked.  A field that is not "
    "well-formed UTF-8 arrives as not valid URL coding.";

// The name the visitor gave last time, from the cookie (which holds it
// URL-coded); an empty owner when there is none.
plaincgi::ZeroString remembered_name(const plaincgi::Request &request) {
  const std::optional<std::string_view> cookie = request.cookie(kNameCookie);
  if (!cookie || cookie->empty()) {
    return plaincgi::ZeroString();
  }
  return plaincgi::url_decode_utf8(cookie->data());
}

void serve_form(const plaincgi::Request &request, std::string_view lang) {
  const plaincgi::ZeroString name = remembered_name(request);
  const plaincgi::ZeroString token = example::visitor_token(request);
  if (!token) {
    example::refuse_no_token();
    return;
  }
  page_start("200 OK", "A form", lang);
  if (name && !name.view().empty()) {
    plaincgi::print("<p id=\"welcome\">Welcome back, <span class=\"name\">");
    plaincgi::print_html_escaped(name.get());
    plaincgi::print("</span>!</p>\n");
  }
  plaincgi::print(
      "<form method=\"post\" action=\"\" accept-charset=\"utf-8\" "
      "enctype=\"application/x-www-form-urlencoded\">\n");
  example::print_token_field(token);
  plaincgi::print("<p><label>Name <input type=\"text\" name=\"name\"");
  if (name && !name.view().empty()) {
    // An attribute value: the value escape, which keeps every other byte.
    plaincgi::print(" value=\"");
    plaincgi::print_html_escaped_value(name.get());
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
  example::print_upload_form("upload", token);
  page_end();
}

// The form again, prefilled with what was sent: the name as an attribute
// value and the comment as the textarea's text, both through the value
// escape, which keeps line breaks (the text escape's "<br/>" would show in
// the box as typed).
void print_again(const plaincgi::Request &request,
                 const plaincgi::ZeroString &token) {
  const std::optional<std::string_view> name = request.value("name");
  const std::optional<std::string_view> comment = request.value("comment");
  plaincgi::print(
      "<h2>Change and send again</h2>\n"
      "<form method=\"post\" action=\"\" accept-charset=\"utf-8\" "
      "id=\"again\">\n");
  example::print_token_field(token);
  plaincgi::print("<p><label>Name <input type=\"text\" name=\"name\" value=\"");
  plaincgi::print_html_escaped_value(name ? name->data() : "");
  plaincgi::print(
      "\"></label></p>\n"
      "<p><label>Comment<br>\n"
      "<textarea name=\"comment\" rows=\"4\" cols=\"40\">");
  plaincgi::print_html_escaped_value(comment ? comment->data() : "");
  plaincgi::print(
      "</textarea></label></p>\n"
      "<p><button type=\"submit\" id=\"send-again\">Send again</button>"
      "</p>\n</form>\n");
}

void list_pairs(const plaincgi::Request &request, std::string_view lang) {
  const plaincgi::ZeroString token = example::visitor_token(request);
  page_start("200 OK", "What the form sent", lang);
  bool any_invalid = false;
  plaincgi::print("<ol id=\"pairs\">\n");
  for (const auto &[key, value] : request.params()) {
    if (key == std::string_view(example::kTokenField)) {
      continue;  // the visitor's secret, not the form's data
    }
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
  // Every value of the check boxes, which share one name.
  const plaincgi::Matches toppings = request.find_all("topping");
  if (!toppings.empty()) {
    plaincgi::print("<p id=\"toppings\">Toppings:");
    const char *separator = " ";
    for (const auto &[key, value] : toppings) {
      plaincgi::print(separator);
      print_part("value", value);
      separator = ", ";
    }
    plaincgi::print("</p>\n");
  }
  print_again(request, token);
  plaincgi::print("<p><a href=\"?\">Back to the form</a></p>\n");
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
  const CgiResponseCookie attributes = {kNameCookieAge,     "/", nullptr, "Lax",
                                        request.is_https(), TRUE};
  // A name too long for a cookie is not remembered.
  plaincgi::print_set_cookie(kNameCookie, coded.get(), &attributes);
}

// True when the form data `text` can travel in a URL unchanged: it is
// valid URL coding of UTF-8 text (lighttpd refuses URLs with malformed
// UTF-8 or "%00" in them, and servers rewrite a stray "%": lighttpd makes
// "%zz" "%25zz"), and no escape in it stands for a control byte, which
// lighttpd refuses too (such as the line break of a textarea).  A control
// byte that is not escaped is refused as a Location anyway.
bool survives_in_url(const char *text) {
  const plaincgi::ZeroString decoded = plaincgi::url_decode_utf8(text);
  if (!decoded) {
    return false;
  }
  for (const char c : decoded.view()) {
    if (g_ascii_iscntrl(c)) {
      return false;
    }
  }
  return true;
}

// The form data without its token field ("token=..." segments).
plaincgi::ZeroString without_token(const char *data) {
  gchar **segments = g_strsplit(data, "&", -1);
  GString *kept = g_string_new(nullptr);
  for (gchar **segment = segments; *segment != nullptr; ++segment) {
    if (!g_str_has_prefix(*segment, "token=")) {
      if (kept->len > 0) {
        g_string_append_c(kept, '&');
      }
      g_string_append(kept, *segment);
    }
    cgi_util_zero_free_str(*segment);
  }
  g_free(segments);
  return plaincgi::ZeroString(g_string_free(kept, FALSE));
}

// Post/redirect/get: sends the browser to the result page, whose query
// string is the form data (after "lang=..." when the POST's query chose a
// language).  False, with nothing written, when that URL cannot be made or
// is refused as a Location (bytes a URL may not hold).
bool redirect_to_result(const plaincgi::Request &request,
                        std::optional<std::string_view> lang) {
  const std::optional<std::string_view> data = request.data();
  const std::optional<std::string_view> script =
      request.variable("SCRIPT_NAME");
  if (!data || data->empty() || request.data_length() > kMaxRedirectData ||
      !script || !survives_in_url(data->data())) {
    return false;
  }
  // The body ends at its first zero byte, as the parse reads it.  The
  // token stays out of the URL (which servers log and browsers show); the
  // language is letters only.
  const plaincgi::ZeroString query = without_token(data->data());
  const std::string_view lang_pair = lang ? "lang=" : "";
  const plaincgi::ZeroString url(g_strdup_printf(
      "%s?%.*s%.*s%s%s", script->data(), static_cast<int>(lang_pair.size()),
      lang_pair.data(), static_cast<int>(lang ? lang->size() : 0),
      lang ? lang->data() : "", lang ? "&" : "", query.get()));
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

// One request, answered as under CGI.
void answer() {
  auto [result, request] =
      plaincgi::Request::read_headers_allowing(kFormMethods);
  if (result != CGI_REQUEST_OK) {
    example::refuse(result, kFormMethods);
    return;
  }
  if (request.method() == CGI_REQUEST_METHOD_HEAD) {
    // What a GET gets, without the page: every GET answer is a 200 page,
    // with the token cookie of a new visitor.
    if (example::visitor_token(request)) {
      example::page_head("200 OK");
    } else {
      example::refuse_no_token();
    }
    return;
  }
  const std::optional<std::string_view> lang = query_lang(request);
  const std::string_view page_lang = lang.value_or("en");
  if (request.method() == CGI_REQUEST_METHOD_GET) {
    // The result page carries the form data in its query string (a "lang"
    // pair among it); the form's own page may carry its language alone.
    const std::string_view query = request.query_str();
    const bool only_lang = lang && query.substr(0, 5) == "lang=" &&
                           query.find('&') == std::string_view::npos;
    if (!query.empty() && !only_lang) {
      request.parse_utf8();
      list_pairs(request, page_lang);
    } else {
      serve_form(request, page_lang);
    }
    return;
  }
  if (!example::read_post_body(request)) {
    return;
  }
  request.parse_utf8();
  if (example::forged(request)) {
    example::refuse_forged();
    return;
  }
  if (!redirect_to_result(request, lang)) {
    list_pairs(request, page_lang);
  }
}

}  // namespace

// The same binary serves as CGI (one request) and as FastCGI (started
// with a listening socket as descriptor 0); each request ends with its
// Exchange.
int main() {
  plaincgi::Server server;
  for (plaincgi::Exchange exchange : server) {
    answer();
  }
  return 0;
}
