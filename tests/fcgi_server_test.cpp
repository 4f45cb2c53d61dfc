// The persistent mode over one connection: the record layer's tables, then
// whole streams sent by a test peer over a socketpair to a server made for
// that connection, with the program's side (read, print) in this thread.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fcgi_client.h"
#include "plaincgi.h"
#include "server/params.h"
#include "server/record.h"
#include "server/server.h"

namespace fc = plaincgi_test::fcgi;
namespace rec = plaincgi::fcgi;

namespace {

// ---- the record layer ----------------------------------------------------

const guchar *Bytes(const std::string &s) {
  // The pointer borrows the string's own bytes, so the string must outlive its use. Zero bytes
  // inside are kept, but the length has to be passed separately.
  return reinterpret_cast<const guchar *>(s.data());
}

// Headers laid out by the test peer are read by parse_header, then one made by build_header is
// compared with the peer's bytes, so both directions are held to the same layout.
TEST(FcgiRecord, HeaderFieldsAndVersion) {
  struct Case {
    std::string bytes;
    bool ok;
    guchar type;
    guint16 id;
    guint16 length;
    guchar padding;
  };
  // The two bytes of 0x0102 and of 0x0304 differ, so a swapped byte order shows: the id would read
  // 0x0201. 65535 and 255 are the largest values that the two-byte and one-byte fields hold. The
  // last argument of Record is the version, and 0, 2 and 0xff must be refused.
  const std::vector<Case> cases = {
      {fc::Record(fc::kStdin, 0x0102, std::string(0x0304, 'x'), 5), true,
       fc::kStdin, 0x0102, 0x0304, 5},
      {fc::Record(fc::kParams, 0xffff, std::string(65535, 'x'), 255), true,
       fc::kParams, 0xffff, 65535, 255},
      {fc::Record(fc::kBeginRequest, 1, "", 0, 0), false, 0, 0, 0, 0},
      {fc::Record(fc::kBeginRequest, 1, "", 0, 2), false, 0, 0, 0, 0},
      {fc::Record(fc::kBeginRequest, 1, "", 0, 0xff), false, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    rec::Header h = {};
    ASSERT_EQ(rec::parse_header(Bytes(c.bytes), &h), c.ok);
    // A refused header promises nothing about its fields, so they are compared only after success.
    if (!c.ok) continue;
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.request_id, c.id);
    EXPECT_EQ(h.content_length, c.length);
    EXPECT_EQ(h.padding_length, c.padding);
  }
  // build_header writes just the 8 header bytes, so the expected record, which also carries 65535
  // content bytes and its padding, is cut down to its first 8.
  guchar built[8];
  rec::build_header(built, rec::kStdout, 0xabcd, 65535, 255);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(built), 8),
            fc::Record(fc::kStdout, 0xabcd, std::string(65535, 'x'), 255)
                .substr(0, 8));
}

TEST(FcgiRecord, BeginEndAndUnknownType) {
  rec::BeginRequest b = {};
  const std::string begin = fc::Begin(7, fc::kAuthorizer, fc::kKeepConn);
  // Begin returns a whole record. The 8 added to the pointer skips its header, and the 8 passed as
  // length is the size of the body that remains.
  EXPECT_TRUE(rec::parse_begin_request(Bytes(begin) + 8, 8, &b));
  EXPECT_EQ(b.role, fc::kAuthorizer);
  EXPECT_EQ(b.flags, fc::kKeepConn);
  // Only a body of exactly 8 bytes is accepted. 7 and 9 sit on either side of that, and 0 and
  // 65535 are the ends of what a header can declare.
  for (size_t length : {0, 7, 9, 65535}) {
    const std::string content(length, '\1');
    EXPECT_FALSE(rec::parse_begin_request(Bytes(content), length, &b))
        << length;
  }
  guchar end[rec::kEndRequestRecord];
  // The status 0x01020304 must come out high byte first as 1, 2, 3, 4, followed by the protocol
  // status 3 and three zero bytes. The expected string is given its length of 8 because it
  // contains zeros.
  rec::build_end_request(end, 0x1234, 0x01020304, rec::kUnknownRole);
  EXPECT_EQ(
      std::string(reinterpret_cast<char *>(end), sizeof end),
      fc::Record(fc::kEndRequest, 0x1234, std::string("\1\2\3\4\3\0\0\0", 8)));
  guchar unknown[rec::kUnknownTypeRecord];
  // The type that was not understood travels in the first content byte, so 200 becomes 0xc8
  // followed by seven zeros. The record itself carries id 0.
  rec::build_unknown_type(unknown, 200);
  EXPECT_EQ(
      std::string(reinterpret_cast<char *>(unknown), sizeof unknown),
      fc::Record(fc::kUnknownType, 0, std::string("\xc8\0\0\0\0\0\0\0", 8)));
}

// Every way a pair's lengths can run past its stream, and the ways that
// are right.
TEST(FcgiRecord, PairLengthsCheckedAgainstTheStream) {
  // The pairs are those expected before the walk stops, and malformed tells whether it stops on an
  // error or at the proper end. A row can have both pairs and an error.
  struct Case {
    const char *what;
    std::string data;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool malformed;
  };
  // 200 bytes is above 127, the largest length the one-byte form can hold, so this name needs the
  // 4-byte form.
  const std::string long_name(200, 'n');
  // In "value one past the end" the name takes 1 byte, "a", and the value claims 3 while only "bc"
  // is left. In the 2^31-1 rows the top bit of the first 0xff marks the long form and the other 31
  // bits are all set, a length that would overflow a signed 32-bit sum with the offset.
  const std::vector<Case> cases = {
      {"empty stream", "", {}, false},
      {"one short pair", fc::Pair("A", "bc"), {{"A", "bc"}}, false},
      {"4-byte lengths for short strings",
       fc::Length(1, true) + fc::Length(2, true) + "Abc",
       {{"A", "bc"}},
       false},
      {"4-byte name length",
       fc::Pair(long_name, "v"),
       {{long_name, "v"}},
       false},
      {"empty name and value", fc::Pair("", ""), {{"", ""}}, false},
      {"two pairs",
       fc::Pair("A", "1") + fc::Pair("B", ""),
       {{"A", "1"}, {"B", ""}},
       false},
      {"name length cut off", "", {}, false},
      {"only a name length", "\x01", {}, true},
      {"4-byte name length cut", "\x80\x00\x00", {}, true},
      {"4-byte value length cut", std::string("\x01\x80\x00", 3), {}, true},
      {"name past the end",
       "\x05\x00"
       "abc",
       {},
       true},
      {"value past the end",
       "\x01\x05"
       "abcd",
       {},
       true},
      {"value one past the end",
       "\x01\x03"
       "abc",
       {},
       true},
      {"name 2^31-1", std::string("\xff\xff\xff\xff\x00", 5) + "x", {}, true},
      {"value 2^31-1", std::string("\x01\xff\xff\xff\xff", 5) + "x", {}, true},
      {"good pair, then a cut one",
       fc::Pair("A", "b") + "\x02\x02"
                            "a",
       {{"A", "b"}},
       true},
  };
  for (const auto &c : cases) {
    size_t offset = 0;
    rec::Pair pair;
    std::vector<std::pair<std::string, std::string>> got;
    rec::PairStep step;
    // next_pair moves offset past what it has read, and the loop goes on while it yields pairs.
    // The step that stops it is kept, because it alone tells a proper end from a malformed one.
    while ((step = rec::next_pair(Bytes(c.data), c.data.size(), &offset,
                                  &pair)) == rec::PairStep::kPair) {
      // A pair is given as pointers with lengths, so the strings are built from both and not up to
      // a zero byte.
      got.emplace_back(std::string(reinterpret_cast<const char *>(pair.name),
                                   pair.name_length),
                       std::string(reinterpret_cast<const char *>(pair.value),
                                   pair.value_length));
      // An offset past the data would make the following call read outside the string, so the test
      // stops here instead of going on.
      ASSERT_LE(offset, c.data.size()) << c.what;
    }
    EXPECT_EQ(step == rec::PairStep::kMalformed, c.malformed) << c.what;
    // Pairs read before the malformed one still count: the last row yields A=b and then the error.
    EXPECT_EQ(got, c.pairs) << c.what;
  }
}

TEST(FcgiRecord, BuiltPairsReadBackAndRespectTheRoom) {
  guchar out[300];
  size_t used = 0;
  const std::string long_value(150, 'v');
  // used is both input and output: build_pair writes at that position and moves it forward by the
  // bytes it wrote.
  ASSERT_TRUE(rec::build_pair(out, sizeof out, &used, Bytes("N"), 1,
                              Bytes(long_value), long_value.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), used),
            fc::Pair("N", long_value));
  // 1 + 4 + 1 + 150 = 156 used; a second copy does not fit in 300.
  const size_t before = used;
  EXPECT_FALSE(rec::build_pair(out, sizeof out, &used, Bytes("N"), 1,
                               Bytes(long_value), long_value.size()));
  // A refused pair leaves used where it was, so the caller can go on with a smaller pair or send
  // what it already has.
  EXPECT_EQ(used, before);
  EXPECT_TRUE(
      rec::build_pair(out, sizeof out, &used, Bytes(""), 0, Bytes(""), 0));
  // An empty pair still costs two bytes, one zero length for the name and one for the value.
  EXPECT_EQ(used, before + 2);
}

TEST(FcgiRecord, GetValuesAnswersTheThreeNames) {
  // OTHER stands between known names to show that an unknown one is skipped without ending the
  // walk. The answers keep the order in which the names were asked.
  const std::string asked = fc::Pairs({{"FCGI_MAX_CONNS", ""},
                                       {"OTHER", ""},
                                       {"FCGI_MAX_REQS", ""},
                                       {"FCGI_MPXS_CONNS", ""}});
  guchar out[256];
  const size_t n = rec::answer_get_values(Bytes(asked), asked.size(), {1, 1},
                                          out, sizeof out);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n),
            fc::Pairs({{"FCGI_MAX_CONNS", "1"},
                       {"FCGI_MAX_REQS", "1"},
                       {"FCGI_MPXS_CONNS", "0"}}));
  // A malformed list is answered as far as it reads.
  const std::string cut = fc::Pair("FCGI_MAX_REQS", "") + "\x10";
  // The trailing 0x10 announces a name of 16 bytes with nothing behind it. The complete pair
  // before it is still answered, so the result has the length of that one answer.
  EXPECT_EQ(
      rec::answer_get_values(Bytes(cut), cut.size(), {1, 1}, out, sizeof out),
      fc::Pair("FCGI_MAX_REQS", "1").size());
  // What does not fit is left out.
  EXPECT_EQ(rec::answer_get_values(Bytes(asked), asked.size(), {1, 1}, out, 10),
            0u);
}

// ---- whole streams over one connection ------------------------------------

// What the peer saw, and what the program's side reported per request.
struct Served {
  // Everything the server wrote on the connection, in the order it arrived.
  std::vector<fc::Received> records;
  bool complete = false;  // no cut-off record at the end
  // One entry for each request handed to the handler, so the size tells how many requests were
  // served.
  std::vector<std::string> reports;
  // The first accept result other than CGI_REQUEST_OK, which is what ended the serving loop.
  CgiRequestResult end = 0;
};

using Handler = std::function<std::string()>;

// Sends `input` to a server made for one connection (and then shuts the
// peer's write side unless `keep_open`), serves every request with
// `handler`, and collects everything the server sent until it closed.
Served Serve(const std::string &input, const Handler &handler,
             bool keep_open = false, guint timeout_ms = 3000) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair";
    return {};
  }
  const int peer = fds[0];
  // The input may be larger than the socket's buffer, and nothing reads it until the server runs
  // in this thread. Writing it here would block before the server is even made.
  std::thread writer([&] {
    fc::WriteAll(peer, input);
    // Shutting only the write side lets the server see the end of its input while its answers can
    // still come back. With keep_open the server is left waiting for more, as a stalled peer would
    // leave it.
    if (!keep_open) shutdown(peer, SHUT_WR);
  });
  std::string bytes;
  // The answers are drained while the server writes them. Without this, a large output would fill
  // the socket and block the handler's print.
  std::thread reader([&] { bytes = fc::ReadAll(peer, 20000); });
  Served served;
  // The server works on fds[1] from here on. This function closes only the peer's end itself.
  CgiServer *server = plaincgi::fcgi::server_for_connection(fds[1]);
  cgi_server_set_stall_timeout(server, timeout_ms);
  // The handlers do not finish their request. The following accept does it, sending the rest of
  // the output and FCGI_END_REQUEST before it looks for another request.
  while ((served.end = cgi_server_accept(server)) == CGI_REQUEST_OK) {
    served.reports.push_back(handler());
  }
  // The server is closed before the joins, because the reader runs until the server's end of the
  // connection is gone.
  cgi_server_close(server);
  writer.join();
  reader.join();
  // Both threads use this descriptor, so it is closed only after they have been joined. The joins
  // also make it correct to read bytes below.
  close(peer);
  served.records = fc::Split(bytes, &served.complete);
  return served;
}

std::string Code(gint64 n) { return std::to_string(n); }

// Reads the request and prints what it saw: method, query, body, cookie.
std::string Echo() {
  CgiRequest *request = nullptr;
  const CgiRequestResult read = cgi_request_read(&request);
  if (read != CGI_REQUEST_OK) {
    // A print is tried even after a failed read, which shows whether the exchange can still carry
    // an answer. With code 5 the text "refused 5" is 9 bytes, giving the report "read 5 print 9";
    // an aborted exchange gives a negative number instead.
    return "read " + Code(read) + " print " +
           Code(cgi_response_print("refused %d", read));
  }
  const gchar *cookie = cgi_request_get_cookie(request, "c");
  const gint printed = cgi_response_print(
      "q=%s body=%s cookie=%s x=%s", cgi_request_get_query_str(request),
      cgi_request_get_data(request), cookie != nullptr ? cookie : "-",
      cgi_request_get_header(request, "X-Thing") != nullptr
          ? cgi_request_get_header(request, "X-Thing")
          : "-");
  cgi_request_free(request);
  // A positive byte count is reduced to 1 so that the report does not depend on the length of the
  // body. Zero and negative results are passed on as they are.
  return "ok " + Code(printed > 0 ? 1 : printed);
}

// The order matters: KeepConnDecidesWhetherTheConnectionGoesOn changes the query through position
// 1.
const fc::Vars kGet = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}};

// The length is given as text and apart from the body, so a test can declare more or less than it
// sends.
fc::Vars Post(const std::string &length) {
  return {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}};
}

TEST(FcgiServer, ServesAGetAndEndsTheRequest) {
  const Served s = Serve(fc::Request(1, kGet), Echo);
  EXPECT_EQ(s.end, CGI_SERVER_END_ERROR);  // the one connection ended
  EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1"});
  EXPECT_EQ(fc::Stdout(s.records), "q=a=1 body= cookie=- x=-");
  EXPECT_EQ(fc::EndStatus(s.records), 0);
  // There must be at least the output, its empty end record and FCGI_END_REQUEST. The check also
  // keeps the size() - 2 below from wrapping.
  ASSERT_GE(s.records.size(), 3u);
  // The output stream ends with an empty record before FCGI_END_REQUEST.
  const auto &last = s.records[s.records.size() - 2];
  EXPECT_EQ(last.type, fc::kStdout);
  EXPECT_EQ(last.content, "");
  EXPECT_TRUE(s.complete);
}

// The lookup finds the first pairs through an index of their lengths and
// the rest by scanning: the last pair of a name wins on either side of
// that boundary, names of one length are told apart by their bytes, and a
// shorter second request finds nothing of the first.
TEST(FcgiServer, ParamsLookupOnBothSidesOfItsIndex) {
  fc::Vars vars;
  for (int i = 0; i < 150; ++i) {
    vars.push_back({"P" + std::to_string(i), "v" + std::to_string(i)});
  }
  // The overwritten positions choose the side of the index: 3 and 40 are both early, 10 and 100
  // lie apart, and 120 and 140 are both late. P3, P10, P40, P100, P120 and P140 vanish from the
  // set by this.
  vars[3] = {"TWICE_EARLY", "first"};
  vars[40] = {"TWICE_EARLY", "second"};
  vars[10] = {"ACROSS", "before"};
  vars[100] = {"ACROSS", "after"};
  vars[120] = {"TWICE_LATE", "first"};
  vars[140] = {"TWICE_LATE", "second"};
  // P1x has the same length as P11 and shares its first two bytes, so a match on length or on a
  // prefix would return the wrong value.
  vars[149] = {"P1x", "look-alike"};
  vars.push_back({"EMPTY", ""});
  const std::string stream = fc::Pairs(vars);
  rec::Params params;
  // The order is init, append, decode and then lookup. After clear the same object takes a new
  // append and decode without another init, and release comes last.
  ASSERT_TRUE(params.init());
  ASSERT_TRUE(params.append(Bytes(stream), stream.size()));
  ASSERT_TRUE(params.decode());
  struct Case {
    const char *name;
    const char *value;  // nullptr: absent
  };
  // P63, P64 and P65 step across position 64. P10 is absent because ACROSS took its place, P is
  // only a prefix of stored names, and EMPTY must give an empty string, not the nullptr that means
  // absent.
  const std::vector<Case> cases = {
      {"P0", "v0"},        {"P63", "v63"},           {"P64", "v64"},
      {"P65", "v65"},      {"P148", "v148"},         {"P1x", "look-alike"},
      {"P11", "v11"},      {"P10", nullptr},         {"TWICE_EARLY", "second"},
      {"ACROSS", "after"}, {"TWICE_LATE", "second"}, {"EMPTY", ""},
      {"P", nullptr},      {"P1000", nullptr},       {"", nullptr},
  };
  for (const auto &c : cases) {
    const gchar *got = params.lookup(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.value) << c.name;
    }
  }
  params.clear();
  EXPECT_EQ(params.lookup("P0"), nullptr);
  const std::string small = fc::Pairs({{"A", "1"}, {"P0", "again"}});
  ASSERT_TRUE(params.append(Bytes(small), small.size()));
  ASSERT_TRUE(params.decode());
  EXPECT_STREQ(params.lookup("P0"), "again");
  // P1 stood at position 1 of the first set and ACROSS at 10 and 100, so an entry left over from
  // before clear would be found here.
  EXPECT_EQ(params.lookup("P1"), nullptr);
  EXPECT_EQ(params.lookup("P100"), nullptr);
  EXPECT_EQ(params.lookup("ACROSS"), nullptr);
  params.release();
}

TEST(FcgiServer, MetaVariablesComeFromTheParamsNotTheEnvironment) {
  // If the environment already held this variable, neither the header value nor the check in the
  // handler would prove anything.
  ASSERT_EQ(g_getenv("HTTP_X_THING"), nullptr);
  fc::Vars vars = kGet;
  vars.push_back({"HTTP_X_THING", "from-params"});
  vars.push_back({"HTTP_COOKIE", "c=crumb; d=e"});
  // This is the second QUERY_STRING, after the a=1 in kGet, and the last one must win.
  vars.push_back({"QUERY_STRING", "later=wins"});
  // The environment is looked at while the request is still being served, when variables copied
  // into it would show.
  const Served s = Serve(fc::Request(1, vars), [] {
    const std::string r = Echo();
    return r + (g_getenv("HTTP_X_THING") == nullptr ? " env-clean" : " env!");
  });
  EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1 env-clean"});
  EXPECT_EQ(fc::Stdout(s.records),
            "q=later=wins body= cookie=crumb x=from-params");
}

TEST(FcgiServer, BodyComesFromStdinRecordsUnderContentLength) {
  struct Case {
    const char *what;
    std::string length;
    std::string body;
    size_t piece;
    std::string report;
    std::string out;
  };
  // At 65535 bytes a record this body takes four: three full ones make 196605 bytes and the last
  // carries 3395.
  const std::string big(200000, 'b');
  // With "hello" in pieces of 2 and a declared length of 3, the records hold "he", "ll" and "o",
  // so the body ends in the middle of the second one and reads "hel". In the refused rows the
  // program learns of the trouble from its read and can still answer.
  const std::vector<Case> cases = {
      {"one record", "5", "hello", 65535, "ok 1", "q= body=hello cookie=- x=-"},
      {"a record a byte", "5", "hello", 1, "ok 1",
       "q= body=hello cookie=- x=-"},
      {"more than declared: the declared part", "3", "hello", 2, "ok 1",
       "q= body=hel cookie=- x=-"},
      {"less than declared: a read error", "9", "hello", 65535,
       "read 5 print 9", "refused 5"},
      {"declared above the maximum", "4194305", "", 65535, "read 4 print 9",
       "refused 4"},
      {"several full records", "200000", big, 65535, "ok 1",
       "q= body=" + big + " cookie=- x=-"},
  };
  for (const auto &c : cases) {
    const Served s = Serve(
        fc::Begin(1) + fc::Stream(fc::kParams, 1, fc::Pairs(Post(c.length))) +
            fc::Stream(fc::kStdin, 1, c.body, c.piece),
        Echo);
    EXPECT_EQ(s.reports, std::vector<std::string>{c.report}) << c.what;
    EXPECT_EQ(fc::Stdout(s.records), c.out) << c.what;
    // A read the program refused is still a request answered in full, so the status is 0 for the
    // failing rows too.
    EXPECT_EQ(fc::EndStatus(s.records), 0) << c.what;
  }
}

TEST(FcgiServer, ParamsAcrossRecordsAndAtTheirBound) {
  // A pair split in the middle of its lengths and of its value.
  const std::string params = fc::Pairs(kGet);
  std::string split = fc::Begin(1);
  // The 36 bytes of params go out as 12 records of 3. The first pair is 19 bytes long and ends
  // inside the seventh record, so pairs and records do not line up and the server has to join the
  // pieces before decoding.
  for (size_t i = 0; i < params.size(); i += 3) {
    split += fc::Record(fc::kParams, 1, params.substr(i, 3));
  }
  // The empty record ends the params. Without it the body would arrive too early, which
  // MalformedStreamsEndTheConnection shows to be refused.
  split += fc::Record(fc::kParams, 1, "") + fc::Stream(fc::kStdin, 1, "");
  Served s = Serve(split, Echo);
  EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1"});

  // Exactly CGI_SERVER_MAX_PARAMS_LENGTH bytes of params are taken; one
  // more ends the connection.
  for (const size_t extra : {0, 1}) {
    std::string all = fc::Pairs(kGet);
    // Taken off the bound are the pairs already there, the one-byte length of the name, the 8
    // bytes of HTTP_PAD and the 4-byte length of the value. With 36 bytes in kGet the filler is
    // the bound plus extra minus 49.
    const size_t filler = CGI_SERVER_MAX_PARAMS_LENGTH + extra - all.size() -
                          fc::Length(8).size() - 8 - 4;
    all += fc::Pair("HTTP_PAD", std::string(filler, 'p'));
    // This guards the arithmetic above, which would miss the bound if the encoding of a length
    // took another size than assumed.
    ASSERT_EQ(all.size(), CGI_SERVER_MAX_PARAMS_LENGTH + extra);
    s = Serve(fc::Begin(1) + fc::Stream(fc::kParams, 1, all, 65535) +
                  fc::Stream(fc::kStdin, 1, ""),
              Echo);
    EXPECT_EQ(s.reports.size(), extra == 0 ? 1u : 0u) << extra;
    EXPECT_EQ(fc::EndStatus(s.records), extra == 0 ? 0 : -1) << extra;
  }
}

TEST(FcgiServer, NamesAndValuesWithZeroBytesOrNoName) {
  // The explicit lengths keep the zero bytes: 12 + 1 + 1 = 14 for the name and 5 + 1 + 4 = 10 for
  // the value.
  const std::string params =
      fc::Pairs(kGet) + fc::Pair("", "nameless") +
      fc::Pair(std::string("HTTP_X_THING\0B", 14), "hidden") +
      fc::Pair("HTTP_COOKIE", std::string("c=cut\0rest", 10));
  const Served s = Serve(fc::Begin(1) + fc::Stream(fc::kParams, 1, params) +
                             fc::Stream(fc::kStdin, 1, ""),
                         Echo);
  // The name with a zero in it must not pass for HTTP_X_THING, so x stays "-". The cookie value is
  // seen only up to its zero, and the nameless pair disturbs nothing.
  EXPECT_EQ(fc::Stdout(s.records), "q=a=1 body= cookie=cut x=-");
}

// Streams the server must refuse: it closes the connection without
// serving, and without an FCGI_END_REQUEST.
TEST(FcgiServer, MalformedStreamsEndTheConnection) {
  const std::string params = fc::Stream(fc::kParams, 1, fc::Pairs(kGet));
  const std::string body = fc::Stream(fc::kStdin, 1, "");
  struct Case {
    const char *what;
    std::string input;
  };
  // In "a value length past the params" the name is "a" and the value claims 5 bytes where only
  // "b" is left. The cut content keeps the 8 header bytes and 3 of its 36 content bytes, and the
  // cut padding keeps the header and 42 of 200.
  const std::vector<Case> cases = {
      {"version 0",
       fc::Record(fc::kBeginRequest, 1, std::string(8, '\0'), 0, 0)},
      {"version 2", fc::Begin(1).replace(0, 1, "\x02") + params + body},
      {"version 2 in the params",
       fc::Begin(1) + fc::Record(fc::kParams, 1, "", 0, 2) + body},
      {"begin with 7 content bytes",
       fc::Record(fc::kBeginRequest, 1, std::string(7, '\0'))},
      {"begin with 9 content bytes",
       fc::Record(fc::kBeginRequest, 1, std::string("\0\1\0\0\0\0\0\0\0", 9))},
      {"a name length past the params", fc::Begin(1) +
                                            fc::Stream(fc::kParams, 1,
                                                       "\x05\x01"
                                                       "ab") +
                                            body},
      {"a value length past the params", fc::Begin(1) +
                                             fc::Stream(fc::kParams, 1,
                                                        "\x01\x05"
                                                        "ab") +
                                             body},
      {"a 4-byte length cut",
       fc::Begin(1) + fc::Stream(fc::kParams, 1, "\x80\x00") + body},
      {"a length of 2^31-1",
       fc::Begin(1) +
           fc::Stream(fc::kParams, 1, std::string("\x7f\xff\xff\xff\xff", 5)) +
           body},
      {"body before the params end",
       fc::Begin(1) + fc::Record(fc::kParams, 1, fc::Pairs(kGet)) + body},
      {"the same request begun twice",
       fc::Begin(1) + fc::Record(fc::kParams, 1, fc::Pairs(kGet)) +
           fc::Begin(1) + params + body},
      {"header cut at the end", fc::Begin(1) + "\x01\x04\x00"},
      {"content cut at the end",
       fc::Begin(1) +
           fc::Record(fc::kParams, 1, fc::Pairs(kGet)).substr(0, 11)},
      {"padding cut at the end",
       fc::Begin(1) + fc::Record(fc::kParams, 1, "", 200).substr(0, 50)},
  };
  for (const auto &c : cases) {
    const Served s = Serve(c.input, Echo);
    // Echo leaves a report even when its read fails, so an empty list proves that accept did not
    // hand the request to the program.
    EXPECT_TRUE(s.reports.empty()) << c.what;
    EXPECT_EQ(fc::EndStatus(s.records), -1) << c.what;
    EXPECT_EQ(s.end, CGI_SERVER_END_ERROR) << c.what;
  }
}

// Every record type, for the current request and as a management record
// (id 0), arriving between the params and the body of a request: what the
// server answers, and whether the request is still served.
TEST(FcgiServer, EveryRecordTypeBetweenParamsAndBody) {
  struct Case {
    unsigned char type;
    unsigned id;
    std::string content;
    int answer;   // the record type answered, or -1 for none
    bool served;  // request 1 answered as usual
  };
  // Only the 8 content bytes are kept, so the table can send them under a header with another id.
  const std::string begin_content = fc::Begin(2).substr(8);
  const std::vector<Case> cases = {
      // For the current request.
      {fc::kBeginRequest, 1, begin_content, -1, false},  // begun twice
      {fc::kAbortRequest, 1, "", fc::kEndRequest, false},
      {fc::kEndRequest, 1, std::string(8, '\0'), -1, true},
      {fc::kParams, 1, "", -1, true},  // the params ended already: dropped
      {fc::kStdout, 1, "x", -1, true},
      {fc::kStderr, 1, "x", -1, true},
      {fc::kData, 1, "x", -1, true},
      {fc::kGetValues, 1, "", -1, true},
      {fc::kGetValuesResult, 1, "", -1, true},
      {fc::kUnknownType, 1, std::string(8, '\0'), -1, true},
      {0, 1, "", fc::kUnknownType, true},
      {12, 1, "", fc::kUnknownType, true},
      {255, 1, "abc", fc::kUnknownType, true},
      // Management records: only FCGI_GET_VALUES has an answer of its own.
      {fc::kGetValues, 0, fc::Pair("FCGI_MAX_REQS", ""), fc::kGetValuesResult,
       true},
      {fc::kBeginRequest, 0, begin_content, fc::kUnknownType, true},
      {fc::kStdin, 0, "x", fc::kUnknownType, true},
      {fc::kEndRequest, 0, std::string(8, '\0'), fc::kUnknownType, true},
      {99, 0, "", fc::kUnknownType, true},
      // Another request while this one is served.
      {fc::kBeginRequest, 2, begin_content, fc::kEndRequest, true},
      {fc::kStdin, 2, "stray", -1, true},
  };
  for (const auto &c : cases) {
    const std::string what =
        "type " + std::to_string(c.type) + " id " + std::to_string(c.id);
    const Served s =
        Serve(fc::Begin(1) + fc::Stream(fc::kParams, 1, fc::Pairs(Post("2"))) +
                  fc::Record(c.type, c.id, c.content) +
                  fc::Stream(fc::kStdin, 1, "ok"),
              Echo);
    // A report of a failed read does not count as served: there must be exactly one, and it must
    // be "ok 1".
    EXPECT_EQ(s.reports.size() == 1 && s.reports[0] == "ok 1", c.served)
        << what;
    if (c.served) {
      EXPECT_EQ(fc::Stdout(s.records, 1), "q= body=ok cookie=- x=-") << what;
      EXPECT_EQ(fc::EndStatus(s.records, 1), 0) << what;
    }
    int answer = -1;
    // The first record that is not part of request 1's normal answer counts as the reply. For an
    // aborted request its FCGI_END_REQUEST is that reply, so the record is set aside only in rows
    // expected to be served. A begin for id 2 is answered by an end record with id 2, which is
    // found the same way.
    for (const auto &r : s.records) {
      const bool own = r.id == 1 && (r.type == fc::kStdout ||
                                     (r.type == fc::kEndRequest && c.served));
      if (!own && answer < 0) answer = r.type;
    }
    EXPECT_EQ(answer, c.answer) << what;
  }
}

TEST(FcgiServer, ContentAndPaddingAtTheirLargest) {
  const std::string body(65535, 'z');
  // The server has to skip the padding, or it would take padding bytes for the next header. The
  // empty params record ends its stream even with 255 bytes of padding, since only the content
  // length decides that.
  const Served s = Serve(
      fc::Begin(1) + fc::Record(fc::kParams, 1, fc::Pairs(Post("65535")), 255) +
          fc::Record(fc::kParams, 1, "", 255) +
          fc::Record(fc::kStdin, 1, body, 255) + fc::Record(fc::kStdin, 1, ""),
      Echo);
  EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1"});
  EXPECT_EQ(fc::Stdout(s.records), "q= body=" + body + " cookie=- x=-");
}

TEST(FcgiServer, GetValuesAndUnknownTypesAnswered) {
  const std::string asked = fc::Pairs(
      {{"FCGI_MAX_CONNS", ""}, {"FCGI_MAX_REQS", ""}, {"FCGI_MPXS_CONNS", ""}});
  // These records come before any request has begun, and the server must answer them while it
  // still waits for one. Type 12 is sent with id 3 to show that an unknown type is answered for an
  // id other than 0 as well.
  const Served s =
      Serve(fc::Record(fc::kGetValues, 0, asked) +
                fc::Record(fc::kStdin, 0, "x") + fc::Record(200, 0, "") +
                fc::Record(12, 3, "abc") + fc::Request(1, kGet),
            Echo);
  EXPECT_EQ(s.reports.size(), 1u);
  ASSERT_GE(s.records.size(), 4u);
  EXPECT_EQ(s.records[0].type, fc::kGetValuesResult);
  EXPECT_EQ(s.records[0].id, 0u);
  EXPECT_EQ(s.records[0].content, fc::Pairs({{"FCGI_MAX_CONNS", "1"},
                                             {"FCGI_MAX_REQS", "1"},
                                             {"FCGI_MPXS_CONNS", "0"}}));
  // The answers come in the order of the records sent. FCGI_STDIN is a known type, but with id 0
  // it is answered as unknown.
  const unsigned char types[] = {fc::kStdin, 200, 12};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.records[1 + i].type, fc::kUnknownType) << i;
    EXPECT_EQ(
        s.records[1 + i].content,
        std::string(1, static_cast<char>(types[i])) + std::string(7, '\0'))
        << i;
  }
  EXPECT_EQ(fc::EndStatus(s.records), 0);
}

TEST(FcgiServer, OtherRolesAnsweredUnknownRole) {
  // Two of these are roles the protocol defines and two are plain numbers, and the server treats
  // them alike. The same request follows in both streams, so only the flag decides whether it is
  // served.
  for (const unsigned role : {fc::kAuthorizer, fc::kFilter, 0u, 77u}) {
    // Without FCGI_KEEP_CONN the connection ends after the answer.
    Served s = Serve(fc::Begin(5, role) + fc::Request(1, kGet), Echo);
    EXPECT_EQ(fc::EndStatus(s.records, 5), 3)  // FCGI_UNKNOWN_ROLE
        << role;
    EXPECT_TRUE(s.reports.empty()) << role;
    // With it, the next request on the connection is served.
    s = Serve(fc::Begin(5, role, fc::kKeepConn) + fc::Request(1, kGet), Echo);
    EXPECT_EQ(fc::EndStatus(s.records, 5), 3) << role;
    EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1"}) << role;
  }
}

TEST(FcgiServer, SecondRequestOnABusyConnectionRefused) {
  const Served s =
      Serve(fc::Begin(1) + fc::Stream(fc::kParams, 1, fc::Pairs(Post("2"))) +
                fc::Begin(2, fc::kResponder, fc::kKeepConn) +
                fc::Stream(fc::kStdin, 1, "ok"),
            Echo);
  // The refusal concerns request 2 alone. Request 1 still gets its body and its normal end on the
  // same connection.
  EXPECT_EQ(fc::EndStatus(s.records, 2), 1);  // FCGI_CANT_MPX_CONN
  EXPECT_EQ(fc::EndStatus(s.records, 1), 0);
  EXPECT_EQ(fc::Stdout(s.records, 1), "q= body=ok cookie=- x=-");
}

TEST(FcgiServer, KeepConnDecidesWhetherTheConnectionGoesOn) {
  fc::Vars second = kGet;
  // Position 1 of kGet is QUERY_STRING.
  second[1].second = "n=2";
  // Id 1 is used twice, which is allowed because its first use has ended by then. Only the third
  // request lacks the flag and so ends the connection.
  Served s = Serve(fc::Request(1, kGet, "", fc::kKeepConn) +
                       fc::Request(1, second, "", fc::kKeepConn) +
                       fc::Request(3, second),
                   Echo);
  EXPECT_EQ(s.reports.size(), 3u);
  EXPECT_EQ(fc::Stdout(s.records, 3), "q=n=2 body= cookie=- x=-");
  // Without the flag the first request is the last on the connection.
  s = Serve(fc::Request(1, kGet) + fc::Request(2, second), Echo, true);
  // The peer kept its write side open this time, so it was the server that ended the connection
  // and not the end of its input.
  EXPECT_EQ(s.reports.size(), 1u);
  EXPECT_EQ(fc::EndStatus(s.records, 2), -1);
  EXPECT_EQ(s.end, CGI_SERVER_END_ERROR);
}

TEST(FcgiServer, AbortedRequestWritesAnswerNegative) {
  // Aborted while the program reads its body.
  Served s =
      Serve(fc::Begin(1, fc::kResponder, fc::kKeepConn) +
                fc::Stream(fc::kParams, 1, fc::Pairs(Post("10"))) +
                fc::Record(fc::kStdin, 1, "abc") +
                fc::Record(fc::kAbortRequest, 1, "") + fc::Request(1, kGet),
            Echo);
  ASSERT_EQ(s.reports.size(), 2u);
  // Only 3 of the 10 declared bytes came before the abort, so the read fails with 5, and the print
  // that follows answers -2. Id 1 can be used again afterwards.
  EXPECT_EQ(s.reports[0], "read 5 print -2");
  EXPECT_EQ(s.reports[1], "ok 1");
  // Aborted while it only prints: seen once its empty body has been read.
  s = Serve(fc::Request(1, kGet) + fc::Record(fc::kAbortRequest, 1, ""), [] {
    usleep(100000);  // the abort is on its way
    return Code(cgi_response_print("late"));
  });
  EXPECT_EQ(s.reports, std::vector<std::string>{"-2"});
  // Nothing of the late print reaches the peer, yet the request is still closed with an end record
  // of status 0.
  EXPECT_EQ(fc::Stdout(s.records), "");
  EXPECT_EQ(fc::EndStatus(s.records), 0);
  // Aborted before its params ended: never served, but ended.
  s = Serve(fc::Begin(1, fc::kResponder, fc::kKeepConn) +
                fc::Record(fc::kParams, 1, fc::Pairs(kGet)) +
                fc::Record(fc::kAbortRequest, 1, "") + fc::Request(2, kGet),
            Echo);
  EXPECT_EQ(fc::EndStatus(s.records, 1), 0);
  // The single report belongs to request 2, as the first was ended before the program could see
  // it.
  EXPECT_EQ(s.reports, std::vector<std::string>{"ok 1"});
}

TEST(FcgiServer, AStalledPeerIsDroppedAfterTheTimeout) {
  // The monotonic clock counts microseconds and is not moved by changes to the system time. The
  // division by 1000 below gives milliseconds.
  const auto start = g_get_monotonic_time();
  const Served s =
      Serve(fc::Begin(1) + fc::Record(fc::kParams, 1, fc::Pairs(kGet)), Echo,
            /*keep_open=*/true, /*timeout_ms=*/200);
  const auto elapsed_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_TRUE(s.reports.empty());
  EXPECT_EQ(s.end, CGI_SERVER_END_ERROR);
  // The bound is far above the 200 ms timeout so that a slow machine passes. It catches only a
  // server that goes on waiting.
  EXPECT_LT(elapsed_ms, 15000);
}

TEST(FcgiServer, LargeOutputInRecordsOfAtMost65535Bytes) {
  const std::string text(300000, 'o');
  const Served s = Serve(fc::Request(1, kGet), [&] {
    return Code(cgi_response_print("%s", text.c_str()));
  });
  // The print reports all 300000 bytes although they do not fit one record: four full ones hold
  // 262140, so at least five are needed.
  EXPECT_EQ(s.reports, std::vector<std::string>{"300000"});
  EXPECT_EQ(fc::Stdout(s.records), text);
  for (const auto &r : s.records) EXPECT_LE(r.content.size(), 65535u);
}

// The peer goes away while the program writes: the prints answer negative
// and the process lives on (SIGPIPE keeps its default action here).
TEST(FcgiServer, APeerThatLeavesIsANegativeResultNotSigpipe) {
  // signal returns the former action, so this also checks that SIGPIPE was not ignored already.
  // Had it been, the test would pass without the server doing anything about the signal.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_TRUE(fc::WriteAll(fds[0], fc::Request(1, kGet)));
  CgiServer *server = plaincgi::fcgi::server_for_connection(fds[1]);
  ASSERT_EQ(cgi_server_accept(server), CGI_REQUEST_OK);
  // The peer closes only after accept, so the loss falls within a request being served.
  close(fds[0]);
  const std::string chunk(100000, 'x');
  gint last = 0;
  // Some prints may succeed before the loss shows, so up to 20 are tried, and the loop stops at
  // the first negative result.
  for (int i = 0; i < 20 && last >= 0; ++i) {
    last = cgi_response_print("%s", chunk.c_str());
  }
  EXPECT_LT(last, 0);
  // The failure is reported again when the request is finished, so a program that ignores its
  // prints' results can still learn of it.
  EXPECT_LT(cgi_server_finish(server), 0);
  EXPECT_EQ(cgi_server_accept(server), CGI_SERVER_END_ERROR);
  cgi_server_close(server);
}

TEST(FcgiServer, CollectedOutputGoesOutInFewRecords) {
  // Many small prints make one record; a print larger than a record fills
  // records as it goes; each request opts in on its own.
  ASSERT_EQ(cgi_server_buffer_output(nullptr), -1);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string big(70000, 'B');
  std::thread writer([&] {
    fc::WriteAll(fds[0], fc::Request(1, kGet, "", fc::kKeepConn) +
                             fc::Request(2, kGet, "", fc::kKeepConn) +
                             fc::Request(3, kGet));
    shutdown(fds[0], SHUT_WR);
  });
  std::string bytes;
  std::thread reader([&] { bytes = fc::ReadAll(fds[0], 20000); });
  CgiServer *server = plaincgi::fcgi::server_for_connection(fds[1]);
  // Collecting belongs to a request, so asking for it before the first accept is refused.
  EXPECT_EQ(cgi_server_buffer_output(server), -1);  // no request yet
  ASSERT_EQ(cgi_server_accept(server), CGI_REQUEST_OK);
  EXPECT_EQ(cgi_server_buffer_output(server), 0);
  // Each print returns its 2 bytes although they are only collected. The 200 bytes go out when the
  // following accept ends this request.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cgi_response_print("%d,", i % 10), 2);
  // Larger than one record: full records go out as they fill.
  ASSERT_EQ(cgi_server_accept(server), CGI_REQUEST_OK);
  EXPECT_EQ(cgi_server_buffer_output(server), 0);
  EXPECT_EQ(cgi_response_print("%s", big.c_str()), 70000);
  // An explicit finish sends what is still collected and ends the request, so its result can be
  // checked apart from the following accept.
  EXPECT_EQ(cgi_server_finish(server), 0);
  // The next request sends each print at once again.
  ASSERT_EQ(cgi_server_accept(server), CGI_REQUEST_OK);
  EXPECT_EQ(cgi_response_print("a"), 1);
  EXPECT_EQ(cgi_response_print("b"), 1);
  // The third request was sent without FCGI_KEEP_CONN, so ending it also ends the connection.
  EXPECT_EQ(cgi_server_accept(server), CGI_SERVER_END_ERROR);
  cgi_server_close(server);
  writer.join();
  reader.join();
  close(fds[0]);
  const auto records = fc::Split(bytes);
  std::string tens;
  for (int i = 0; i < 100; ++i) tens += std::to_string(i % 10) + ",";
  // Indexed by request id from 1 to 3, with slot 0 unused. The check on the id below keeps the
  // index in range.
  std::vector<size_t> sizes[4];
  for (const auto &r : records) {
    if (r.type == fc::kStdout && r.id < 4)
      sizes[r.id].push_back(r.content.size());
  }
  EXPECT_EQ(fc::Stdout(records, 1), tens);
  // One record holds all 200 bytes, and the 0 is the empty record that ends the output.
  EXPECT_EQ(sizes[1], (std::vector<size_t>{200, 0}));
  EXPECT_EQ(fc::Stdout(records, 2), big);
  // The first record is full and the second holds the remaining 4465 bytes.
  EXPECT_EQ(sizes[2], (std::vector<size_t>{65535, 70000 - 65535, 0}));
  EXPECT_EQ(sizes[3], (std::vector<size_t>{1, 1, 0}));
  for (unsigned id = 1; id <= 3; ++id) EXPECT_EQ(fc::EndStatus(records, id), 0);
}

TEST(FcgiServer, FinishEndsTheRequestAndTheExchange) {
  // The read near the end falls back on the environment and expects the method to be missing
  // there.
  ASSERT_EQ(g_getenv("REQUEST_METHOD"), nullptr);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ASSERT_TRUE(fc::WriteAll(fds[0], fc::Request(1, kGet, "", fc::kKeepConn)));
  CgiServer *server = plaincgi::fcgi::server_for_connection(fds[1]);
  ASSERT_EQ(cgi_server_accept(server), CGI_REQUEST_OK);
  EXPECT_EQ(cgi_response_print("early"), 5);
  EXPECT_EQ(cgi_server_finish(server), 0);
  // The answer is complete before any further accept.
  const auto records = fc::ReadUntilEnd(fds[0]);
  // The peer gets the whole answer while the connection stays open, so finish itself must have
  // sent the output and the end record.
  EXPECT_EQ(fc::Stdout(records), "early");
  EXPECT_EQ(fc::EndStatus(records), 0);
  // No exchange is current any more: the read steps see the environment.
  CgiRequest *request = nullptr;
  // With request 1 finished, its params are no longer consulted, and the environment has no
  // REQUEST_METHOD.
  EXPECT_EQ(cgi_request_read(&request), CGI_REQUEST_ERROR_METHOD);
  EXPECT_EQ(cgi_server_finish(server), 0);  // nothing left to end
  // The connection was kept, so without this close the accept below would wait for another request
  // until its timeout.
  close(fds[0]);
  EXPECT_EQ(cgi_server_accept(server), CGI_SERVER_END_ERROR);
  cgi_server_close(server);
  // A null server is tolerated by all three calls: accept answers with a code of its own, finish
  // has nothing to end, and close simply returns.
  EXPECT_EQ(cgi_server_accept(nullptr), CGI_SERVER_END_INVALID);
  EXPECT_EQ(cgi_server_finish(nullptr), 0);
  cgi_server_close(nullptr);
}

}  // namespace
