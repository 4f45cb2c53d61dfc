// multipart/form-data parsing of an arbitrary boundary and body, read
// through the real intake path.  The input is the boundary field, "|",
// then the body.  A boundary field that starts with "q" is given quoted
// (without the "q"), one that starts with "r" is the whole CONTENT_TYPE,
// any other as it is after "boundary=".
//
// Checked: the parse answers 0 or 7, stores nothing on 7 and never changes
// the body; every file's data lies inside the body, in order, right after
// its part's empty header line and right before a delimiter (an empty
// part of header lines only shares the empty line's CR LF with the
// delimiter after it); no name, filename or content type holds a control byte
// other than the tab.  A body that parses is built again from what was stored
// (files first, then the text fields) and must parse to the same files and
// fields.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "cgi_env.h"
#include "check.h"
#include "multipart_body.h"
#include "plaincgi.h"

namespace {

using plaincgi_fuzz::NextField;
using plaincgi_test::Quoted;

plaincgi_test::CgiEnv g_env;

struct Part {
  std::string name;
  bool is_file;
  std::string filename;
  std::string content_type;
  std::string data;
  bool null_value;
};

CgiRequest *Read(const std::string &content_type, std::string_view body) {
  g_env.Set(plaincgi_test::kRequestMethod, "POST");
  g_env.Set(plaincgi_test::kContentType, content_type);
  g_env.Set(plaincgi_test::kQueryString, "q=1");
  g_env.Set(plaincgi_test::kContentLength, std::to_string(body.size()));
  g_env.SetStdin(body);
  CgiRequest *request = nullptr;
  FUZZ_CHECK(cgi_request_read(&request) == CGI_REQUEST_OK);
  return request;
}

// True when every byte is one a boundary may hold (RFC 2046), so that the
// boundary parsed from CONTENT_TYPE is exactly this text.
bool PlainBoundary(const std::string &b) {
  static const char kAllowed[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "'()+_,-./:=? ";
  return !b.empty() && b.find_first_not_of(kAllowed) == std::string::npos;
}

bool HasControl(const char *s) {
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// Parses and checks; the parts found, or false for a body refused with 7.
bool Parse(const std::string &content_type, std::string_view body,
           std::vector<Part> *parts) {
  CgiRequest *request = Read(content_type, body);
  const CgiRequestResult result = cgi_request_parse_multipart(request);
  const gchar *data = cgi_request_get_data(request);
  FUZZ_CHECK(memcmp(data, body.data(), body.size()) == 0);
  if (result != CGI_REQUEST_OK) {
    FUZZ_CHECK(result == CGI_REQUEST_ERROR_FORM);
    FUZZ_CHECK(cgi_request_get_files(request) == nullptr);
    FUZZ_CHECK(cgi_request_get_parsed_data(request) == nullptr);
    cgi_request_free(request);
    return false;
  }
  const gchar *after = data;
  const gchar *end = data + body.size();
  size_t count = 0;
  for (const GList *l = cgi_request_get_files(request); l != nullptr;
       l = l->next, ++count) {
    const auto *f = static_cast<const CgiRequestFile *>(l->data);
    FUZZ_CHECK(f->data - 4 >= after && f->length >= 0 &&
               f->length <= end - f->data);
    FUZZ_CHECK(memcmp(f->data - 4, "\r\n\r\n", 4) == 0);
    // A delimiter follows the data, or, for a part of header lines only,
    // starts with the CR LF of the empty line before it.
    const gchar *delimiter =
        f->length == 0 && end - f->data >= 2 && memcmp(f->data, "--", 2) == 0
            ? f->data - 2
            : f->data + f->length;
    FUZZ_CHECK(end - delimiter >= 4 && memcmp(delimiter, "\r\n--", 4) == 0);
    FUZZ_CHECK(!HasControl(f->name) && !HasControl(f->filename) &&
               !HasControl(f->content_type) && f->content_type[0] != '\0');
    FUZZ_CHECK(cgi_request_get_file(request, f->name) != nullptr);
    after = f->data + f->length;
    parts->push_back({f->name, true, f->filename, f->content_type,
                      std::string(f->data, static_cast<size_t>(f->length)),
                      false});
  }
  for (const GList *l = cgi_request_get_parsed_data(request); l != nullptr;
       l = l->next, ++count) {
    const auto *p = static_cast<const CgiRequestParam *>(l->data);
    FUZZ_CHECK(p->key != nullptr && !HasControl(p->key));
    const bool null_value = p->value == nullptr;
    parts->push_back({p->key, false, "", "",
                      null_value ? "" : std::string(p->value), null_value});
    FUZZ_CHECK(null_value || strlen(p->value) < body.size());
  }
  FUZZ_CHECK(count <= CGI_REQUEST_MULTIPART_MAX_PARTS);
  FUZZ_CHECK(cgi_request_parse_multipart(request) ==
             (count > 0 ? CGI_REQUEST_ERROR_ALREADY_PARSED : CGI_REQUEST_OK));
  cgi_request_free(request);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::string field(NextField(&input, '|'));
  const std::string_view body = input;
  std::string content_type;
  std::string boundary;
  if (!field.empty() && field[0] == 'r') {
    content_type = field.substr(1);
  } else if (!field.empty() && field[0] == 'q') {
    boundary = field.substr(1);
    content_type = "multipart/form-data; boundary=" + Quoted(boundary);
  } else {
    boundary = field;
    content_type = "multipart/form-data; boundary=" + field;
  }

  std::vector<Part> parts;
  if (!Parse(content_type, body, &parts) || !PlainBoundary(boundary) ||
      (field[0] != 'q' && boundary.find(' ') != std::string::npos)) {
    return 0;
  }

  // The same parts, sent again as a client would send them.
  bool any_null = false;
  std::string again;
  for (const Part &p : parts) {
    again += "--" + boundary +
             "\r\nContent-Disposition: form-data; name=" + Quoted(p.name);
    if (p.is_file) {
      again += "; filename=" + Quoted(p.filename) +
               "\r\nContent-Type: " + p.content_type;
    }
    again += "\r\n\r\n" + p.data + "\r\n";
    any_null = any_null || p.null_value;
  }
  again += "--" + boundary + "--\r\n";
  if (any_null) return 0;  // the bytes of such a value are not stored
  std::vector<Part> reparsed;
  FUZZ_CHECK(Parse(content_type, again, &reparsed));
  FUZZ_CHECK(reparsed.size() == parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    FUZZ_CHECK(reparsed[i].name == parts[i].name &&
               reparsed[i].is_file == parts[i].is_file &&
               reparsed[i].filename == parts[i].filename &&
               reparsed[i].content_type == parts[i].content_type &&
               reparsed[i].data == parts[i].data);
  }
  return 0;
}
