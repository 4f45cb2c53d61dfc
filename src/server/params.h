// The meta-variables of one FastCGI request: the FCGI_PARAMS stream as
// it arrived, bounded, and decoded into zero-terminated names and values.
#ifndef PLAINCGI_SERVER_PARAMS_H
#define PLAINCGI_SERVER_PARAMS_H

#include <stddef.h>

#include <glib.h>

namespace plaincgi::fcgi {

class Params {
 public:
  // Both blocks are CGI_SERVER_MAX_PARAMS_LENGTH bytes, allocated once;
  // false when memory for them cannot be had.
  bool init();
  // Wipes what the blocks held and releases them.
  void release();

  // Appends the content of one FCGI_PARAMS record.  False when the stream
  // would exceed CGI_SERVER_MAX_PARAMS_LENGTH.
  bool append(const guchar *content, size_t length);
  // Decodes the stream into names and values.  False when a pair's
  // lengths run past the stream.  Pairs with an empty name or a zero byte
  // in the name are left out; a value is cut at its first zero byte.
  bool decode();
  // The value of the last pair named `name`, or nullptr.  Valid until
  // clear().
  const gchar *lookup(const gchar *name) const;
  // Wipes the stream and the decoded pairs: ready for the next request.
  void clear();

 private:
  guchar *stream_ = nullptr;
  size_t stream_used_ = 0;
  // "name\0value\0" for each pair, one after the other: at most as long
  // as the stream, whose length prefixes take at least two bytes a pair.
  gchar *decoded_ = nullptr;
  size_t decoded_used_ = 0;
  // Where the first kIndexed pairs lie in decoded_ and how long their
  // names are, so that a lookup compares lengths and skips entries
  // without reading them; pairs after those are found by scanning
  // decoded_ from indexed_end_.  A web server sends some twenty
  // to forty params.
  struct Entry {
    guint32 name_at;
    guint32 name_length;
  };
  static constexpr size_t kIndexed = 64;
  Entry entries_[kIndexed] = {};
  size_t entry_count_ = 0;
  size_t indexed_end_ = 0;
};

}  // namespace plaincgi::fcgi

#endif  // PLAINCGI_SERVER_PARAMS_H
