// File uploads: multipart/form-data bodies as clients send them, the
// boundary and header rules, the limits, the malformed bodies that must be
// refused with nothing stored, and the wiping of what a parse stored.
#include <malloc.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "asan.h"
#include "cgi_env.h"
#include "child.h"
#include "multipart_body.h"
#include "plaincgi.h"
#include "wipe_shim.h"

using plaincgi_test::ChildSpec;
using plaincgi_test::Env;
using plaincgi_test::LimitAddressSpace;
using plaincgi_test::Quoted;
using plaincgi_test::RunChild;
using namespace std::string_literals;

namespace {

using Text = std::optional<std::string>;

// Bytes as a readable string: printable ASCII as it is, every other byte
// (and the backslash) as \xHH.
std::string Bytes(std::string_view bytes) {
  std::string s;
  // The bytes are taken as unsigned because plain char may be signed: 0xC3 would then widen to
  // ffffffc3, and the five-byte buffer would cut it to \xff, making different high bytes look
  // alike.
  for (const unsigned char c : bytes) {
    // The backslash is escaped too, so that the output stays unambiguous: a zero byte prints as
    // \x00, while the four characters \x00 in the data print as \x5cx00.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s;
}

std::string Show(const Text &text) {
  return text ? "\"" + Bytes(*text) + "\"" : "NULL";
}

// A copy of one stored file that outlives the request. The data is a std::string with its own
// length, since uploads here hold zero bytes. Rows and Stored() fill the members by position, so
// their order matters.
struct File {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct Pair {
  std::string key;
  Text value;
};

// What a parse answered and stored.
struct Outcome {
  // Starts at a value that no test expects, so an outcome nobody filled in cannot pass for a
  // successful parse.
  int result = -1;
  std::vector<File> files;
  std::vector<Pair> pairs;
};

// Expected and actual outcomes are compared only as this text. A file "n" with data "x" in field
// "f" prints as [f|n|application/octet-stream|1:x]; the byte count before the colon shows a length
// that is off even when the data is long.
std::string ShowOutcome(const Outcome &o) {
  std::string s = "result=" + std::to_string(o.result) + " files:";
  for (const File &f : o.files) {
    s += " [" + Bytes(f.name) + "|" + Bytes(f.filename) + "|" +
         Bytes(f.content_type) + "|" + std::to_string(f.data.size()) + ":" +
         Bytes(f.data) + "]";
  }
  s += " pairs:";
  for (const Pair &p : o.pairs) {
    s += " [" + Bytes(p.key) + "=" + Show(p.value) + "]";
  }
  return s;
}

// CONTENT_LENGTH comes from body.size(), which counts zero bytes, so the child is told to read
// exactly what stands on its standard input. With nullopt the CONTENT_TYPE variable is left out
// altogether, which is not the same as setting it to "".
ChildSpec Post(const std::optional<std::string> &content_type,
               const std::string &body) {
  std::vector<std::pair<std::string, std::string>> env{
      {"REQUEST_METHOD", "POST"},
      {"CONTENT_LENGTH", std::to_string(body.size())}};
  if (content_type) env.emplace_back("CONTENT_TYPE", *content_type);
  return Env(std::move(env), body);
}

// In the child: what the request holds now.  Checks on the way what must
// hold for any parse: file data lies inside the body (it is not copied),
// and the lookups answer the first file or pair of each name.
std::string Stored(const CgiRequest *r, int result) {
  Outcome o;
  o.result = result;
  const gchar *body = cgi_request_get_data(r);
  const gint64 length = cgi_request_get_data_length(r);
  // Faults are appended after the outcome. Expected texts never contain one, so any fault makes
  // the comparison fail and names its cause in the message.
  std::string faults;
  for (const GList *l = cgi_request_get_files(r); l != nullptr; l = l->next) {
    const auto *f = static_cast<const CgiRequestFile *>(l->data);
    // A negative length is ruled out before it is added to the pointer. The end is compared with >
    // because data may end exactly where the body does, and an empty file at that point still lies
    // within bounds.
    if (f->data < body || f->length < 0 ||
        f->data + f->length > body + length) {
      faults += " data outside the body";
    }
    // The length must be given: file data points into the body, where nothing ends it but the next
    // delimiter, and it may hold zero bytes.
    o.files.push_back({f->name, f->filename, f->content_type,
                       std::string(f->data, static_cast<size_t>(f->length))});
  }
  for (const GList *l = cgi_request_get_parsed_data(r); l != nullptr;
       l = l->next) {
    const auto *p = static_cast<const CgiRequestParam *>(l->data);
    o.pairs.push_back(
        {p->key, p->value != nullptr ? Text(p->value) : std::nullopt});
  }
  for (size_t i = 0; i < o.files.size(); ++i) {
    // The search below needs no end check. Entry i carries the wanted name itself, so the loop
    // stops at i at the latest and earlier when the name is a repeat.
    size_t first = 0;
    while (o.files[first].name != o.files[i].name) ++first;
    // The addresses are compared, not the contents, so two uploads of one name with equal data are
    // still told apart. The const_cast is there because GLib's list functions take a non-const
    // GList even when they only read.
    if (cgi_request_get_file(r, o.files[i].name.c_str()) !=
        g_list_nth_data(const_cast<GList *>(cgi_request_get_files(r)),
                        static_cast<guint>(first))) {
      faults += " not the first file";
    }
  }
  for (size_t i = 0; i < o.pairs.size(); ++i) {
    size_t first = 0;
    while (o.pairs[first].key != o.pairs[i].key) ++first;
    const gchar *value = cgi_request_get_value(r, o.pairs[i].key.c_str());
    // A null value becomes nullopt, which equals only nullopt, so a pair stored without a value is
    // not mistaken for one with an empty string. Unlike the files, pairs are compared by content:
    // two pairs of one key with equal values count as the same answer.
    if ((value != nullptr ? Text(value) : std::nullopt) !=
        o.pairs[first].value) {
      faults += " not the first value";
    }
  }
  return ShowOutcome(o) + faults;
}

// In the child: reads the request, parses it as multipart and reports.
// The body must come out of the parse unchanged.
std::string ReadAndParse(const std::string &body) {
  CgiRequest *r = nullptr;
  if (cgi_request_read(&r) != CGI_REQUEST_OK) return "read failed";
  const int result = cgi_request_parse_multipart(r);
  std::string s = Stored(r, result);
  // Files are handed out as pointers into this body, so a parser that wrote terminators or
  // unescaped text in place would damage them. The comparison covers the full length, past any
  // zero byte.
  if (std::string(cgi_request_get_data(r),
                  static_cast<size_t>(cgi_request_get_data_length(r))) !=
      body) {
    s += " body changed";
  }
  cgi_request_free(r);
  return s;
}

// -- bodies built by hand ----------------------------------------------------

const std::string kB = "b0undary";
// Must stay below kB: constants of one file are initialised in the order they are defined, and
// this one is built from the other.
const std::string kType = "multipart/form-data; boundary=" + kB;

// One part: its header lines (each with its CR LF), the empty line, the data.
std::string Part(const std::string &headers, const std::string &data,
                 const std::string &boundary = kB) {
  // The last CR LF belongs to the delimiter that follows, not to the data. Field("a", "1")
  // therefore gives a value of one byte, and parts can be joined simply by adding the strings,
  // with Close() at the end.
  return "--" + boundary + "\r\n" + headers + "\r\n" + data + "\r\n";
}
// A part of header lines and no body: the next delimiter follows the
// empty line at once.
std::string HeaderOnly(const std::string &headers) {
  // One CR LF shorter than Part(headers, ""): there the empty value is followed by a line end of
  // its own, while here the empty line has to serve as the line end before the next delimiter as
  // well.
  return "--" + kB + "\r\n" + headers + "\r\n";
}
// `count` parameters "; p1=1; p2=1; ..." of different names.
std::string Parameters(size_t count) {
  // The text starts with "; " so that it can be appended to a name parameter. That name counts
  // too: Parameters(15) makes the accepted sixteen, Parameters(16) the refused seventeen.
  std::string params;
  for (size_t i = 1; i <= count; ++i) {
    params += "; p" + std::to_string(i) + "=1";
  }
  return params;
}
std::string Close(const std::string &boundary = kB) {
  return "--" + boundary + "--\r\n";
}
// The parameters go in exactly as given, without quoting or escaping. Rows rely on this to build
// broken quotes, bare tokens and repeated names, so quoting has to stay with the callers.
std::string Disposition(const std::string &params) {
  return "Content-Disposition: form-data; " + params + "\r\n";
}
std::string Field(const std::string &name, const std::string &value) {
  return Part(Disposition("name=\"" + name + "\""), value);
}
// The filename parameter is written even when the name is empty, and its presence is what makes
// the part a file and not a text pair. An empty type leaves the Content-Type line out, for which
// the parser answers application/octet-stream.
std::string Upload(const std::string &name, const std::string &filename,
                   const std::string &type, const std::string &data) {
  return Part(
      Disposition("name=\"" + name + "\"; filename=\"" + filename + "\"") +
          (type.empty() ? "" : "Content-Type: " + type + "\r\n"),
      data);
}

// One row of the table. The two lists default to empty, so a row that ends after its result also
// expects that nothing was stored, which is how the refused bodies are written.
struct Case {
  const char *name;
  std::optional<std::string> content_type;
  std::string body;
  int result;
  std::vector<File> files = {};
  std::vector<Pair> pairs = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr int kForm = CGI_REQUEST_ERROR_FORM;

std::string Fixture(const std::string &name) {
  std::ifstream in(std::string(PLAINCGI_MULTIPART_FIXTURES) + "/" + name,
                   std::ios::binary);
  if (!in) ADD_FAILURE() << "no fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The small GIF-like file every fixture uploads: zero bytes, CRs and a
// "--" line of its own.
const std::string kPhoto = "GIF89a\0\1\r\n\r\0--x\xff"s;

// The header lines of one part, `size` bytes with the empty line after them.
std::string HeadersOfSize(size_t size) {
  // The disposition line takes 44 bytes and "X-Padding: " 11; the 4 are the CR LF of the padding
  // line and that of the empty line, which Part() adds. For size 100 that leaves 41 padding bytes
  // and returns 98. A size below 59 would wrap around, as size_t has no negative values.
  std::string headers = Disposition("name=\"big\"");
  const std::string start = "X-Padding: ";
  headers += start +
             std::string(size - headers.size() - start.size() - 4, 'p') +
             "\r\n";
  return headers;
}

std::string ManyFields(size_t count) {
  std::string body;
  for (size_t i = 0; i < count; ++i) body += Field("f", "");
  return body + Close();
}

// Parentheses are needed here: this is 70 times the letter b, while braces would make a string of
// two characters. RFC 2046 allows a boundary of at most 70 characters, so one more b gives the
// refused case.
const std::string kBoundary70(70, 'b');

// Shown as a table: each row one body, what the parse answers and stores.
std::vector<Case> Cases() {
  const std::vector<Pair> one{{"a", "1"}};
  const std::string one_body = Field("a", "1") + Close();
  // Members are filled by position: a refused row can stop at kForm, but an accepted row with
  // pairs alone still has to write {} for its files. In ContentTypeTwice the insert goes 12 bytes
  // in, right behind "--b0undary" and its line end, so a second Content-Type comes ahead of the
  // part's own headers.
  return {
      // As the clients send them (chromium.* and curl.* were captured from
      // the real programs; firefox.* is written as Firefox sends it:
      // "geckoformboundary", quotes in a filename as %22).
      {"Chromium",
       Fixture("chromium.type"),
       Fixture("chromium.body"),
       0,
       {{"upload", "sum %22mer%22 \xc3\xa9t\xc3\xa9.gif", "image/gif", kPhoto},
        {"empty", "", "application/octet-stream", ""}},
       {{"title", "Caf\xc3\xa9 \"quoted\""}, {"note", "two\r\nlines"}}},
      {"Firefox",
       Fixture("firefox.type"),
       Fixture("firefox.body"),
       0,
       {{"upload", "sum %22mer%22 \xc3\xa9t\xc3\xa9.gif", "image/gif", kPhoto},
        {"empty", "", "application/octet-stream", ""}},
       {{"title", "Caf\xc3\xa9 \"quoted\""}, {"note", "two\r\nlines"}}},
      {"Curl",
       Fixture("curl.type"),
       Fixture("curl.body"),
       0,
       {{"upload", "photo.gif", "image/gif", kPhoto},
        {"notes", "notes.txt", "text/plain", "first line\r\nsecond\r\n"},
        {"empty", "", "application/octet-stream", ""}},
       {{"title", "hello world"}}},

      // The boundary in CONTENT_TYPE.
      {"BoundaryNotInBody", "multipart/form-data; boundary=\"a b:c\"",
       Field("a", "1") + Close(), kForm},
      {"QuotedBoundaryWithSpaceAndColon",
       "multipart/form-data; boundary=\"a b:c\"",
       "--a b:c\r\n" + Disposition("name=\"a\"") + "\r\n1\r\n--a b:c--\r\n",
       0,
       {},
       one},
      {"UnquotedBoundaryWithBoundaryCharacters",
       "multipart/form-data; boundary=a/b=c?d",
       "--a/b=c?d\r\n" + Disposition("name=\"a\"") + "\r\n1\r\n--a/b=c?d--",
       0,
       {},
       one},
      {"TypeAndParameterInAnyCase",
       "Multipart/Form-Data; BOUNDARY=" + kB,
       one_body,
       0,
       {},
       one},
      {"OtherParametersAndSpaces",
       "multipart/form-data ;charset=utf-8;  boundary=" + kB + " ; x=\"y;z\"",
       one_body,
       0,
       {},
       one},
      {"Boundary70",
       "multipart/form-data; boundary=" + kBoundary70,
       Part(Disposition("name=\"a\""), "1", kBoundary70) + Close(kBoundary70),
       0,
       {},
       one},
      {"Boundary71", "multipart/form-data; boundary=" + kBoundary70 + "b",
       Part(Disposition("name=\"a\""), "1", kBoundary70 + "b") +
           Close(kBoundary70 + "b"),
       kForm},
      {"EmptyBoundary", "multipart/form-data; boundary=\"\"", "----\r\n",
       kForm},
      {"BoundaryEndingInSpace", "multipart/form-data; boundary=\"ab \"",
       "--ab \r\n" + Disposition("name=\"a\"") + "\r\n1\r\n--ab --\r\n", kForm},
      {"BoundaryOutsideTheSet", "multipart/form-data; boundary=a@b",
       "--a@b\r\n" + Disposition("name=\"a\"") + "\r\n1\r\n--a@b--\r\n", kForm},
      {"BoundaryTwice", kType + "; boundary=" + kB, one_body, kForm},
      {"NoBoundary", "multipart/form-data", one_body, kForm},
      {"UnterminatedQuote", "multipart/form-data; boundary=\"" + kB, one_body,
       kForm},
      {"OtherMultipartType", "multipart/mixed; boundary=" + kB, one_body,
       kForm},
      {"UrlencodedType", "application/x-www-form-urlencoded", "a=1", kForm},
      {"NoContentType", std::nullopt, one_body, kForm},

      // Delimiters, preamble and epilogue.
      {"BoundaryInsideDataWithoutItsPrefix",
       kType,
       Upload("f", "x", "",
              kB + "\r\n--" + kB + "x\r\n-" + kB + "\n--" + kB + "\r\n") +
           Close(),
       0,
       {{"f", "x", "application/octet-stream",
         kB + "\r\n--" + kB + "x\r\n-" + kB + "\n--" + kB + "\r\n"}},
       {}},
      {"PreambleAndEpilogueIgnored",
       kType,
       "This is a preamble\r\n--" + kB + "x\r\n" + one_body +
           "and an epilogue\r\n--" + kB + "\r\n",
       0,
       {},
       one},
      {"PaddingAfterDelimiter",
       kType,
       "--" + kB + " \t\r\n" + Disposition("name=\"a\"") + "\r\n1\r\n" +
           Close(),
       0,
       {},
       one},
      {"CloseWithoutLineEnd",
       kType,
       Field("a", "1") + "--" + kB + "--",
       0,
       {},
       one},
      {"NoParts", kType, Close(), 0, {}, {}},
      {"MissingClosingDelimiter", kType, Field("a", "1"), kForm},
      {"EndsInsideHeaders", kType, "--" + kB + "\r\n" + Disposition("name=a"),
       kForm},
      {"EndsInsideData", kType, Field("a", "1") + "--" + kB + "\r\n", kForm},
      {"EmptyBody", kType, "", kForm},
      {"NoDelimiterAtAll", kType, "just text", kForm},
      {"LfOnlyLineEnds", kType,
       "--" + kB + "\n" +
           "Content-Disposition: form-data; name=\"a\"\n\n1\n--" + kB + "--\n",
       kForm},
      {"LfOnlyInHeaders", kType,
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\n\r\n1\r\n" +
           Close(),
       kForm},

      // Files and their data.
      {"ZeroBytesAndCrsInFile",
       kType,
       Upload("f", "z.bin", "application/x-thing", "\0\r\0\r\r\n\0"s) + Close(),
       0,
       {{"f", "z.bin", "application/x-thing", "\0\r\0\r\r\n\0"s}},
       {}},
      {"EmptyFileAndEmptyFilename",
       kType,
       Upload("f", "", "", "") + Upload("g", "e.txt", "text/plain", "") +
           Close(),
       0,
       {{"f", "", "application/octet-stream", ""},
        {"g", "e.txt", "text/plain", ""}},
       {}},
      {"FilenameIsNotAPath",
       kType,
       Upload("f", "../../etc/passwd", "", "x") +
           Upload("g", "C:\\Users\\me\\a.txt", "", "y") + Close(),
       0,
       {{"f", "../../etc/passwd", "application/octet-stream", "x"},
        {"g", "C:\\Users\\me\\a.txt", "application/octet-stream", "y"}},
       {}},
      {"BackslashEscapes",
       kType,
       Part(Disposition("name=\"a\\\"b\\\\c\\d\"; filename=\"\\\"q\\\".txt\""),
            "x") +
           Close(),
       0,
       {{"a\"b\\c\\d", "\"q\".txt", "application/octet-stream", "x"}},
       {}},
      {"TokenParameters",
       kType,
       Part(Disposition("name=f; filename=plain.txt"), "x") + Close(),
       0,
       {{"f", "plain.txt", "application/octet-stream", "x"}},
       {}},
      {"ExtendedFilenameWins",
       kType,
       Part(Disposition("name=\"f\"; filename=\"fallback.txt\"; "
                        "filename*=UTF-8''%E2%82%AC%20rates.txt"),
            "x") +
           Close(),
       0,
       {{"f", "\xe2\x82\xac rates.txt", "application/octet-stream", "x"}},
       {}},
      {"ExtendedFilenameAlone",
       kType,
       Part(Disposition("name=\"f\"; filename*=utf-8'en'a%2Fb"), "x") + Close(),
       0,
       {{"f", "a/b", "application/octet-stream", "x"}},
       {}},
      // Percent coding only: "+" is no space here, as it is in form data;
      // an escape may stand for a byte above 0x7F (of a UTF-8 sequence)
      // and for "%" itself.
      {"ExtendedFilenamePlusStays",
       kType,
       Part(Disposition("name=\"f\"; filename*=UTF-8''a+b%2B%25%C3%A9"), "x") +
           Close(),
       0,
       {{"f", "a+b+%\xc3\xa9", "application/octet-stream", "x"}},
       {}},
      {"ExtendedFilenameOtherCharset", kType,
       Part(Disposition("name=\"f\"; filename*=ISO-8859-1''%E9"), "x") +
           Close(),
       kForm},
      {"ExtendedFilenameNotUtf8", kType,
       Part(Disposition("name=\"f\"; filename*=UTF-8''%E9"), "x") + Close(),
       kForm},
      {"ExtendedFilenameZeroByte", kType,
       Part(Disposition("name=\"f\"; filename*=UTF-8''a%00b"), "x") + Close(),
       kForm},
      {"ExtendedFilenameLineFeed", kType,
       Part(Disposition("name=\"f\"; filename*=UTF-8''a%0Ab"), "x") + Close(),
       kForm},
      {"ExtendedFilenameBadEscape", kType,
       Part(Disposition("name=\"f\"; filename*=UTF-8''a%4"), "x") + Close(),
       kForm},
      {"ContentTypeKeptWithParameters",
       kType,
       Upload("f", "a.txt", " text/plain; charset=utf-8 ", "x") + Close(),
       0,
       {{"f", "a.txt", "text/plain; charset=utf-8", "x"}},
       {}},
      {"OtherHeadersIgnored",
       kType,
       Part("content-disposition: Form-Data; Name=\"f\"; FILENAME=\"a\"\r\n"
            "Content-Transfer-Encoding: base64\r\nX-Other: 1\r\n",
            "eA==") +
           Close(),
       0,
       {{"f", "a", "application/octet-stream", "eA=="}},
       {}},
      {"FirstFileOfANameAnswers",
       kType,
       Upload("f", "1", "", "one") + Upload("f", "2", "", "two") + Close(),
       0,
       {{"f", "1", "application/octet-stream", "one"},
        {"f", "2", "application/octet-stream", "two"}},
       {}},

      // Text fields: bytes as sent, no URL decoding.
      {"TextFieldsAsPairs",
       kType,
       Field("a", "x+y%20z&b=c") + Field("", "empty name") + Field("a", "2") +
           Field("e", "") + Close(),
       0,
       {},
       {{"a", "x+y%20z&b=c"}, {"", "empty name"}, {"a", "2"}, {"e", ""}}},
      {"TextWithZeroByteIsNull",
       kType,
       Field("z", "a\0b"s) + Field("y", "ok") + Close(),
       0,
       {},
       {{"z", std::nullopt}, {"y", "ok"}}},
      {"FilesAndFieldsMixed",
       kType,
       Field("t", "1") + Upload("f", "a", "", "d") + Field("u", "2") + Close(),
       0,
       {{"f", "a", "application/octet-stream", "d"}},
       {{"t", "1"}, {"u", "2"}}},

      // Part headers that are refused.
      {"MissingName", kType, Part(Disposition("filename=\"a\""), "x") + Close(),
       kForm},
      {"NameTwice", kType,
       Part(Disposition("name=\"a\"; name=\"b\""), "x") + Close(), kForm},
      {"OtherParameterTwice", kType,
       Part(Disposition("name=\"a\"; x=1; x=2"), "x") + Close(), kForm},
      {"OtherParameterTwiceInAnotherCase", kType,
       Part(Disposition("name=\"a\"; size=1; SIZE=\"1\""), "x") + Close(),
       kForm},
      {"OtherParametersOnceEach",
       kType,
       Part(Disposition("name=\"a\"; x=1; y=2; creation-date=\"now\""), "x") +
           Close(),
       0,
       {},
       {{"a", "x"}}},
      {"SixteenParameters",
       kType,
       Part(Disposition("name=\"a\"" + Parameters(15)), "x") + Close(),
       0,
       {},
       {{"a", "x"}}},
      {"SeventeenParameters", kType,
       Part(Disposition("name=\"a\"" + Parameters(16)), "x") + Close(), kForm},
      {"UnescapedQuoteInFilename", kType,
       Part(Disposition("name=\"f\"; filename=\"a\"b.txt\""), "x") + Close(),
       kForm},
      {"FilenameTwice", kType,
       Part(Disposition("name=\"a\"; filename=\"b\"; filename=\"c\""), "x") +
           Close(),
       kForm},
      {"NotFormData", kType,
       Part("Content-Disposition: attachment; name=\"a\"\r\n", "x") + Close(),
       kForm},
      {"NoDisposition", kType,
       Part("Content-Type: text/plain\r\n", "x") + Close(), kForm},
      {"NoHeadersAtAll", kType, Part("", "x") + Close(), kForm},
      {"DispositionTwice", kType,
       Part(Disposition("name=\"a\"") + Disposition("name=\"a\""), "x") +
           Close(),
       kForm},
      {"ContentTypeTwice", kType,
       Upload("f", "a", "text/plain", "x")
               .insert(("--" + kB + "\r\n").size(),
                       "Content-Type: text/html\r\n") +
           Close(),
       kForm},
      {"FoldedHeaderLine", kType,
       Part("Content-Disposition: form-data;\r\n name=\"a\"\r\n", "x") +
           Close(),
       kForm},
      {"ControlByteInHeader", kType,
       Part(Disposition("name=\"a\x01\""), "x") + Close(), kForm},
      {"BareCrInHeader", kType,
       Part(Disposition("name=\"a\rb\""), "x") + Close(), kForm},
      {"HeaderWithoutColon", kType,
       Part(Disposition("name=\"a\"") + "junk\r\n", "x") + Close(), kForm},
      {"SpaceBeforeColon", kType,
       Part("Content-Disposition : form-data; name=\"a\"\r\n", "x") + Close(),
       kForm},
      {"UnterminatedQuotedName", kType,
       Part(Disposition("name=\"a"), "x") + Close(), kForm},
      {"ParameterWithoutValue", kType,
       Part(Disposition("name=\"a\"; filename"), "x") + Close(), kForm},

      // A part of header lines only: the CR LF after them belongs to the
      // next delimiter, so its body is absent (RFC 2046) and its value
      // empty, wherever it stands.  Taking the next part as its value
      // would let a front end and the program read different fields.
      {"HeaderOnlyPartFirst",
       kType,
       HeaderOnly(Disposition("name=\"a\"")) + Field("b", "2") + Close(),
       0,
       {},
       {{"a", ""}, {"b", "2"}}},
      {"HeaderOnlyPartInTheMiddle",
       kType,
       Field("x", "1") + HeaderOnly(Disposition("name=\"a\"")) +
           Field("b", "2") + Close(),
       0,
       {},
       {{"x", "1"}, {"a", ""}, {"b", "2"}}},
      {"HeaderOnlyPartLast",
       kType,
       Field("x", "1") + HeaderOnly(Disposition("name=\"a\"")) + Close(),
       0,
       {},
       {{"x", "1"}, {"a", ""}}},
      {"HeaderOnlyPartsInARow",
       kType,
       HeaderOnly(Disposition("name=\"a\"")) +
           HeaderOnly(Disposition("name=\"b\"")) + Close(),
       0,
       {},
       {{"a", ""}, {"b", ""}}},
      {"HeaderOnlyPartBeforeCloseWithoutLineEnd",
       kType,
       HeaderOnly(Disposition("name=\"a\"")) + "--" + kB + "--",
       0,
       {},
       {{"a", ""}}},
      {"HeaderOnlyPartBeforePaddedDelimiter",
       kType,
       HeaderOnly(Disposition("name=\"a\"")) + "--" + kB + " \t\r\n" +
           Disposition("name=\"b\"") + "\r\n2\r\n" + Close(),
       0,
       {},
       {{"a", ""}, {"b", "2"}}},
      {"HeaderOnlyFilePart",
       kType,
       HeaderOnly(Disposition("name=\"f\"; filename=\"e.txt\"") +
                  "Content-Type: text/plain\r\n") +
           Field("b", "2") + Close(),
       0,
       {{"f", "e.txt", "text/plain", ""}},
       {{"b", "2"}}},
      {"DataStartingLikeADelimiterIsData",
       kType,
       Part(Disposition("name=\"a\""), "--" + kB + "x") + Close(),
       0,
       {},
       {{"a", "--" + kB + "x"}}},
      {"HeaderOnlyPartWithoutAnyDelimiterAfterIt", kType,
       HeaderOnly(Disposition("name=\"a\"")), kForm},

      // A nested multipart/mixed part (HTML 4's way of sending several
      // files in one field; no current browser sends it) is no file: it
      // is a text field holding its raw body.
      {"NestedMultipartMixedIsATextField",
       kType,
       Part(Disposition("name=\"files\"") +
                "Content-Type: multipart/mixed; boundary=inner\r\n",
            "--inner\r\nContent-Disposition: file; "
            "filename=\"a.txt\"\r\n\r\nA\r\n--inner--") +
           Close(),
       0,
       {},
       {{"files",
         "--inner\r\nContent-Disposition: file; "
         "filename=\"a.txt\"\r\n\r\nA\r\n--inner--"}}},

      // The limits.
      {"HeadersAtTheLimit",
       kType,
       Part(HeadersOfSize(CGI_REQUEST_MULTIPART_MAX_HEADER_LENGTH), "x") +
           Close(),
       0,
       {},
       {{"big", "x"}}},
      {"HeadersPastTheLimit", kType,
       Part(HeadersOfSize(CGI_REQUEST_MULTIPART_MAX_HEADER_LENGTH + 1), "x") +
           Close(),
       kForm},
      {"PartsPastTheLimit", kType,
       ManyFields(CGI_REQUEST_MULTIPART_MAX_PARTS + 1), kForm},
  };
}

// Carries the row for the TEST_P below. Its tests run under the prefix Bodies/, which keeps them a
// suite apart from the plain TEST(Multipart, ...) cases that share the name without using this
// class.
class Multipart : public testing::TestWithParam<Case> {};

TEST_P(Multipart, StoresWhatTheBodyHolds) {
  const Case &c = GetParam();
  Outcome expected{c.result, c.files, c.pairs};
  auto r = RunChild(Post(c.content_type, c.body),
                    [&c] { return ReadAndParse(c.body); });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, ShowOutcome(expected));
}

// The row's name becomes the test's name, so it has to be unique in the table and made of letters,
// digits and underscores only; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Bodies, Multipart, testing::ValuesIn(Cases()),
                         [](const auto &param) { return param.param.name; });

// Every part up to the limit is kept, in order.
TEST(MultipartLimits, PartsAtTheLimit) {
  constexpr size_t kParts = CGI_REQUEST_MULTIPART_MAX_PARTS;
  std::string body;
  for (size_t i = 0; i < kParts; ++i) {
    const std::string n = std::to_string(i);
    // Even parts are fields and odd ones files, each with its own position in its name and data.
    // Both lists can then be checked for order as well as for their count.
    body += i % 2 == 0 ? Field("t" + n, n) : Upload("f" + n, n, "", n);
  }
  body += Close();
  auto r = RunChild(Post(kType, body), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    std::string s =
        "result=" + std::to_string(cgi_request_parse_multipart(req));
    size_t i = 0;
    int wrong = 0;
    // Pairs came from the even parts, so i goes up in twos from 0 and the third pair must be t4.
    // Behind the last pair i is twice their number, hence the division when the count is printed.
    for (const GList *l = cgi_request_get_parsed_data(req); l != nullptr;
         l = l->next, i += 2) {
      const auto *p = static_cast<const CgiRequestParam *>(l->data);
      wrong += g_strcmp0(p->key, ("t" + std::to_string(i)).c_str()) != 0;
    }
    s += " pairs=" + std::to_string(i / 2);
    // Files came from the odd parts, so the count in twos starts at 1. After 5000 files i is
    // 10001, and integer division drops the half to give 5000 again.
    i = 1;
    for (const GList *l = cgi_request_get_files(req); l != nullptr;
         l = l->next, i += 2) {
      const auto *f = static_cast<const CgiRequestFile *>(l->data);
      wrong += std::string(f->data, static_cast<size_t>(f->length)) !=
               std::to_string(i);
    }
    s += " files=" + std::to_string(i / 2) + " wrong=" + std::to_string(wrong);
    cgi_request_free(req);
    return s;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "result=0 pairs=5000 files=5000 wrong=0");
}

// What a parse leaves with the request stays within the bound the header
// states: the body's length plus 96 bytes per part (and the few blocks'
// own overhead).
TEST(MultipartLimits, KeptMemoryWithinTheBound) {
  std::string files;
  for (size_t i = 0; i < CGI_REQUEST_MULTIPART_MAX_PARTS; ++i) {
    // A file part kept very short, with one letter of name, no filename and no data. Many such
    // parts test the allowance per part, as the body itself adds little for each.
    files += Part(Disposition("name=f; filename=\"\""), "");
  }
  // Three bodies that strain different terms of the bound: the most files, the most text fields,
  // and a single field of 4,000,000 bytes, where the size of the copied value counts and the
  // allowance per part hardly does.
  const std::string bodies[] = {
      files + Close(),
      ManyFields(CGI_REQUEST_MULTIPART_MAX_PARTS),
      Field("big", std::string(4000000, 'v')) + Close(),
  };
  for (const std::string &body : bodies) {
    auto r = RunChild(Post(kType, body), [] {
      CgiRequest *req = nullptr;
      cgi_request_read(&req);
      const gint64 length = cgi_request_get_data_length(req);
      // Taken after the read, so that the body's own block is not charged to the parse. glibc
      // counts large blocks obtained by mmap in hblkhd and the rest in uordblks; the difference
      // below needs both, or the big value could go unseen.
      const struct mallinfo2 before = mallinfo2();
      const int result = cgi_request_parse_multipart(req);
      const struct mallinfo2 after = mallinfo2();
      const size_t parts =
          g_list_length(const_cast<GList *>(cgi_request_get_parsed_data(req))) +
          g_list_length(const_cast<GList *>(cgi_request_get_files(req)));
      const size_t kept =
          (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
      // For the single large field the body is 4,000,074 bytes, so with 96 for its one part and
      // 4096 for the blocks' overhead the bound is 4,004,266. The parts are counted from the
      // lists, after the second snapshot.
      const size_t bound = static_cast<size_t>(length) + 96 * parts + 4096;
      cgi_request_free(req);
      return std::to_string(result) + " " +
             (kept <= bound
                  ? "within"
                  : std::to_string(kept) + " > " + std::to_string(bound));
    });
    EXPECT_EQ(r.report, "0 within");
  }
}

// When the text block cannot be had, the parse ends the process (GLib's
// rule for memory that runs out) before anything is stored: never does it
// come back with part of the fields.
TEST(MultipartLimits, NoMemoryEndsTheProcess) {
#ifdef PLAINCGI_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit allows";
#endif
  if (!plaincgi_test::AddressSpaceLimitHolds()) {
    GTEST_SKIP() << plaincgi_test::kNoAddressSpaceLimit;
  }
  // The one value is 3 MiB, more than the 1 MiB passed to LimitAddressSpace() below, so the block
  // for the texts is what cannot be had. The small field comes first: a parser that stored as it
  // went would already hold it by then.
  const std::string body =
      Field("a", "1") + Field("big", std::string(3 << 20, 'v')) + Close();
  auto r = RunChild(Post(kType, body), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    // The limit is set between read and parse. Set any earlier, it could stop the read of the
    // body, and the test would no longer say anything about the parse.
    if (!LimitAddressSpace(1 << 20)) {
      return std::string("no statm");
    }
    const int result = cgi_request_parse_multipart(req);
    return "parse answered " + std::to_string(result);
  });
  EXPECT_FALSE(r.exited_cleanly);
  // GLib ends the process with a signal when an allocation fails, not with an exit code. Should
  // the parse come back after all, its answer is in the report and is printed here.
  EXPECT_TRUE(WIFSIGNALED(r.wait_status)) << r.report;
  EXPECT_EQ(r.report, "");
}

TEST(Multipart, NullArguments) {
  EXPECT_EQ(cgi_request_parse_multipart(nullptr),
            CGI_REQUEST_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(cgi_request_get_files(nullptr), nullptr);
  EXPECT_EQ(cgi_request_get_file(nullptr, "f"), nullptr);
  auto r = RunChild(Post(kType, Upload("f", "a", "", "x") + Close()), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    cgi_request_parse_multipart(req);
    // The request does hold a file at this point, so both null answers come from the lookup itself
    // and not from an empty list.
    const bool null_name = cgi_request_get_file(req, nullptr) == nullptr;
    const bool unknown = cgi_request_get_file(req, "g") == nullptr;
    cgi_request_free(req);
    return std::to_string(null_name) + std::to_string(unknown);
  });
  EXPECT_EQ(r.report, "11");
}

// A request parsed once, either way, answers 6 to the second parse and
// keeps what it holds; a parse that stored nothing may be repeated.
TEST(Multipart, ParsedOnce) {
  const std::string body =
      Field("a", "1") + Upload("f", "n", "", "x") + Close();
  auto r = RunChild(Post(kType, body), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    // Three digits: the first parse stores, then the multipart and the urlencoded parser each
    // answer 6. The 0 handed to Stored() only fills the result in its text; what matters there is
    // that the file and the pair are unchanged.
    std::string s = std::to_string(cgi_request_parse_multipart(req));
    s += std::to_string(cgi_request_parse_multipart(req));
    s += std::to_string(cgi_request_parse(req));
    s += " " + Stored(req, 0);
    cgi_request_free(req);
    return s;
  });
  EXPECT_EQ(r.report,
            "066 result=0 files: [f|n|application/octet-stream|1:x] "
            "pairs: [a=\"1\"]");

  // Pairs from the urlencoded parser block the multipart one.
  r = RunChild(Post(kType, "a=1&" + body), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    // This parser answers 0 although CONTENT_TYPE names multipart/form-data, so it does not go by
    // the type. The "a=1&" in front of the body gives it a pair to store, and the multipart parse
    // is then refused without adding files.
    std::string s = std::to_string(cgi_request_parse(req));
    s += std::to_string(cgi_request_parse_multipart(req));
    s += std::to_string(cgi_request_get_files(req) == nullptr);
    cgi_request_free(req);
    return s;
  });
  EXPECT_EQ(r.report, "061");

  // Only files stored: the urlencoded parser must not split the body.
  r = RunChild(Post(kType, Upload("f", "n", "", "a=1") + Close()), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    // No text field was sent, so the list of pairs is still empty after this parse. The 6 that
    // follows shows that stored files count as well; the data "a=1" would otherwise have turned up
    // as a pair.
    std::string s = std::to_string(cgi_request_parse_multipart(req));
    s += std::to_string(cgi_request_parse(req));
    s += std::to_string(cgi_request_get_parsed_data(req) == nullptr);
    cgi_request_free(req);
    return s;
  });
  EXPECT_EQ(r.report, "061");

  r = RunChild(Post(kType, Close()), [] {
    CgiRequest *req = nullptr;
    cgi_request_read(&req);
    // A body of nothing but the closing delimiter is valid and holds no parts. With nothing stored
    // the second parse runs again and answers 0, not 6.
    std::string s = std::to_string(cgi_request_parse_multipart(req));
    s += std::to_string(cgi_request_parse_multipart(req));
    cgi_request_free(req);
    return s;
  });
  EXPECT_EQ(r.report, "00");
}

// Before the body step there is no body to split.
TEST(Multipart, HeadersOnly) {
  auto r = RunChild(Post(kType, Field("a", "1") + Close()), [] {
    CgiRequest *req = nullptr;
    cgi_request_read_headers(&req);
    // The complete body is waiting on standard input, so the answer is not about a malformed text:
    // the headers step has not read it and the request holds nothing to split.
    const int result = cgi_request_parse_multipart(req);
    cgi_request_free(req);
    return std::to_string(result);
  });
  EXPECT_EQ(r.report, std::to_string(CGI_REQUEST_ERROR_FORM));
}

// -- wiping ----------------------------------------------------------------

constexpr char kMarker[] = "Mk9pQwiped";

// No released block holds the marker: not the body, and not the names,
// filenames, content types and values copied from it; nor anything a parse
// that fails at the very end leaves behind.
TEST(MultipartWipe, NothingFreedHoldsTheMarker) {
  if (!wipe_shim_available()) GTEST_SKIP() << "free() is not interposed";
  const std::string m = kMarker;
  // The marker stands in each place a parse copies from: name and value of a field, then name,
  // filename, type and data of a file. In the last part %4d decodes to M, so there the marker
  // exists only in the decoded filename and not in the body, which tests the decoder's own
  // buffers.
  const std::string parts =
      Field(m, m) + Upload(m + "f", m + ".txt", "text/" + m, m) +
      Part(Disposition("name=\"x\"; filename*=UTF-8''%4dk9pQwiped"), "");
  // Without the closing delimiter the parse fails only after it has gone through every part, when
  // the most copies exist that have to be wiped on the way out.
  for (const std::string &body : {parts + Close(), parts}) {
    auto r = RunChild(Post(kType, body), [] {
      int result = -1;
      // The scan spans the request's whole life, because the body is released only with the
      // request. The result leaves through a captured reference, as the scan returns its own
      // counts.
      const auto scan = plaincgi_test::ScanFrees(kMarker, [&result] {
        CgiRequest *req = nullptr;
        cgi_request_read(&req);
        result = cgi_request_parse_multipart(req);
        cgi_request_free(req);
      });
      // A copy released unwiped proves that the shim sees releases.
      const auto control =
          plaincgi_test::ScanFrees(kMarker, [] { g_free(g_strdup(kMarker)); });
      return std::to_string(result) + " " + std::to_string(scan.hits) + " " +
             std::to_string(control.hits) +
             (scan.frees > 0 ? "" : " no frees seen");
    });
    EXPECT_TRUE(r.exited_cleanly);
    // The digits are the parse's result, the marker hits during the request and those of the
    // control. 7 is the form error for the unclosed body; the hits must be 0 in both cases and the
    // control exactly 1.
    EXPECT_EQ(r.report, body == parts ? "7 0 1" : "0 0 1");
  }
}

// -- property: random parts, built into a body, come back as they were -------

// A random byte string of up to `max` bytes from `alphabet` (all bytes when
// empty).
std::string Random(std::mt19937 &rng, size_t max, std::string_view alphabet) {
  std::string s(std::uniform_int_distribution<size_t>(0, max)(rng), '\0');
  for (char &c : s) {
    // The distribution runs over int and is cast down, because the standard does not allow char as
    // its type. The range 0 to 255 covers every byte value, zero included.
    c = alphabet.empty()
            ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
            : alphabet[std::uniform_int_distribution<size_t>(
                  0, alphabet.size() - 1)(rng)];
  }
  return s;
}

TEST(MultipartProperty, RandomPartsComeBack) {
  auto r = RunChild({}, [] {
    plaincgi_test::CgiEnv env;
    // The fixed seed makes a failure repeatable, with the same rounds in the same order on one
    // standard library. The draws share this generator, so adding or moving one changes all bodies
    // after it.
    std::mt19937 rng(20260101);
    const std::string name_bytes =
        "abcXYZ019 -_.\"\\/%;=:'\x80\xc3\xa9\xff"s;  // no controls
    const std::string boundary_bytes =
        "abcdefghijklmnopqrstuvwxyz0123456789'()+_,-./:=?";
    std::string report;
    for (int round = 0; round < 300 && report.empty(); ++round) {
      // A boundary of 20-70 characters, which random data will not hold.
      std::string boundary = Random(rng, 50, boundary_bytes);
      // The tail of 20 q's cannot occur in the text fields, the preamble or the epilogue, whose
      // alphabets have no q, and in random file bytes it is too unlikely to matter. Together with
      // up to 50 characters in front it stays within the accepted 70.
      boundary += std::string(20, 'q');
      const bool quote = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      const std::string type = "multipart/form-data; boundary=" +
                               (quote ? Quoted(boundary) : boundary);
      Outcome expected{0, {}, {}};
      std::string body = Random(rng, 40, "pre amble\r\n-");
      // A delimiter has to start a line. With a preamble that takes a CR LF of its own; without
      // one the first delimiter stands at the very start of the body.
      if (!body.empty()) body += "\r\n";
      const int parts = std::uniform_int_distribution<int>(0, 12)(rng);
      for (int i = 0; i < parts; ++i) {
        const std::string name = Random(rng, 12, name_bytes);
        const bool is_file = std::uniform_int_distribution<int>(0, 1)(rng);
        // Files draw from all byte values, text from CR, LF, dashes and two letters, which often
        // produces beginnings of a delimiter. The s suffix keeps the zero byte in that alphabet; a
        // plain literal would end before it, and no text would test the null value.
        std::string data = Random(rng, 600, is_file ? "" : "ab\r\n-\0"s);
        std::string headers =
            "Content-Disposition: form-data; name=" + Quoted(name);
        if (is_file) {
          const std::string filename = Random(rng, 16, name_bytes);
          // Every third file comes without a Content-Type.
          const bool typed = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
          const std::string type_text =
              typed ? "application/x-" + Random(rng, 8, "abc") : "";
          headers += "; filename=" + Quoted(filename) + "\r\n";
          if (!type_text.empty())
            headers += "Content-Type: " + type_text + "\r\n";
          expected.files.push_back(
              {name, filename,
               type_text.empty() ? "application/octet-stream" : type_text,
               data});
        } else {
          headers += "\r\n";
          // The parser stores a text that holds a zero byte with a null value, since a C string
          // could not show where it ends. The expectation follows the same rule.
          expected.pairs.push_back({name, data.find('\0') == std::string::npos
                                              ? Text(data)
                                              : std::nullopt});
        }
        body += "--" + boundary + "\r\n" + headers + "\r\n" + data + "\r\n";
      }
      // The epilogue follows the two dashes directly and need not begin with a line end, so the
      // parser has to ignore what comes after the closing delimiter even on the same line.
      body += "--" + boundary + "--" + Random(rng, 20, "epilogue\r\n-");
      env.Set(plaincgi_test::kRequestMethod, "POST");
      env.Set(plaincgi_test::kContentType, type);
      env.Set(plaincgi_test::kContentLength, std::to_string(body.size()));
      env.SetStdin(body);
      CgiRequest *req = nullptr;
      cgi_request_read(&req);
      // The parse is an argument of the call, so it has finished before Stored() walks the lists.
      // The text it returns holds copies, and the request can be freed before the comparison.
      const std::string got = Stored(req, cgi_request_parse_multipart(req));
      cgi_request_free(req);
      if (got != ShowOutcome(expected)) {
        report = "round " + std::to_string(round) + ": " + got +
                 "\n expected " + ShowOutcome(expected);
      }
    }
    return report.empty() ? "all rounds" : report;
  });
  EXPECT_TRUE(r.exited_cleanly);
  EXPECT_EQ(r.report, "all rounds");
}

}  // namespace
