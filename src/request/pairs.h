// Where parsed pairs live: the one store for every kind of pair a request
// carries (form pairs, cookies, multipart text fields) and for other
// records made of strings (multipart files).
//
// A parse fills one store with two blocks, whatever the number of pairs:
//
//   text     every key and value (and any other string) of the parse, each
//            followed by its terminator, one after the other.  Sized before
//            the first string from the size of the source, allocated
//            zero-filled, wiped on release over every byte that was ever
//            written, so that the whole block is zero when it is freed.
//            (Or one copy of the source, whose strings are cut out of it
//            in place: see TextBlock::hold.)
//   records  one array of entries, each a real GList cell beside the record
//            its data points to.  Sized before the first record from a
//            maximum count; the cells are linked (prev and next) as records
//            are appended, so the list is a GList like any other for
//            readers: ->next, g_list_length, g_list_nth_data,
//            g_list_find_custom.  Readers must not change or free it.
//
// Releasing a store takes two frees.  Nothing in it is allocated on its
// own, so a parse either has all the memory it needs from the start or
// ends the process the way GLib ends it when memory runs out (g_malloc0):
// never is a string left NULL because a small allocation failed.  Sizes
// are checked: a product or sum that does not fit in size_t ends the
// process the same way.
//
// Capacity is a promise made by the caller: asking for more text or more
// records than reserved is a fault in the caller and aborts the process
// before anything is written out of bounds.
//
// All types here are plain values that are valid when zero-filled (the
// request record is allocated with g_malloc0).  Fill a store on the stack,
// copy it into the request once the parse has succeeded, and release
// exactly one of the copies: that keeps a failing parse from storing half
// its pairs.
#ifndef PLAINCGI_REQUEST_PAIRS_H
#define PLAINCGI_REQUEST_PAIRS_H

#include <stddef.h>
#include <string.h>

#include <glib.h>

#include "plaincgi.h"
#include "util/kernels/kernels.h"

namespace plaincgi {

// A text decoder with url_decode_to's contract: decodes the n bytes at `in`
// into `out`, which has room for n bytes, writes nothing at or past
// out + n, adds no terminator, and returns the number of bytes written or
// kernels::kNotUrlCoded.  A zero byte it writes ends the stored string
// there.
using TextDecoder = size_t (*)(const guchar *in, size_t n,
                               guchar *out) noexcept;

// The strings of one parse, in one block.
struct TextBlock {
  guchar *data;    // NULL until reserve() allocated something
  size_t size;     // bytes allocated
  size_t used;     // where the next string starts
  size_t written;  // no byte at or past this offset was ever written

  // How the block is placed in memory.
  enum class Placement {
    // From g_malloc0: exactly `capacity` bytes of address space, and only
    // the pages written to become resident.
    kExact,
    // A block of 2 MiB or more is aligned to huge pages (and cleared, which
    // makes all of it resident), so that on a system with transparent huge
    // pages every page of it can be one: a parse that fills its text from
    // start to end then takes a handful of page faults instead of one per
    // 4 KiB.  Costs up to 2 MiB more address space, never touched.
    kHugeAligned,
  };

  // Allocates `capacity` bytes, zero-filled; 0 allocates nothing.  Call at
  // most once, before the first string.
  void reserve(size_t capacity,
               Placement placement = Placement::kExact) noexcept;

  // Instead of reserve(): allocates n + 1 bytes (n + 1 must not overflow)
  // and fills them with the n bytes at `in` and a terminator, the block's
  // one string, for a parse that cuts its strings out of it in place by
  // writing terminators into it.  Every byte is written, so none is
  // zero-filled first, and all n + 1 are wiped on release.  Returns the
  // copy; the block has no room left.
  gchar *hold(const guchar *in, size_t n) noexcept;

  // Decodes the n bytes at `in` with `decode` into the block and adds a
  // terminator: needs n + 1 bytes of room.  Returns the string, or NULL
  // when `decode` refuses the text (then the room is used again by the
  // next string; whatever the decoder wrote stays below `written` and is
  // wiped with the block).
  gchar *decode(const guchar *in, size_t n, TextDecoder decoder) noexcept;

  // Copies the n bytes at `in` as they are and adds a terminator: needs
  // n + 1 bytes of room.  A zero byte among them ends the string there
  // (check with memchr first where that must not pass).  Never NULL.
  gchar *copy(const guchar *in, size_t n) noexcept;

  // Wipes every byte that was written, frees the block, and leaves the
  // TextBlock zero.
  void release() noexcept;
};

// Records of type R, each with the GList cell that points to it, in one
// array.  R must be a plain struct that is valid when zero-filled.
template <typename R>
struct RecordList {
  struct Entry {
    GList cell;  // cell.data == &record
    R record;
  };

  Entry *entries;  // NULL until reserve() allocated something
  size_t size;     // entries allocated
  size_t count;    // entries in use, linked in this order

  // Allocates room for `max_records` entries, zero-filled (checked
  // multiplication); 0 allocates nothing.  Call at most once.
  void reserve(size_t max_records) noexcept;

  // A new zero-filled record, linked at the end of the list.
  R *append() noexcept;

  // The first cell, NULL when the list is empty.
  GList *list() const noexcept {
    return count != 0 ? &entries[0].cell : nullptr;
  }

  // Frees the array (it holds pointers and lengths only, no request data,
  // so it is not wiped) and leaves the RecordList zero.
  void release() noexcept;
};

// Pairs: the text of their keys and values, and a GList of CgiRequestParam.
struct PairStore {
  TextBlock text;
  RecordList<CgiRequestParam> pairs;

  // Room for `text_capacity` bytes of keys and values with their
  // terminators, and for at most `max_pairs` pairs.
  void reserve(
      size_t text_capacity, size_t max_pairs,
      TextBlock::Placement placement = TextBlock::Placement::kExact) noexcept {
    text.reserve(text_capacity, placement);
    pairs.reserve(max_pairs);
  }

  // Appends a pair; either string may be NULL.  Both normally come from
  // this store's text block (decode() or copy()).
  void add(gchar *key, gchar *value) noexcept {
    CgiRequestParam *pair = pairs.append();
    pair->key = key;
    pair->value = value;
  }

  // The GList of CgiRequestParam, in order of appending; NULL when empty.
  GList *list() const noexcept { return pairs.list(); }
  size_t count() const noexcept { return pairs.count; }

  // Wipes the text, frees both blocks, leaves the store zero.
  void release() noexcept {
    text.release();
    pairs.release();
  }
};

// Whether two keys are equal byte for byte, as g_strcmp0 compares them (a
// NULL key matches only a NULL key), the first bytes compared before the
// call: most keys differ there.
inline bool same_key(const gchar *a, const gchar *b) noexcept {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return a[0] == b[0] && strcmp(a, b) == 0;
}

// The value of the first pair of `store` whose key equals `key` as
// same_key() compares them (the first that cgi_request_find_param finds in
// its list); NULL when there is none.  The records are read in order from
// their array rather than through the list's links, so that the loads do
// not wait for each other.
const gchar *first_value(const PairStore &store, const gchar *key) noexcept;

// Asks the kernel to back the large block at `block` with huge pages: a
// parse writes its blocks from start to end, and one fault per 2 MiB costs
// far less than one per 4 KiB.  The memory a page of the block takes is
// still within the block, so the bounds above hold either way.
void advise_large(void *block, size_t size) noexcept;

// Aborts the process: a store was asked for more than it reserved.
[[noreturn]] void store_overrun() noexcept;

template <typename R>
void RecordList<R>::reserve(size_t max_records) noexcept {
  if (entries != nullptr || count != 0) {
    store_overrun();
  }
  if (max_records != 0) {
    entries = g_new0(Entry, max_records);  // checked: aborts on overflow
    size = max_records;
    advise_large(entries, max_records * sizeof(Entry));
  }
}

template <typename R>
R *RecordList<R>::append() noexcept {
  if (count == size) {
    store_overrun();
  }
  Entry &e = entries[count];
  e.cell.data = &e.record;
  e.cell.next = nullptr;
  if (count != 0) {
    e.cell.prev = &entries[count - 1].cell;
    entries[count - 1].cell.next = &e.cell;
  } else {
    e.cell.prev = nullptr;
  }
  ++count;
  return &e.record;
}

template <typename R>
void RecordList<R>::release() noexcept {
  g_free(entries);
  entries = nullptr;
  size = 0;
  count = 0;
}

}  // namespace plaincgi

#endif  // PLAINCGI_REQUEST_PAIRS_H
