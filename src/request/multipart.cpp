// multipart/form-data: the boundary in CONTENT_TYPE, the parts of the body,
// their headers, and the files and text fields made of them.
//
// The body is only read.  A first pass walks it and notes, for every part,
// where its name, filename, content type and data lie; any fault ends the
// parse there with nothing stored.  Only then is memory for the results
// sized and filled: file records point into the body for their data, and
// the strings are copied (unquoted or decoded) into one block.
#include <string.h>

#include "request/request.h"
#include "util/http_bytes.h"
#include "util/urldecode.h"

namespace {

constexpr size_t kMaxHeaderLength = CGI_REQUEST_MULTIPART_MAX_HEADER_LENGTH;
constexpr size_t kMaxParts = CGI_REQUEST_MULTIPART_MAX_PARTS;
constexpr size_t kMaxBoundary = 70;
constexpr char kDefaultContentType[] = "application/octet-stream";

// The byte classes of the parts' header lines and of the boundary.
using plaincgi::http::is;
using plaincgi::http::kBoundary;
using plaincgi::http::kSpaceOrTab;
using plaincgi::http::kToken;

// A byte no header line may hold: 0x00-0x1F but the tab, and 0x7F (CR and
// LF among them: lines end only in CR LF).
inline bool is_control(guchar c) { return !is(c, plaincgi::http::kFieldValue); }

struct Span {
  const guchar *p = nullptr;
  size_t n = 0;

  // `lower` is in lower case.
  bool equals_ascii_nocase(const char *lower) const {
    return plaincgi::http::equals_ignoring_case(
        reinterpret_cast<const gchar *>(p), n, lower);
  }
};

// -- parameters: "; name=value" lists of Content-Type and
//    Content-Disposition -------------------------------------------------

// A parameter value as it stands in the header: a token (raw), or the
// inside of a quoted string with its backslash escapes still in place.
struct Value {
  Span raw;
  bool quoted = false;
};

// Length of a quoted string's inside once \" and \\ stand for the byte they
// escape; every other backslash is kept.  With `out`, writes it there.
size_t unquote(const Value &v, guchar *out) {
  if (!v.quoted) {
    if (out != nullptr) memcpy(out, v.raw.p, v.raw.n);
    return v.raw.n;
  }
  size_t o = 0;
  for (size_t i = 0; i < v.raw.n; ++i, ++o) {
    guchar c = v.raw.p[i];
    if (c == '\\' && i + 1 < v.raw.n &&
        (v.raw.p[i + 1] == '"' || v.raw.p[i + 1] == '\\')) {
      c = v.raw.p[++i];
    }
    if (out != nullptr) out[o] = c;
  }
  return o;
}

// Reads a header value from `p` to `end`: first a leading word (the media
// type or the disposition), then its parameters one by one.  White space
// around the separators is skipped; ";;" and a final ";" are allowed.
class ParamReader {
 public:
  ParamReader(const guchar *p, const guchar *end) : p_(p), end_(end) {}

  // The leading word: a token, or two tokens around a "/" when
  // `with_slash` (a media type).
  bool lead(Span *word, bool with_slash) {
    skip_space();
    const guchar *start = p_;
    if (!skip_token()) return false;
    if (with_slash) {
      if (p_ == end_ || *p_ != '/') return false;
      ++p_;
      if (!skip_token()) return false;
    }
    *word = {start, static_cast<size_t>(p_ - start)};
    skip_space();
    return true;
  }

  // The next parameter; false at the end of the value and on a syntax
  // error, which failed() tells apart.
  bool next(Span *name, Value *value) {
    for (;;) {
      skip_space();
      if (p_ == end_) return false;
      if (*p_ != ';') return fail();
      ++p_;
      skip_space();
      if (p_ != end_ && *p_ != ';') break;
    }
    if (p_ == end_) return false;
    const guchar *start = p_;
    if (!skip_token()) return fail();
    *name = {start, static_cast<size_t>(p_ - start)};
    if (p_ == end_ || *p_ != '=') return fail();
    ++p_;
    return read_value(value) || fail();
  }

  bool failed() const { return failed_; }

 private:
  void skip_space() {
    while (p_ != end_ && is(*p_, kSpaceOrTab)) ++p_;
  }
  bool skip_token() {
    const guchar *start = p_;
    while (p_ != end_ && is(*p_, kToken)) ++p_;
    return p_ != start;
  }
  // A quoted string ends at the first quote not escaped by a backslash.  A
  // value without quotes runs to the next ";", white space or quote: any
  // other byte is taken, so that boundary characters outside the tokens
  // ("/", ":", "=", ...) need no quotes, as clients send them.
  bool read_value(Value *value) {
    if (p_ != end_ && *p_ == '"') {
      const guchar *start = ++p_;
      while (p_ != end_ && *p_ != '"') {
        if (*p_ == '\\' && end_ - p_ >= 2 && (p_[1] == '"' || p_[1] == '\\')) {
          ++p_;
        }
        ++p_;
      }
      if (p_ == end_) return false;
      *value = {{start, static_cast<size_t>(p_ - start)}, true};
      ++p_;
      return true;
    }
    const guchar *start = p_;
    while (p_ != end_ && *p_ != ';' && *p_ != '"' && !is(*p_, kSpaceOrTab))
      ++p_;
    *value = {{start, static_cast<size_t>(p_ - start)}, false};
    return p_ != start;
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  const guchar *p_;
  const guchar *end_;
  bool failed_ = false;
};

// -- the boundary ----------------------------------------------------------

// The delimiter that precedes every part: CR LF "--" boundary.  The first
// one of a body may stand at its very start, without the CR LF.
struct Delimiter {
  guchar text[4 + kMaxBoundary];
  size_t n = 0;
};

bool read_boundary(const gchar *content_type, Delimiter *d) {
  if (content_type == nullptr) return false;
  const auto *p = reinterpret_cast<const guchar *>(content_type);
  ParamReader reader(p, p + strlen(content_type));
  Span type;
  if (!reader.lead(&type, true) ||
      !type.equals_ascii_nocase("multipart/form-data")) {
    return false;
  }
  Span name;
  Value value;
  bool found = false;
  while (reader.next(&name, &value)) {
    if (!name.equals_ascii_nocase("boundary")) continue;
    if (found || unquote(value, nullptr) > kMaxBoundary) return false;
    found = true;
    d->n = 4 + unquote(value, d->text + 4);
  }
  if (reader.failed() || !found || d->n == 4 || d->text[d->n - 1] == ' ') {
    return false;
  }
  for (size_t i = 4; i < d->n; ++i) {
    if (d->text[i] != ' ' && !is(d->text[i], kBoundary)) return false;
  }
  memcpy(d->text, "\r\n--", 4);
  return true;
}

enum class After { kNone, kPart, kClose };

// What follows a boundary at `q`: "--" closes the body (the rest is the
// epilogue); white space and CR LF open a part at *next; anything else
// means the text was not a delimiter.
After after_boundary(const guchar *q, const guchar *end, const guchar **next) {
  if (end - q >= 2 && q[0] == '-' && q[1] == '-') return After::kClose;
  while (q != end && is(*q, kSpaceOrTab)) ++q;
  if (end - q >= 2 && q[0] == '\r' && q[1] == '\n') {
    *next = q + 2;
    return After::kPart;
  }
  return After::kNone;
}

// The first delimiter at or after `from`; nullptr when there is none.
const guchar *find_delimiter(const Delimiter &d, const guchar *from,
                             const guchar *end, After *after,
                             const guchar **next) {
  const guchar *p = from;
  while (static_cast<size_t>(end - p) >= d.n) {
    p = static_cast<const guchar *>(
        memmem(p, static_cast<size_t>(end - p), d.text, d.n));
    if (p == nullptr) return nullptr;
    *after = after_boundary(p + d.n, end, next);
    if (*after != After::kNone) return p;
    p += 2;  // the CR LF cannot start again before its LF
  }
  return nullptr;
}

// -- the parts -------------------------------------------------------------

// Where one part's pieces lie in the body.
struct Part {
  Value name;
  Value filename;     // filename="...": raw value
  Span filename_ext;  // filename*=UTF-8''...: the encoded text after '', or
                      // p == nullptr when absent
  bool has_filename = false;
  Span content_type;
  Span data;
};

// The header states what a parse holds per part while it runs.
static_assert(sizeof(Part) <= 128);

// filename*=charset'language'text with charset UTF-8 (in any case): sets
// the encoded text, which is decoded (and checked) once, as it is stored.
bool read_filename_ext(const Value &value, Part *part) {
  if (value.quoted) return false;
  const guchar *p = value.raw.p;
  const guchar *end = p + value.raw.n;
  const auto *q1 = static_cast<const guchar *>(memchr(p, '\'', value.raw.n));
  if (q1 == nullptr) return false;
  const auto *q2 = static_cast<const guchar *>(
      memchr(q1 + 1, '\'', static_cast<size_t>(end - (q1 + 1))));
  if (q2 == nullptr ||
      !Span{p, static_cast<size_t>(q1 - p)}.equals_ascii_nocase("utf-8")) {
    return false;
  }
  part->filename_ext = {q2 + 1, static_cast<size_t>(end - (q2 + 1))};
  return true;
}

// The most parameters a Content-Disposition may hold.  Clients send two
// or three (name, filename, filename*); the bound keeps the check for a
// parameter given twice to a few comparisons.
constexpr size_t kMaxDispositionParameters = 16;

bool read_disposition(const guchar *p, const guchar *end, Part *part) {
  ParamReader reader(p, end);
  Span kind;
  if (!reader.lead(&kind, false) || !kind.equals_ascii_nocase("form-data")) {
    return false;
  }
  bool has_name = false;
  bool has_plain = false;
  Span name;
  Value value;
  Span seen[kMaxDispositionParameters];
  size_t count = 0;
  while (reader.next(&name, &value)) {
    // A parameter given twice, in any case, is refused: which one counts
    // is a guess that another reader of the body may make otherwise.
    if (count == kMaxDispositionParameters) return false;
    for (size_t i = 0; i < count; ++i) {
      if (seen[i].n == name.n &&
          g_ascii_strncasecmp(reinterpret_cast<const gchar *>(seen[i].p),
                              reinterpret_cast<const gchar *>(name.p),
                              name.n) == 0) {
        return false;
      }
    }
    seen[count++] = name;
    if (name.equals_ascii_nocase("name")) {
      if (has_name) return false;
      has_name = true;
      part->name = value;
    } else if (name.equals_ascii_nocase("filename")) {
      if (has_plain) return false;
      has_plain = true;
      part->filename = value;
    } else if (name.equals_ascii_nocase("filename*")) {
      if (part->filename_ext.p != nullptr) return false;
      if (!read_filename_ext(value, part)) return false;
    }
  }
  if (reader.failed() || !has_name) return false;
  part->has_filename = has_plain || part->filename_ext.p != nullptr;
  return true;
}

// Reads the header lines of the part that starts at `p`, up to the empty
// line; *data is where the part's data begins.
bool read_headers(const guchar *p, const guchar *end, Part *part,
                  const guchar **data) {
  const guchar *limit = static_cast<size_t>(end - p) > kMaxHeaderLength
                            ? p + kMaxHeaderLength
                            : end;
  bool has_disposition = false;
  bool has_type = false;
  for (const guchar *line = p;;) {
    const auto *lf = static_cast<const guchar *>(
        memchr(line, '\n', static_cast<size_t>(limit - line)));
    if (lf == nullptr || lf == line || lf[-1] != '\r') return false;
    const guchar *line_end = lf - 1;
    if (line_end == line) {
      *data = lf + 1;
      return has_disposition;
    }
    for (const guchar *c = line; c != line_end; ++c) {
      if (is_control(*c)) return false;
    }
    const guchar *colon = line;
    while (colon != line_end && is(*colon, kToken)) ++colon;
    // A line that starts with white space continues the one before: such
    // folding is obsolete, and no form client sends it.
    if (colon == line || colon == line_end || *colon != ':') return false;
    const Span name{line, static_cast<size_t>(colon - line)};
    const guchar *value = colon + 1;
    const guchar *value_end = line_end;
    while (value != value_end && is(*value, kSpaceOrTab)) ++value;
    while (value_end != value && is(value_end[-1], kSpaceOrTab)) --value_end;
    if (name.equals_ascii_nocase("content-disposition")) {
      if (has_disposition || !read_disposition(value, value_end, part)) {
        return false;
      }
      has_disposition = true;
    } else if (name.equals_ascii_nocase("content-type")) {
      if (has_type) return false;
      has_type = true;
      part->content_type = {value, static_cast<size_t>(value_end - value)};
    }
    line = lf + 1;
  }
}

// The parts, noted in chunks that are never moved: the memory a parse holds
// grows with the parts it has found, and no more.
class PartList {
 public:
  static constexpr size_t kChunk = 256;

  PartList() = default;
  PartList(const PartList &) = delete;
  PartList &operator=(const PartList &) = delete;
  ~PartList() {
    for (Part *chunk : chunks_) g_free(chunk);
  }

  size_t size() const { return size_; }
  Part &operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }

  // A new, empty part; the caller keeps to kMaxParts.
  Part *add() {
    if (size_ % kChunk == 0) {
      chunks_[size_ / kChunk] = g_new0(Part, kChunk);
    }
    Part *part = &(*this)[size_++];
    *part = Part{};
    return part;
  }

 private:
  Part *chunks_[(kMaxParts + kChunk - 1) / kChunk] = {};
  size_t size_ = 0;
};

// Walks the whole body; false when it is not multipart/form-data.
bool split(const Delimiter &d, const guchar *body, const guchar *end,
           PartList *parts) {
  After after = After::kNone;
  const guchar *next = nullptr;
  // The first delimiter may open the body without its CR LF.
  const size_t bare = d.n - 2;
  if (static_cast<size_t>(end - body) >= bare &&
      memcmp(body, d.text + 2, bare) == 0) {
    after = after_boundary(body + bare, end, &next);
  }
  if (after == After::kNone &&
      find_delimiter(d, body, end, &after, &next) == nullptr) {
    return false;
  }
  while (after == After::kPart) {
    if (parts->size() == kMaxParts) return false;
    Part *part = parts->add();
    const guchar *data = nullptr;
    if (!read_headers(next, end, part, &data)) return false;
    // The body of a part is optional, and the CR LF before a delimiter is
    // the delimiter's: when the next delimiter follows the header lines at
    // once, the CR LF of the empty line is its start and the part holds
    // nothing.  So the search starts at that CR LF.
    const guchar *data_end = find_delimiter(d, data - 2, end, &after, &next);
    if (data_end == nullptr) return false;
    if (data_end < data) data_end = data;
    part->data = {data, static_cast<size_t>(data_end - data)};
  }
  return true;
}

// -- storing the results ---------------------------------------------------

// The TextBlock decoders: the inside of a quoted string, and the text of
// filename*=, whose percent escapes are decoded by the kernels' decoder
// and which is refused unless it decodes to UTF-8 without control bytes
// (which a filename in quotes cannot hold either).
size_t unquote_text(const guchar *in, size_t n, guchar *out) noexcept {
  return unquote(Value{{in, n}, true}, out);
}

size_t filename_ext_text(const guchar *in, size_t n, guchar *out) noexcept {
  const size_t length = plaincgi::percent_decode_to(in, n, out);
  if (length == plaincgi::kernels::kNotUrlCoded) {
    return length;
  }
  for (size_t i = 0; i < length; ++i) {
    if (is_control(out[i])) {
      return plaincgi::kernels::kNotUrlCoded;
    }
  }
  return g_utf8_validate(reinterpret_cast<const gchar *>(out),
                         static_cast<gssize>(length), nullptr)
             ? length
             : plaincgi::kernels::kNotUrlCoded;
}

gchar *put(plaincgi::TextBlock &text, const Value &v) {
  return v.quoted ? text.decode(v.raw.p, v.raw.n, unquote_text)
                  : text.copy(v.raw.p, v.raw.n);
}

const Span kDefaultType{reinterpret_cast<const guchar *>(kDefaultContentType),
                        sizeof kDefaultContentType - 1};

// What a part keeps: the bytes of its strings as they stand in the body
// (never fewer than they take once unquoted or decoded), with their
// terminators, and whether it is a text field with a value.
bool has_value(const Part &part) {
  return memchr(part.data.p, '\0', part.data.n) == nullptr;
}

bool add_text_size(const Part &part, size_t *total) {
  size_t n = part.name.raw.n + 1;
  if (part.has_filename) {
    n += (part.filename_ext.p != nullptr ? part.filename_ext.n
                                         : part.filename.raw.n) +
         1;
    n += (part.content_type.n != 0 ? part.content_type.n : kDefaultType.n) + 1;
  } else if (has_value(part)) {
    if (!g_size_checked_add(&n, n, part.data.n + 1)) return false;
  }
  return g_size_checked_add(total, *total, n);
}

// Stores the parts in the request: the text fields as its pairs, the files
// as its file list, all their strings in one text block.
bool store(CgiRequest *request, PartList &parts) {
  size_t text_size = 0;
  size_t files = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!add_text_size(parts[i], &text_size)) return false;
    files += parts[i].has_filename;
  }
  plaincgi::PairStore pairs{};
  plaincgi::RecordList<CgiRequestFile> file_list{};
  pairs.reserve(text_size, parts.size() - files);
  file_list.reserve(files);
  plaincgi::TextBlock &text = pairs.text;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part &part = parts[i];
    if (!part.has_filename) {
      gchar *key = put(text, part.name);
      pairs.add(
          key, has_value(part) ? text.copy(part.data.p, part.data.n) : nullptr);
      continue;
    }
    CgiRequestFile *file = file_list.append();
    file->name = put(text, part.name);
    const bool extended = part.filename_ext.p != nullptr;
    file->filename = extended
                         ? text.decode(part.filename_ext.p, part.filename_ext.n,
                                       filename_ext_text)
                         : put(text, part.filename);
    if (extended && file->filename == nullptr) {
      // A filename*= that is not UTF-8 refuses the whole body: nothing is
      // stored, and what was is wiped.
      pairs.release();
      file_list.release();
      return false;
    }
    const Span type =
        part.content_type.n != 0 ? part.content_type : kDefaultType;
    file->content_type = text.copy(type.p, type.n);
    file->data = reinterpret_cast<const gchar *>(part.data.p);
    file->length = static_cast<gint64>(part.data.n);
  }
  request->parsed_store = pairs;
  request->files_store = file_list;
  return true;
}

}  // namespace

extern "C" {

CgiRequestResult cgi_request_parse_multipart(CgiRequest *request) {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (plaincgi::already_parsed(request)) {
    return CGI_REQUEST_ERROR_ALREADY_PARSED;
  }
  Delimiter delimiter;
  if (request->data == nullptr ||
      !read_boundary(request->content_type_str, &delimiter)) {
    return CGI_REQUEST_ERROR_FORM;
  }
  const auto *body = reinterpret_cast<const guchar *>(request->data);
  PartList parts;
  if (!split(delimiter, body, body + static_cast<size_t>(request->data_length),
             &parts)) {
    return CGI_REQUEST_ERROR_FORM;
  }
  // Nothing is stored when there are no parts: a later call parses again.
  if (parts.size() != 0 && !store(request, parts)) {
    return CGI_REQUEST_ERROR_FORM;
  }
  return CGI_REQUEST_OK;
}

const GList *cgi_request_get_files(const CgiRequest *request) {
  return request != nullptr ? request->files_store.list() : nullptr;
}

const CgiRequestFile *cgi_request_get_file(const CgiRequest *request,
                                           const gchar *name) {
  if (request == nullptr || name == nullptr) {
    return nullptr;
  }
  for (const GList *l = request->files_store.list(); l != nullptr;
       l = l->next) {
    const auto *file = static_cast<const CgiRequestFile *>(l->data);
    if (strcmp(file->name, name) == 0) {
      return file;
    }
  }
  return nullptr;
}

}  // extern "C"
