// FastCGI records: framing and the record bodies of a responder.
#include "server/record.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

namespace plaincgi::fcgi {

namespace {

// High byte first, as FastCGI sends numbers: 0x1234 becomes 0x12, 0x34. Bits above the low 16 are
// dropped without an error, so 65536 would be written as 0; callers must keep to the limit.
void put16(guchar *out, size_t value) {
  out[0] = static_cast<guchar>((value >> 8) & 0xff);
  out[1] = static_cast<guchar>(value & 0xff);
}

void put32(guchar *out, guint32 value) {
  out[0] = static_cast<guchar>((value >> 24) & 0xff);
  out[1] = static_cast<guchar>((value >> 16) & 0xff);
  out[2] = static_cast<guchar>((value >> 8) & 0xff);
  out[3] = static_cast<guchar>(value & 0xff);
}

// One length of a pair at data[*offset]: false when it is cut off.
bool read_length(const guchar *data, size_t length, size_t *offset,
                 size_t *value) {
  // Also met when a name length is the last byte of the data: the value length then has nothing to
  // read.
  if (*offset >= length) {
    return false;
  }
  const guchar first = data[*offset];
  if ((first & 0x80) == 0) {
    *value = first;
    *offset += 1;
    return true;
  }
  // The subtraction cannot wrap, since the check above left *offset below length.
  if (length - *offset < 4) {
    return false;
  }
  // The flag bit is masked off the first byte: 0x80 0x00 0x01 0x2c gives 300.
  const guchar *p = data + *offset;
  *value = (static_cast<size_t>(first & 0x7f) << 24) |
           (static_cast<size_t>(p[1]) << 16) |
           (static_cast<size_t>(p[2]) << 8) | static_cast<size_t>(p[3]);
  *offset += 4;
  return true;
}

// Must choose the same form as put_length(), because build_pair() reserves room by this count: 127
// takes one byte, 128 takes four.
size_t length_size(size_t value) { return value < 0x80 ? 1 : 4; }

void put_length(guchar *out, size_t *used, size_t value) {
  if (value < 0x80) {
    out[(*used)++] = static_cast<guchar>(value);
  } else {
    // The top bit marks the long form, so the value itself must stay below 2^31; build_pair()
    // checks that before calling.
    put32(out + *used, static_cast<guint32>(value) | 0x80000000U);
    *used += 4;
  }
}

}  // namespace

bool parse_header(const guchar *bytes, Header *header) {
  // On a wrong version *header is left untouched.
  if (bytes[0] != kVersion) {
    return false;
  }
  header->type = bytes[1];
  header->request_id = static_cast<guint16>((bytes[2] << 8) | bytes[3]);
  header->content_length = static_cast<guint16>((bytes[4] << 8) | bytes[5]);
  header->padding_length = bytes[6];
  return true;
}

void build_header(guchar *out, guchar type, guint16 request_id,
                  size_t content_length, size_t padding_length) {
  out[0] = kVersion;
  out[1] = type;
  put16(out + 2, request_id);
  put16(out + 4, content_length);
  out[6] = static_cast<guchar>(padding_length);
  out[7] = 0;
}

bool parse_begin_request(const guchar *content, size_t length,
                         BeginRequest *begin) {
  // The last five of the eight bytes are not looked at.
  if (length != 8) {
    return false;
  }
  begin->role = static_cast<guint16>((content[0] << 8) | content[1]);
  begin->flags = content[2];
  return true;
}

void build_end_request(guchar *out, guint16 request_id, guint32 app_status,
                       guchar protocol_status) {
  // The eight content bytes are four of application status, one of protocol status and three
  // zeros; `out` needs room for kEndRequestRecord bytes.
  build_header(out, kEndRequest, request_id, 8, 0);
  put32(out + kHeaderSize, app_status);
  out[kHeaderSize + 4] = protocol_status;
  memset(out + kHeaderSize + 5, 0, 3);
}

void build_unknown_type(guchar *out, guchar type) {
  // Request id 0 marks a management record, one that belongs to no single request.
  build_header(out, kUnknownType, 0, 8, 0);
  out[kHeaderSize] = type;
  memset(out + kHeaderSize + 1, 0, 7);
}

PairStep next_pair(const guchar *data, size_t length, size_t *offset,
                   Pair *pair) {
  if (*offset == length) {
    return PairStep::kEnd;
  }
  // Works on a copy, so a malformed pair leaves both *offset and *pair as they were.
  size_t at = *offset;
  size_t name_length = 0;
  size_t value_length = 0;
  if (!read_length(data, length, &at, &name_length) ||
      !read_length(data, length, &at, &value_length)) {
    return PairStep::kMalformed;
  }
  // Each length alone and then both together must fit what is left;
  // checked one by one so that the sum cannot wrap.
  const size_t left = length - at;
  // With 5 bytes left, a name of 3 and a value of 3 fail the second test, as 3 > 5 - 3.
  if (name_length > left || value_length > left - name_length) {
    return PairStep::kMalformed;
  }
  pair->name = data + at;
  pair->name_length = name_length;
  pair->value = data + at + name_length;
  pair->value_length = value_length;
  *offset = at + name_length + value_length;
  return PairStep::kPair;
}

bool build_pair(guchar *out, size_t room, size_t *used, const guchar *name,
                size_t name_length, const guchar *value, size_t value_length) {
  constexpr size_t kMaxLength = 0x7fffffff;
  // Refusing *used > room here keeps the subtraction below from wrapping.
  if (name_length > kMaxLength || value_length > kMaxLength || *used > room) {
    return false;
  }
  const size_t prefix = length_size(name_length) + length_size(value_length);
  const size_t left = room - *used;
  // Each test guards the subtraction in the next. A 14-byte name with a 1-byte value needs 2 + 14
  // + 1 = 17 bytes.
  if (prefix > left || name_length > left - prefix ||
      value_length > left - prefix - name_length) {
    return false;
  }
  // Everything has been checked by now, so a refused pair never leaves a partial one behind or
  // moves *used.
  put_length(out, used, name_length);
  put_length(out, used, value_length);
  // An empty name or value may come with a null pointer, which must not reach memcpy().
  if (name_length > 0) {
    memcpy(out + *used, name, name_length);
  }
  *used += name_length;
  if (value_length > 0) {
    memcpy(out + *used, value, value_length);
  }
  *used += value_length;
  return true;
}

// `out` must not overlap `content`, as the names are copied straight from one to the other.
size_t answer_get_values(const guchar *content, size_t length,
                         const Values &values, guchar *out, size_t room) {
  size_t offset = 0;
  size_t used = 0;
  Pair pair;
  // The end of the list and a malformed pair both stop the loop; answers already built are kept.
  while (next_pair(content, length, &offset, &pair) == PairStep::kPair) {
    const std::string_view name(reinterpret_cast<const char *>(pair.name),
                                pair.name_length);
    guint answer = 0;
    if (name == "FCGI_MAX_CONNS") {
      answer = values.max_conns;
    } else if (name == "FCGI_MAX_REQS") {
      answer = values.max_reqs;
    } else if (name == "FCGI_MPXS_CONNS") {
      // Zero tells the server not to multiplex requests over one connection.
      answer = 0;
    } else {
      continue;
    }
    // A 32-bit number has at most 10 digits, so with the terminator it fits and is never cut.
    char text[16];
    const int n = snprintf(text, sizeof text, "%u", answer);
    // A name asked twice is answered twice; what does not fit is left out.
    build_pair(out, room, &used, pair.name, pair.name_length,
               reinterpret_cast<const guchar *>(text), static_cast<size_t>(n));
  }
  return used;
}

}  // namespace plaincgi::fcgi
