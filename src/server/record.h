// FastCGI 1.0 records: the 8-byte header, the bodies of the records a
// responder reads and writes, and name-value pairs.  Pure functions over
// byte buffers: nothing here reads, writes or allocates.
#ifndef PLAINCGI_SERVER_RECORD_H
#define PLAINCGI_SERVER_RECORD_H

#include <stddef.h>

#include <glib.h>

namespace plaincgi::fcgi {

// The only protocol version there is.
inline constexpr guchar kVersion = 1;
inline constexpr size_t kHeaderSize = 8;
// The content length is 16 bits, the padding length 8 bits.
inline constexpr size_t kMaxContent = 65535;
inline constexpr size_t kMaxPadding = 255;
// The largest record there can be, header included.
inline constexpr size_t kMaxRecord = kHeaderSize + kMaxContent + kMaxPadding;

enum Type : guchar {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

// Roles of FCGI_BEGIN_REQUEST.
inline constexpr guint16 kResponder = 1;
// Its one flag: keep the connection open after the request.
inline constexpr guchar kKeepConn = 1;

// Protocol status of FCGI_END_REQUEST.
enum ProtocolStatus : guchar {
  kRequestComplete = 0,
  kCantMpxConn = 1,
  kOverloaded = 2,
  kUnknownRole = 3,
};

// A record header as read.
struct Header {
  guchar type;
  guint16 request_id;
  guint16 content_length;
  guchar padding_length;
};

// Reads the 8 bytes at `bytes`.  False when the version is not 1, which
// ends the stream: nothing after it can be framed.
bool parse_header(const guchar *bytes, Header *header);

// Writes the 8 header bytes of a record of version 1.  `content_length`
// is at most kMaxContent and `padding_length` at most kMaxPadding.
void build_header(guchar *out, guchar type, guint16 request_id,
                  size_t content_length, size_t padding_length);

// The 8 content bytes of FCGI_BEGIN_REQUEST.
struct BeginRequest {
  guint16 role;
  guchar flags;
};

// False unless `length` is exactly 8.
bool parse_begin_request(const guchar *content, size_t length,
                         BeginRequest *begin);

// A whole FCGI_END_REQUEST record (header and 8 content bytes).
inline constexpr size_t kEndRequestRecord = kHeaderSize + 8;
void build_end_request(guchar *out, guint16 request_id, guint32 app_status,
                       guchar protocol_status);

// A whole FCGI_UNKNOWN_TYPE record (header and 8 content bytes).
inline constexpr size_t kUnknownTypeRecord = kHeaderSize + 8;
void build_unknown_type(guchar *out, guchar type);

// One name-value pair; both point into the stream it was read from and
// are not zero-terminated.
struct Pair {
  const guchar *name;
  size_t name_length;
  const guchar *value;
  size_t value_length;
};

enum class PairStep {
  kPair,       // *pair holds the next pair; *offset moved past it
  kEnd,        // *offset is at the end of the data
  kMalformed,  // a length runs past the data, or is cut off
};

// Reads the pair at data[*offset]: two lengths of 1 byte (high bit clear)
// or 4 bytes (high bit set, 31 bits), then the name and value bytes.
// Both lengths are checked against the bytes that are left.
PairStep next_pair(const guchar *data, size_t length, size_t *offset,
                   Pair *pair);

// Appends one pair at out[*used] within `room` bytes.  False (nothing
// written) when it does not fit or a length exceeds 31 bits.
bool build_pair(guchar *out, size_t room, size_t *used, const guchar *name,
                size_t name_length, const guchar *value, size_t value_length);

// What this responder answers FCGI_GET_VALUES with.
struct Values {
  guint max_conns;
  guint max_reqs;
};

// The content of FCGI_GET_VALUES_RESULT for the names asked in `content`
// (FCGI_MAX_CONNS, FCGI_MAX_REQS, FCGI_MPXS_CONNS; others are left out,
// and so is the rest of a malformed list).  Writes at most `room` bytes at
// `out` and returns their count.
size_t answer_get_values(const guchar *content, size_t length,
                         const Values &values, guchar *out, size_t room);

}  // namespace plaincgi::fcgi

#endif  // PLAINCGI_SERVER_RECORD_H
