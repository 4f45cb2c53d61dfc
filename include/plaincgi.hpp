// plaincgi.hpp — a thin C++ layer (C++17 and later) over plaincgi.h.
//
// Header only: everything here is inline and calls the C interface, so a
// C++ program links against the same library and no symbol is added.
//
//   plaincgi::Request      owns a CgiRequest (cgi_request_free on
//                          destruction); move-only.
//   plaincgi::ZeroString   owns a string from a transform
//                          (cgi_util_zero_free_str on destruction).
//   plaincgi::Param, Params, Matches
//                          pairs (parsed, the query's, cookies) and the
//                          pairs of one key, as ranges.
//   plaincgi::File, Files  the uploads of a multipart body, as views.
//   urldecode, url_decode_utf8, urlencode, htmlescape
//                          the transforms, returning a ZeroString.
//   print, print_status, print_content_type, print_content_length,
//   print_crlf, print_html_escaped
//                          the response writer.
//   print_header, print_location, print_set_cookie
//                          header lines with the caller's text.
//   refusal_status, discard_body, print_refusal, print_allow
//                          answering a refused read.
//   print_status_code, reason_phrase, write, print_content_length64,
//   print_json_escaped, print_html_escaped_value
//                          answers by number, bytes, JSON and values.
//   json_escape, html_escape_value, http_date, random_token, equal_secret
//                          escapes, dates and secrets.
//   plaincgi::Server       owns a CgiServer (cgi_server_close on
//                          destruction); a range-for over it yields one
//   plaincgi::Exchange     per request, which ends that request
//                          (cgi_server_finish) when it goes.
//
// Views, not copies.  Every std::string_view this layer hands out points
// into memory the request (or a ZeroString) owns and is valid as long as
// its owner.  Request data is never copied into a std::string here: such a
// copy would escape the wiping that cgi_request_free() does.  Views of
// strings (query string, content type, keys, values) end just before the
// string's zero byte, so view.data() may be passed back to the C calls.
//
// A value that may be NULL in the C interface (a key or value that failed
// to decode, the body before the body step) is a std::optional: nullopt
// there, never an empty string.
#ifndef PLAINCGI_HPP
#define PLAINCGI_HPP

#if __cplusplus < 201703L
#error "plaincgi.hpp needs C++17 or later; C programs include plaincgi.h"
#else

#include <climits>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "plaincgi.h"

namespace plaincgi {

namespace detail {

inline std::optional<std::string_view> view_or_null(const gchar *s) noexcept {
  if (s == nullptr) {
    return std::nullopt;
  }
  return std::string_view(s);
}

inline std::string_view view_or_empty(const gchar *s) noexcept {
  return s != nullptr ? std::string_view(s) : std::string_view();
}

}  // namespace detail

// A string that belongs to the caller and is wiped and released with
// cgi_util_zero_free_str() when the owner goes.  May be empty (null).
class ZeroString {
 public:
  ZeroString() noexcept = default;
  // Takes ownership of `str` (NULL makes an empty owner).
  explicit ZeroString(gchar *str) noexcept : str_(str) {}
  ~ZeroString() { cgi_util_zero_free_str(str_); }

  ZeroString(ZeroString &&other) noexcept
      : str_(std::exchange(other.str_, nullptr)) {}
  ZeroString &operator=(ZeroString &&other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.str_, nullptr));
    }
    return *this;
  }
  ZeroString(const ZeroString &) = delete;
  ZeroString &operator=(const ZeroString &) = delete;

  explicit operator bool() const noexcept { return str_ != nullptr; }
  // The string, or NULL; still owned here.
  const gchar *get() const noexcept { return str_; }
  const gchar *c_str() const noexcept { return str_; }
  // The string up to its zero byte; empty for an empty owner.
  std::string_view view() const noexcept { return detail::view_or_empty(str_); }
  // Gives the string up; the caller releases it with cgi_util_zero_free_str().
  gchar *release() noexcept { return std::exchange(str_, nullptr); }
  // Wipes and releases the string held, then holds `str`.
  void reset(gchar *str = nullptr) noexcept {
    cgi_util_zero_free_str(std::exchange(str_, str));
  }

 private:
  gchar *str_ = nullptr;
};

// The transforms.  Each answers an empty ZeroString where the C function
// answers NULL (NULL input, malformed or 8-bit escapes for urldecode, ...).
inline ZeroString urldecode(const gchar *str) {
  return ZeroString(cgi_util_str_urldecode(str));
}
// cgi_util_str_urldecode_utf8(): UTF-8 text, strictly checked.
inline ZeroString url_decode_utf8(const gchar *str) {
  return ZeroString(cgi_util_str_urldecode_utf8(str));
}
inline ZeroString urlencode(const gchar *str) {
  return ZeroString(cgi_util_str_urlencode(str));
}
inline ZeroString htmlescape(const gchar *str) {
  return ZeroString(cgi_util_str_htmlescape(str));
}

namespace detail {

// A forward iterator over a GList of the request: each element is made
// from a node's data by `make`.
template <typename T, T (*make)(const void *) noexcept>
class ListIterator {
 public:
  using iterator_concept = std::forward_iterator_tag;
  using iterator_category = std::input_iterator_tag;
  using value_type = T;
  using reference = T;
  using difference_type = std::ptrdiff_t;

  ListIterator() noexcept = default;
  explicit ListIterator(const GList *node) noexcept : node_(node) {}

  T operator*() const noexcept { return make(node_->data); }
  ListIterator &operator++() noexcept {
    node_ = node_->next;
    return *this;
  }
  ListIterator operator++(int) noexcept {
    ListIterator before = *this;
    node_ = node_->next;
    return before;
  }
  friend bool operator==(const ListIterator &a,
                         const ListIterator &b) noexcept {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const ListIterator &a,
                         const ListIterator &b) noexcept {
    return !(a == b);
  }

 private:
  const GList *node_ = nullptr;
};

}  // namespace detail

// One parsed pair; nullopt for a key or value that was not valid URL
// coding.  Works with structured bindings: auto [key, value] = param.
struct Param {
  std::optional<std::string_view> key;
  std::optional<std::string_view> value;
};

namespace detail {

inline Param param_of(const void *data) noexcept {
  const auto *param = static_cast<const CgiRequestParam *>(data);
  return Param{view_or_null(param->key), view_or_null(param->value)};
}

}  // namespace detail

// The pairs of one key in a list of pairs, in order, as a range
// (cgi_request_find_param() from each match to the next).  The key is
// the caller's and must outlive the range.
class Matches {
 public:
  class iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Param;
    using reference = Param;
    using difference_type = std::ptrdiff_t;

    iterator() noexcept = default;
    iterator(const GList *node, const gchar *key) noexcept
        : node_(node), key_(key) {}

    Param operator*() const noexcept { return detail::param_of(node_->data); }
    iterator &operator++() noexcept {
      node_ = cgi_request_find_param(node_->next, key_);
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator &a, const iterator &b) noexcept {
      return a.node_ == b.node_;
    }
    friend bool operator!=(const iterator &a, const iterator &b) noexcept {
      return !(a == b);
    }

   private:
    const GList *node_ = nullptr;
    const gchar *key_ = nullptr;
  };

  Matches(const GList *list, const gchar *key) noexcept
      : list_(list), key_(key) {}
  iterator begin() const noexcept {
    return iterator(cgi_request_find_param(list_, key_), key_);
  }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin() == end(); }

 private:
  const GList *list_;
  const gchar *key_;
};

// The parsed pairs (or the query's pairs, or the cookies) of a request in
// order of appearance, as a range.  The list is looked up when iteration
// begins, so a view taken before parse() sees the pairs stored by it.
class Params {
 public:
  using iterator = detail::ListIterator<Param, detail::param_of>;

  // The C call that answers the list.
  using List = const GList *(*)(const CgiRequest *);

  explicit Params(const CgiRequest *request,
                  List list = cgi_request_get_parsed_data) noexcept
      : request_(request), list_(list) {}
  iterator begin() const noexcept { return iterator(list_(request_)); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin() == end(); }
  // Every pair with this key, in order: for (auto p : r.query().find_all(
  // "tag")) ...  (NULL: the pairs whose key failed to decode).
  Matches find_all(const gchar *key) const noexcept {
    return Matches(list_(request_), key);
  }

 private:
  const CgiRequest *request_;
  List list_;
};

// One uploaded file of a multipart body.  Every view points into the
// request; `data` into its body, all of the file's bytes (zero bytes
// included).  The filename is as the client sent it: never use it as a
// path.
struct File {
  std::string_view name;
  std::string_view filename;
  std::string_view content_type;
  std::string_view data;
};

namespace detail {

inline File file_of(const CgiRequestFile *f) noexcept {
  return File{f->name, f->filename, f->content_type,
              std::string_view(f->data, static_cast<std::size_t>(f->length))};
}

inline File file_of_node(const void *data) noexcept {
  return file_of(static_cast<const CgiRequestFile *>(data));
}

}  // namespace detail

// The files of a request in the order of the body, as a range; looked up
// when iteration begins, like Params.
class Files {
 public:
  using iterator = detail::ListIterator<File, detail::file_of_node>;

  explicit Files(const CgiRequest *request) noexcept : request_(request) {}
  iterator begin() const noexcept {
    return iterator(cgi_request_get_files(request_));
  }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin() == end(); }

 private:
  const CgiRequest *request_;
};

struct ReadResult;

// Owns one request.  An empty Request (default-made, moved from, or after
// a failed body step) answers every accessor as the C interface answers a
// NULL request.
class Request {
 public:
  Request() noexcept = default;
  // Takes ownership of `request`.
  explicit Request(CgiRequest *request) noexcept : request_(request) {}
  ~Request() { cgi_request_free(request_); }

  Request(Request &&other) noexcept
      : request_(std::exchange(other.request_, nullptr)) {}
  Request &operator=(Request &&other) noexcept {
    if (this != &other) {
      cgi_request_free(std::exchange(request_, nullptr));
      request_ = std::exchange(other.request_, nullptr);
    }
    return *this;
  }
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  // cgi_request_read_restricted(): headers and body (NULL restriction:
  // CGI_REQUEST_RESTRICT_DEFAULTS).  The request is empty unless the
  // result is CGI_REQUEST_OK.
  static ReadResult read(const CgiRequestRestrict *restriction = nullptr);
  // cgi_request_read_headers(): the first step alone.
  static ReadResult read_headers();
  // cgi_request_read_allowing(): any method of `allowed`
  // (CGI_REQUEST_ALLOW() bits), headers and body.
  static ReadResult read_allowing(
      guint allowed, const CgiRequestRestrict *restriction = nullptr);
  // cgi_request_read_headers_allowing(): the first step alone.
  static ReadResult read_headers_allowing(guint allowed);
  // cgi_request_read_body_restricted() on this request.  When it fails
  // with 3, 4 or 5 the library has released the request and this object
  // is empty; 2 means it was empty already, or already had its body (then
  // nothing changed).
  CgiRequestResult read_body(
      const CgiRequestRestrict *restriction = nullptr) noexcept {
    return cgi_request_read_body_restricted(&request_, restriction);
  }
  // cgi_request_read_body_to_end(): read_body(), but a POST without
  // CONTENT_LENGTH is read to the end of input, at most the maximum.
  CgiRequestResult read_body_to_end(
      const CgiRequestRestrict *restriction = nullptr) noexcept {
    return cgi_request_read_body_to_end(&request_, restriction);
  }

  explicit operator bool() const noexcept { return request_ != nullptr; }
  // The C request, still owned here.
  CgiRequest *get() const noexcept { return request_; }
  // Gives the request up; the caller releases it with cgi_request_free().
  CgiRequest *release() noexcept { return std::exchange(request_, nullptr); }

  CgiRequestMethod method() const noexcept {
    return cgi_request_get_method(request_);
  }
  CgiRequestContentType content_type() const noexcept {
    return cgi_request_get_content_type(request_);
  }
  // CONTENT_TYPE as it was ("" when absent, and for an empty Request).
  std::string_view content_type_str() const noexcept {
    return detail::view_or_empty(cgi_request_get_content_type_str(request_));
  }
  // QUERY_STRING, still URL-coded ("" when absent, and for an empty
  // Request).
  std::string_view query_str() const noexcept {
    return detail::view_or_empty(cgi_request_get_query_str(request_));
  }
  gint64 data_length() const noexcept {
    return cgi_request_get_data_length(request_);
  }
  // The body: exactly data_length() bytes, zero bytes included; nullopt
  // before the body step (and for an empty Request).
  std::optional<std::string_view> data() const noexcept {
    const gchar *data = cgi_request_get_data(request_);
    if (data == nullptr) {
      return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(data_length()));
  }

  // cgi_request_parse(); CGI_REQUEST_ERROR_INVALID_ARGUMENT when empty.
  // Memory: n + 1 bytes of text and five pointers per pair for n bytes of
  // form data, as the C header's conventions state; the views that
  // params() and value() give point into it until the request goes.
  CgiRequestResult parse() noexcept { return cgi_request_parse(request_); }
  // cgi_request_parse_utf8(): keys and values as UTF-8, strictly checked;
  // CGI_REQUEST_ERROR_INVALID_ARGUMENT when empty.
  CgiRequestResult parse_utf8() noexcept {
    return cgi_request_parse_utf8(request_);
  }
  // The value of the first pair with this key (NULL: the first pair whose
  // key failed to decode); nullopt when there is none or its value failed
  // to decode.
  std::optional<std::string_view> value(const gchar *key) const noexcept {
    return detail::view_or_null(cgi_request_get_value(request_, key));
  }
  // The parsed pairs, in order: for (auto [key, value] : r.params()) ...
  Params params() const noexcept { return Params(request_); }
  // The parsed pairs with this key, in order (check boxes, repeated keys).
  Matches find_all(const gchar *key) const noexcept {
    return params().find_all(key);
  }

  // cgi_request_parse_query() and cgi_request_parse_query_utf8(): the query
  // string's own pairs, whatever the body holds;
  // CGI_REQUEST_ERROR_INVALID_ARGUMENT when empty.
  CgiRequestResult parse_query() noexcept {
    return cgi_request_parse_query(request_);
  }
  CgiRequestResult parse_query_utf8() noexcept {
    return cgi_request_parse_query_utf8(request_);
  }
  // The query's pairs, in order: for (auto [key, value] : r.query()) ...;
  // r.query().find_all("tag") for one key.
  Params query() const noexcept {
    return Params(request_, cgi_request_get_query_params);
  }
  // The value of the first query pair with this key; nullopt as value().
  std::optional<std::string_view> query_value(const gchar *key) const noexcept {
    return detail::view_or_null(cgi_request_get_query_value(request_, key));
  }

  // CONTENT_TYPE's media type in lower case ("application/json"); nullopt
  // when absent or malformed.
  std::optional<std::string_view> media_type() const noexcept {
    return detail::view_or_null(cgi_request_get_media_type(request_));
  }
  // One of its parameters by name (any case), unquoted; nullopt when
  // absent, given twice, or the type is malformed.
  std::optional<std::string_view> content_type_param(
      const gchar *name) const noexcept {
    return detail::view_or_null(
        cgi_request_get_content_type_param(request_, name));
  }
  // The meta-variable `name` (PATH_INFO, REMOTE_ADDR, ...); nullopt when
  // absent.  The view is valid until the variable changes or the request
  // goes.
  std::optional<std::string_view> variable(const gchar *name) const noexcept {
    return detail::view_or_null(cgi_request_get_variable(request_, name));
  }
  // cgi_request_is_https(): the request came over TLS.
  bool is_https() const noexcept {
    return cgi_request_is_https(request_) != FALSE;
  }

  // The request header `name` ("User-Agent", any case) from the
  // environment; nullopt when absent or for a name that is no field name.
  std::optional<std::string_view> header(const gchar *name) const noexcept {
    return detail::view_or_null(cgi_request_get_header(request_, name));
  }
  // The value of the first cookie called `name`, not URL-decoded; nullopt
  // when there is none.
  std::optional<std::string_view> cookie(const gchar *name) const noexcept {
    return detail::view_or_null(cgi_request_get_cookie(request_, name));
  }
  // All cookies, in order: for (auto [name, value] : r.cookies()) ...
  // (both always set).
  Params cookies() const noexcept {
    return Params(request_, cgi_request_get_cookies);
  }
  // cgi_request_check_token(): the cookie `cookie_name` and the parsed
  // field `field_name` both present, non-empty and equal (false when
  // empty).
  bool check_token(const gchar *cookie_name,
                   const gchar *field_name) const noexcept {
    return cgi_request_check_token(request_, cookie_name, field_name) != FALSE;
  }

  // cgi_request_parse_multipart(); CGI_REQUEST_ERROR_INVALID_ARGUMENT when
  // empty.  Text fields then answer value() and params().
  CgiRequestResult parse_multipart() noexcept {
    return cgi_request_parse_multipart(request_);
  }
  // The uploaded files, in order: for (const auto &f : r.files()) ...
  Files files() const noexcept { return Files(request_); }
  // The first file of this field name; nullopt when there is none.
  std::optional<File> file(const gchar *name) const noexcept {
    const CgiRequestFile *f = cgi_request_get_file(request_, name);
    if (f == nullptr) {
      return std::nullopt;
    }
    return detail::file_of(f);
  }

 private:
  CgiRequest *request_ = nullptr;
};

// What a read answers: the result code and, on CGI_REQUEST_OK, the request.
// auto [result, request] = plaincgi::Request::read();
struct ReadResult {
  CgiRequestResult result;
  Request request;

  bool ok() const noexcept { return result == CGI_REQUEST_OK; }
};

inline ReadResult Request::read(const CgiRequestRestrict *restriction) {
  CgiRequest *request = nullptr;
  const CgiRequestResult result =
      cgi_request_read_restricted(&request, restriction);
  return ReadResult{result, Request(request)};
}

inline ReadResult Request::read_headers() {
  CgiRequest *request = nullptr;
  const CgiRequestResult result = cgi_request_read_headers(&request);
  return ReadResult{result, Request(request)};
}

inline ReadResult Request::read_allowing(
    guint allowed, const CgiRequestRestrict *restriction) {
  CgiRequest *request = nullptr;
  const CgiRequestResult result =
      cgi_request_read_allowing(&request, allowed, restriction);
  return ReadResult{result, Request(request)};
}

inline ReadResult Request::read_headers_allowing(guint allowed) {
  CgiRequest *request = nullptr;
  const CgiRequestResult result =
      cgi_request_read_headers_allowing(&request, allowed);
  return ReadResult{result, Request(request)};
}

// The response writer.  Each call writes all its bytes to standard output;
// each returns what the C call returns (bytes written, negative on error).

// Writes `text` as it is; it ends at a zero byte, if it holds one.  A view
// longer than G_MAXINT bytes is refused whole, as the C calls refuse such
// text: nothing is written and the result is negative (its count could
// not be told), whatever bytes it holds.
inline gint print(std::string_view text) noexcept {
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) {
    return -1;
  }
  if (text.empty()) {
    return 0;
  }
  return cgi_response_print("%.*s", static_cast<int>(text.size()), text.data());
}
inline gint print_status(const gchar *status = nullptr) noexcept {
  return cgi_response_print_status(status);
}
inline gint print_content_type(const gchar *type) noexcept {
  return cgi_response_print_content_type(type);
}
inline gint print_content_length(guint32 length) noexcept {
  return cgi_response_print_content_length(length);
}
inline gint print_crlf() noexcept { return cgi_response_print_crlf(); }
inline gint print_html_escaped(const gchar *text) noexcept {
  return cgi_response_print_html_escaped(text);
}

// Header lines with the caller's text, each checked whole: a refused one
// writes nothing and returns a negative value.
inline gint print_header(const gchar *name, const gchar *value) noexcept {
  return cgi_response_print_header(name, value);
}
inline gint print_location(const gchar *url) noexcept {
  return cgi_response_print_location(url);
}
// NULL attributes: Path=/; Secure; HttpOnly; SameSite=Lax, for the session.
inline gint print_set_cookie(
    const gchar *name, const gchar *value,
    const CgiResponseCookie *attributes = nullptr) noexcept {
  return cgi_response_print_set_cookie(name, value, attributes);
}

// Answering a refused read: the status for `result` (nullopt for
// CGI_REQUEST_OK; the view ends at the zero byte, so data() may go to
// print_status()), and the body the client sent, read and dropped.
inline std::optional<std::string_view> refusal_status(
    CgiRequestResult result,
    const CgiRequestRestrict *restriction = nullptr) noexcept {
  return detail::view_or_null(cgi_request_refusal_status(result, restriction));
}
inline gint64 discard_body(gint64 max) noexcept {
  return cgi_request_discard_body(max);
}
// The Allow line of a set of CGI_REQUEST_ALLOW() bits, for a 405 or an
// answer to OPTIONS: "Allow: GET, HEAD, POST\r\n".
inline gint print_allow(guint allowed) noexcept {
  return cgi_response_print_allow(allowed);
}

// The whole answer to a refused read: the body dropped (bounded), Status,
// Allow for CGI_REQUEST_ERROR_METHOD, a text body.
inline gint print_refusal(CgiRequestResult result, guint allowed = 0) noexcept {
  return cgi_response_print_refusal(result, allowed);
}

// Answers by number, bytes, JSON and attribute values.
inline gint print_status_code(guint code) noexcept {
  return cgi_response_print_status_code(code);
}
// nullopt outside 100-599.
inline std::optional<std::string_view> reason_phrase(guint code) noexcept {
  return detail::view_or_null(cgi_response_reason_phrase(code));
}
// The bytes as they are, zero bytes included; the count or negative.
inline gssize write(const void *data, std::size_t length) noexcept {
  return cgi_response_write(data, length);
}
inline gssize write(std::string_view bytes) noexcept {
  return cgi_response_write(bytes.data(), bytes.size());
}
inline gint print_content_length64(guint64 length) noexcept {
  return cgi_response_print_content_length64(length);
}
inline gint print_json_escaped(const gchar *str) noexcept {
  return cgi_response_print_json_escaped(str);
}
inline gint print_html_escaped_value(const gchar *str) noexcept {
  return cgi_response_print_html_escaped_value(str);
}

// The JSON string text (no quotes) of UTF-8 text; empty when it is not.
inline ZeroString json_escape(const gchar *str) {
  return ZeroString(cgi_util_str_json_escape(str));
}
// The escape for attribute values and <textarea> text.
inline ZeroString html_escape_value(const gchar *str) {
  return ZeroString(cgi_util_str_html_escape_value(str));
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), held by value.
struct HttpDate {
  gchar text[CGI_UTIL_HTTP_DATE_SIZE];
  const gchar *c_str() const noexcept { return text; }
  std::string_view view() const noexcept { return std::string_view(text); }
};
// nullopt before the year 1 or after 9999.
inline std::optional<HttpDate> http_date(gint64 unix_seconds) noexcept {
  HttpDate date;
  if (!cgi_util_http_date(unix_seconds, date.text)) {
    return std::nullopt;
  }
  return date;
}

// A new 43-character secret token; empty when the random source fails.
inline ZeroString random_token() { return ZeroString(cgi_util_random_token()); }
// Equal, in time that depends only on the lengths; false for NULL.
inline bool equal_secret(const gchar *a, const gchar *b) noexcept {
  return cgi_util_str_equal_secret(a, b) != FALSE;
}

// One request of a Server's loop, current while this object lives: its
// destruction ends the request (cgi_server_finish()).  Move-only.
class Exchange {
 public:
  explicit Exchange(CgiServer *server) noexcept : server_(server) {}
  ~Exchange() { cgi_server_finish(server_); }
  Exchange(Exchange &&other) noexcept
      : server_(std::exchange(other.server_, nullptr)) {}
  Exchange &operator=(Exchange &&other) noexcept {
    if (this != &other) {
      cgi_server_finish(server_);
      server_ = std::exchange(other.server_, nullptr);
    }
    return *this;
  }
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;

  // Ends the request now (cgi_server_finish()): 0, or negative when its
  // end could not be delivered.  Ending it again does nothing.
  gint finish() noexcept {
    return cgi_server_finish(std::exchange(server_, nullptr));
  }

 private:
  CgiServer *server_;
};

// Owns a server of the persistent mode (plain CGI when there is no
// listening socket: the loop then runs once).
//
//   plaincgi::Server server;                 // cgi_server_open(NULL)
//   for (plaincgi::Exchange exchange : server) {
//     auto [result, request] = plaincgi::Request::read();
//     ...                                    // answer as under CGI
//   }                                        // each request ends here
//
// An empty Server (the address could not be used, or moved from) runs no
// loop.  Move-only.
class Server {
 public:
  // cgi_server_open(address); NULL: the inherited socket, or plain CGI.
  explicit Server(const gchar *address = nullptr) noexcept
      : server_(cgi_server_open(address)) {}
  ~Server() { cgi_server_close(server_); }
  Server(Server &&other) noexcept
      : server_(std::exchange(other.server_, nullptr)), end_(other.end_) {}
  Server &operator=(Server &&other) noexcept {
    if (this != &other) {
      cgi_server_close(std::exchange(server_, nullptr));
      server_ = std::exchange(other.server_, nullptr);
      end_ = other.end_;
    }
    return *this;
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  explicit operator bool() const noexcept { return server_ != nullptr; }
  CgiServer *get() const noexcept { return server_; }

  // cgi_server_accept(), cgi_server_finish(), cgi_server_stop() and
  // cgi_server_set_stall_timeout() for a loop written by hand.
  CgiRequestResult accept() noexcept {
    end_ = cgi_server_accept(server_);
    return end_;
  }
  gint finish() noexcept { return cgi_server_finish(server_); }
  // cgi_server_buffer_output() for the current request.
  gint buffer_output() noexcept { return cgi_server_buffer_output(server_); }
  void stop() noexcept { cgi_server_stop(server_); }
  void set_stall_timeout(guint milliseconds) noexcept {
    cgi_server_set_stall_timeout(server_, milliseconds);
  }
  // What the last accept answered: after the loop, the CGI_SERVER_END_*
  // code that ended it.
  CgiRequestResult end_result() const noexcept { return end_; }

  struct Sentinel {};
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Exchange;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Exchange;

    explicit Iterator(Server *server) noexcept : server_(server) { next(); }
    // The request just accepted; it ends when the Exchange goes.
    Exchange operator*() const noexcept { return Exchange(server_->server_); }
    Iterator &operator++() noexcept {
      next();
      return *this;
    }
    bool operator!=(Sentinel) const noexcept { return server_ != nullptr; }
    bool operator==(Sentinel) const noexcept { return server_ == nullptr; }

   private:
    void next() noexcept {
      if (server_ != nullptr && (server_->server_ == nullptr ||
                                 server_->accept() != CGI_REQUEST_OK)) {
        server_ = nullptr;
      }
    }
    Server *server_;
  };
  Iterator begin() noexcept { return Iterator(this); }
  Sentinel end() noexcept { return Sentinel{}; }

 private:
  CgiServer *server_;
  CgiRequestResult end_ = CGI_SERVER_END_INVALID;
};

}  // namespace plaincgi

#endif  // C++17 and later
#endif  // PLAINCGI_HPP
