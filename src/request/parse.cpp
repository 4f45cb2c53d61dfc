// Form data: splitting urlencoded pairs, and looking values up.
#include <string.h>

#include "request/request.h"
#include "util/urldecode.h"

namespace {

// Appends in constant time by keeping the list's last cell at hand.
struct ListBuilder {
  GList *head = nullptr;
  GList *tail = nullptr;

  void append(gpointer data) {
    if (tail == nullptr) {
      head = tail = g_list_append(nullptr, data);
    } else {
      // Appending to the last cell returns that cell; the new one follows.
      tail = g_list_append(tail, data)->next;
    }
  }
};

}  // namespace

extern "C" {

CgiRequestResult cgi_request_parse(CgiRequest *request) {
  if (request == nullptr) {
    return CGI_REQUEST_ERROR_INVALID_ARGUMENT;
  }
  if (request->parsed_data != nullptr) {
    return CGI_REQUEST_ERROR_ALREADY_PARSED;
  }

  // The working copy is split in place.  A body copy stops at the first
  // zero byte but is wiped over the whole body length, so it is allocated
  // for all of it.
  gchar *copy = nullptr;
  size_t copy_length = 0;
  gint64 wipe = 0;
  if (request->data_length != 0) {
    if (request->data == nullptr) {
      return CGI_REQUEST_OK;
    }
    const auto length = static_cast<size_t>(request->data_length);
    // Every byte of the block is either copied or cleared, so it is as
    // zero-filled past the copy as g_malloc0 would make it, without first
    // clearing the bytes that are then copied over.
    copy = static_cast<gchar *>(g_malloc(length + 1));
    copy_length = strnlen(request->data, length);
    memcpy(copy, request->data, copy_length);
    memset(copy + copy_length, 0, length + 1 - copy_length);
    wipe = request->data_length;
  } else if (request->query_str != nullptr) {
    copy_length = strlen(request->query_str);
    copy = g_strndup(request->query_str, copy_length);
  } else {
    return CGI_REQUEST_OK;
  }

  // The lengths of the segments, keys and values are known from the
  // searches, so the decoder need not measure them again.
  ListBuilder pairs;
  gchar *segment = copy;
  gchar *const end = copy + copy_length;
  while (segment != nullptr) {
    auto *amp = static_cast<gchar *>(
        memchr(segment, '&', static_cast<size_t>(end - segment)));
    gchar *segment_end = amp != nullptr ? amp : end;
    if (amp != nullptr) {
      *amp = '\0';
    }
    auto *eq = static_cast<gchar *>(
        memchr(segment, '=', static_cast<size_t>(segment_end - segment)));
    if (eq != nullptr) {
      *eq = '\0';
      auto *param = g_new0(CgiRequestParam, 1);
      param->key =
          plaincgi::url_decode(reinterpret_cast<const guchar *>(segment),
                               static_cast<size_t>(eq - segment));
      param->value =
          plaincgi::url_decode(reinterpret_cast<const guchar *>(eq + 1),
                               static_cast<size_t>(segment_end - (eq + 1)));
      pairs.append(param);
    }
    segment = amp != nullptr ? amp + 1 : nullptr;
  }
  request->parsed_data = pairs.head;

  cgi_util_zero_free(copy, wipe);
  return CGI_REQUEST_OK;
}

const gchar *cgi_request_get_value(const CgiRequest *request,
                                   const gchar *key) {
  if (request == nullptr) {
    return nullptr;
  }
  for (const GList *l = request->parsed_data; l != nullptr; l = l->next) {
    const auto *param = static_cast<const CgiRequestParam *>(l->data);
    if (g_strcmp0(param->key, key) == 0) {
      return param->value;
    }
  }
  return nullptr;
}

}  // extern "C"
