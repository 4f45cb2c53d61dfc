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

// A cookie found in the header, its strings in the store's text block.
struct Found {
  gchar *name;
  gchar *value;
};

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
  void add(gchar *name, gchar *value) {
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
    all_[count_++] = {name, value};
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

// Copies the cookie in piece `c` of `header` into `text` and adds it to
// `found`, unless the piece holds none.
void take_piece(const gchar *header, const kernels::PairPiece &c,
                TextBlock *text, FoundList *found) {
  if (c.divider == c.end) {
    return;  // no "=": no cookie
  }
  const gchar *name = header + c.start;
  const gchar *name_end = header + c.divider;
  const gchar *value = name_end + 1;
  const gchar *value_end = header + c.end;
  while (name < name_end && blank(*name)) ++name;
  while (name_end > name && blank(name_end[-1])) --name_end;
  while (value < value_end && blank(*value)) ++value;
  while (value_end > value && blank(value_end[-1])) --value_end;
  if (value_end - value >= 2 && *value == '"' && value_end[-1] == '"') {
    ++value;
    --value_end;
  }
  // Only a token names a cookie: whatever else stands there came from no
  // Set-Cookie a browser takes, and the other cookies stay.
  const auto name_length = static_cast<size_t>(name_end - name);
  if (!http::is_token(name, name_length)) {
    return;
  }
  const auto *from = reinterpret_cast<const guchar *>(name);
  if (value == name_end + 1) {
    // "name=value" as it stands: one copy, the "=" made the terminator.
    gchar *copy = text->copy(from, static_cast<size_t>(value_end - name));
    copy[name_length] = '\0';
    found->add(copy, copy + name_length + 1);
    return;
  }
  gchar *name_copy = text->copy(from, name_length);
  gchar *value_copy = text->copy(reinterpret_cast<const guchar *>(value),
                                 static_cast<size_t>(value_end - value));
  found->add(name_copy, value_copy);
}

}  // namespace

void read_cookies(CgiRequest *request) noexcept {
  const gchar *header = reader::variable("HTTP_COOKIE");
  if (header == nullptr) {
    return;
  }
  const size_t length = strlen(header);
  if (length == 0 || length > CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH) {
    return;
  }
  // Each cookie takes its name, its value and two terminators: no more
  // than the bytes of its pair plus the separator after it, and the last
  // pair has only the header's end after it.  So length + 1 bytes hold
  // every cookie.  The records follow, once the cookies are counted.
  PairStore store{};
  store.text.reserve(length + 1);
  FoundList found;
  constexpr size_t kPieces = 64;
  kernels::PairPiece pieces[kPieces];
  const auto *bytes = reinterpret_cast<const guchar *>(header);
  for (size_t at = 0; at < length;) {
    const size_t got =
        kernels::active::split_pairs(bytes, length, &at, pieces, kPieces);
    if (got == kernels::kNotFieldValue) {
      store.release();  // wipes what was copied
      return;
    }
    for (size_t k = 0; k < got; ++k) {
      take_piece(header, pieces[k], &store.text, &found);
    }
  }
  if (found.count() == 0) {
    store.release();
    return;
  }
  store.pairs.reserve(found.count());
  for (size_t k = 0; k < found.count(); ++k) {
    store.add(found[k].name, found[k].value);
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
  return plaincgi::first_value(request->cookie_store.list(), name);
}

const GList *cgi_request_get_cookies(const CgiRequest *request) {
  return request != nullptr ? request->cookie_store.list() : nullptr;
}

}  // extern "C"
