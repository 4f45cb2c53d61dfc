// Status lines by number: the reason phrases of the registered codes, a
// generic phrase of its class for any other code from 100 to 599.
#include "plaincgi.h"
#include "response/writer.h"

namespace {

struct Reason {
  guint code;
  const gchar *phrase;
};

// RFC 9110 section 15 (every code it registers, 413 and 422 with the
// names it gives them), 102 (RFC 2518), 103 (RFC 8297), 207 (RFC 4918),
// 208 and 508 (RFC 5842), 226 (RFC 3229), 423, 424 and 507 (RFC 4918),
// 425 (RFC 8470), 428, 429, 431 and 511 (RFC 6585), 451 (RFC 7725).
// In order of code.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
};

// The phrase of a code that is not registered: its class's name.
constexpr const gchar *kClassPhrases[] = {
    "Informational", "Success", "Redirection", "Client Error", "Server Error"};

}  // namespace

extern "C" {

const gchar *cgi_response_reason_phrase(guint code) {
  if (code < 100 || code > 599) {
    return nullptr;
  }
  for (const Reason &reason : kReasons) {
    if (reason.code == code) {
      return reason.phrase;
    }
  }
  return kClassPhrases[code / 100 - 1];
}

gint cgi_response_print_status_code(guint code) {
  const gchar *phrase = cgi_response_reason_phrase(code);
  if (phrase == nullptr) {
    return plaincgi::kRefused;
  }
  return plaincgi::write_format("Status: %u %s\r\n", code, phrase);
}

}  // extern "C"
