// The request's cookies: HTTP_COOKIE split once by the headers step.
#include "request/cookies.h"

#include <string.h>

#include "request/pairs.h"
#include "request/reader.h"
#include "util/http_bytes.h"
#include "util/kernels/kernels.h"

namespace plaincgi {

namespace {

bool blank(gchar c) {
  return http::is(static_cast<guchar>(c), http::kSpaceOrTab);
}

// A cookie found in the header: where its name and value start and end,
// as offsets into the header (at most 64 KiB: 32 bits hold them).  The
// terminators are written once the header is split, so that no byte
// written into the copy stands between the splitting steps.
struct Found {
  guint32 name;
  guint32 name_end;
  guint32 value;
  guint32 value_end;
};
static_assert(CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH <= G_MAXUINT32);

// The cookies found so far: the first ones on the stack, more (headers of
// many cookies) in a block that doubles, 16 bytes per cookie while the
// header is split.
class FoundList {
 public:
  FoundList() = default;
  FoundList(const FoundList &) = delete;
  FoundList &operator=(const FoundList &) = delete;
  ~FoundList() {
    if (all_ != first_) {
      g_free(all_);
    }
  }
  void add(const Found &cookie) {
    if (count_ == capacity_) {
      // capacity_ * 2 cookies fit: at most (64 KiB + 1) / 2 of them.
      auto *more = g_new(Found, capacity_ * 2);
      memcpy(more, all_, count_ * sizeof(Found));
      if (all_ != first_) {
        g_free(all_);
      }
      all_ = more;
      capacity_ *= 2;
    }
    all_[count_++] = cookie;
  }
  size_t count() const { return count_; }
  const Found &operator[](size_t i) const { return all_[i]; }

 private:
  static constexpr size_t kOnStack = 64;
  Found first_[kOnStack];
  Found *all_ = first_;
  size_t capacity_ = kOnStack;
  size_t count_ = 0;
};

// Adds the cookie in piece `c` of `header` to `found`, unless the piece
// holds none.
void take_piece(const gchar *header, const kernels::PairPiece &c,
                FoundList *found) {
  if (c.divider == c.end) {
    return;  // no "=": no cookie
  }
  size_t name = c.start;
  size_t name_end = c.divider;
  // Only a token names a cookie: whatever else stands there came from no
  // Set-Cookie a browser takes, and the other cookies stay.  The splitter
  // counted the bytes before the "=" that are no token byte: the name is
  // a token when the white space trimmed off it is all of them.  Mostly
  // there is none, or the one space after the ";" before it.
  if (c.non_token == 1 && blank(header[name])) {
    ++name;
  } else if (c.non_token != 0) {
    while (name < name_end && blank(header[name])) ++name;
    while (name_end > name && blank(header[name_end - 1])) --name_end;
    if (c.non_token != (c.divider - c.start) - (name_end - name)) {
      return;
    }
  }
  if (name == name_end) {
    return;
  }
  size_t value = c.divider + 1;
  size_t value_end = c.end;
  while (value < value_end && blank(header[value])) ++value;
  while (value_end > value && blank(header[value_end - 1])) --value_end;
  if (value_end - value >= 2 && header[value] == '"' &&
      header[value_end - 1] == '"') {
    ++value;
    --value_end;
  }
  found->add({static_cast<guint32>(name), static_cast<guint32>(name_end),
              static_cast<guint32>(value), static_cast<guint32>(value_end)});
}

}  // namespace

void read_cookies(CgiRequest *request) noexcept {
  const gchar *header = reader::variable("HTTP_COOKIE");
  if (header == nullptr) {
    return;
  }
  // A longer header is refused whatever its length: no need to measure it.
  const size_t length =
      strnlen(header, CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH + 1);
  if (length == 0 || length > CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH) {
    return;
  }
  // The header is copied once, with a terminator: length + 1 bytes, and
  // every cookie is cut out of the copy in place.  Pieces that hold no
  // cookie stay in it and are wiped with it.  The records follow, once
  // the cookies are counted.
  PairStore store{};
  const auto *bytes = reinterpret_cast<const guchar *>(header);
  gchar *text = store.text.hold(bytes, length);
  FoundList found;
  constexpr size_t kPieces = 64;
  kernels::PairPiece pieces[kPieces];
  for (size_t at = 0; at < length;) {
    const size_t got =
        kernels::active::split_pairs(bytes, length, &at, pieces, kPieces);
    if (got == kernels::kNotFieldValue) {
      store.release();  // wipes the copy
      return;
    }
    for (size_t k = 0; k < got; ++k) {
      take_piece(header, pieces[k], &found);
    }
  }
  if (found.count() == 0) {
    store.release();
    return;
  }
  // Each name ends at or before its "=", each value at or before its ";"
  // (or the header's end): every terminator lies inside its own piece,
  // past the strings before it.
  store.pairs.reserve(found.count());
  for (size_t k = 0; k < found.count(); ++k) {
    const Found &f = found[k];
    text[f.name_end] = '\0';
    text[f.value_end] = '\0';
    store.add(text + f.name, text + f.value);
  }
  request->cookie_store = store;
}

}  // namespace plaincgi

extern "C" {

const gchar *cgi_request_get_cookie(const CgiRequest *request,
                                    const gchar *name) {
  if (request == nullptr || name == nullptr) {
    return nullptr;
  }
  return plaincgi::first_value(request->cookie_store, name);
}

const GList *cgi_request_get_cookies(const CgiRequest *request) {
  return request != nullptr ? request->cookie_store.list() : nullptr;
}

}  // extern "C"
