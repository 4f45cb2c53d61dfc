#include "server/params.h"

#include <string.h>

#include "plaincgi.h"
#include "server/record.h"

namespace plaincgi::fcgi {

namespace {
constexpr size_t kSize = CGI_SERVER_MAX_PARAMS_LENGTH;
}  // namespace

bool Params::init() {
  stream_ = static_cast<guchar *>(g_try_malloc(kSize));
  decoded_ = static_cast<gchar *>(g_try_malloc(kSize));
  if (stream_ == nullptr || decoded_ == nullptr) {
    release();
    return false;
  }
  return true;
}

void Params::release() {
  clear();
  g_free(stream_);
  g_free(decoded_);
  stream_ = nullptr;
  decoded_ = nullptr;
}

bool Params::append(const guchar *content, size_t length) {
  if (length > kSize - stream_used_) {
    return false;
  }
  memcpy(stream_ + stream_used_, content, length);
  stream_used_ += length;
  return true;
}

bool Params::decode() {
  size_t offset = 0;
  Pair pair;
  for (;;) {
    switch (next_pair(stream_, stream_used_, &offset, &pair)) {
      case PairStep::kEnd:
        return true;
      case PairStep::kMalformed:
        return false;
      case PairStep::kPair:
        break;
    }
    if (pair.name_length == 0 ||
        memchr(pair.name, '\0', pair.name_length) != nullptr) {
      continue;
    }
    // The two terminators take the place of at least two length bytes.
    const bool indexed = entry_count_ < kIndexed;
    if (indexed) {
      // Both below CGI_SERVER_MAX_PARAMS_LENGTH.
      entries_[entry_count_++] = {static_cast<guint32>(decoded_used_),
                                  static_cast<guint32>(pair.name_length)};
    }
    memcpy(decoded_ + decoded_used_, pair.name, pair.name_length);
    decoded_used_ += pair.name_length;
    decoded_[decoded_used_++] = '\0';
    // A value is cut at its first zero byte, so that every entry here is
    // exactly two strings.
    const void *zero = memchr(pair.value, '\0', pair.value_length);
    const size_t value_length =
        zero != nullptr ? static_cast<size_t>(
                              static_cast<const guchar *>(zero) - pair.value)
                        : pair.value_length;
    if (value_length > 0) {
      memcpy(decoded_ + decoded_used_, pair.value, value_length);
    }
    decoded_used_ += value_length;
    decoded_[decoded_used_++] = '\0';
    if (indexed) {
      indexed_end_ = decoded_used_;
    }
  }
}

const gchar *Params::lookup(const gchar *name) const {
  // The last pair of that name wins.  The name's length is taken once, so
  // an entry of another length costs no comparison.
  const size_t wanted = strlen(name);
  const gchar *found = nullptr;
  for (size_t i = 0; i < entry_count_; ++i) {
    const Entry &e = entries_[i];
    if (e.name_length == wanted &&
        memcmp(decoded_ + e.name_at, name, wanted) == 0) {
      found = decoded_ + e.name_at + wanted + 1;
    }
  }
  size_t at = indexed_end_;
  while (at < decoded_used_) {
    const gchar *entry = decoded_ + at;
    const size_t name_length = strlen(entry);
    const gchar *value = entry + name_length + 1;
    if (name_length == wanted && memcmp(entry, name, wanted) == 0) {
      found = value;
    }
    at = static_cast<size_t>(value - decoded_) + strlen(value) + 1;
  }
  return found;
}

void Params::clear() {
  if (stream_ != nullptr) {
    explicit_bzero(stream_, stream_used_);
  }
  if (decoded_ != nullptr) {
    explicit_bzero(decoded_, decoded_used_);
  }
  // Where the names lay and how long they were: wiped too.
  explicit_bzero(entries_, entry_count_ * sizeof entries_[0]);
  stream_used_ = 0;
  decoded_used_ = 0;
  entry_count_ = 0;
  indexed_end_ = 0;
}

}  // namespace plaincgi::fcgi
