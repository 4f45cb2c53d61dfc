// Body output that is not formatted text: bytes as they are, the length of
// any body, and the two escapes printed.
#include <string.h>

#include "plaincgi.h"
#include "response/writer.h"

namespace {

// The writer takes at most G_MAXINT bytes a call; longer data goes in
// pieces of 1 GiB.
constexpr gsize kPiece = gsize{1} << 30;

// Writes a transform's result and wipes it; negative (nothing written)
// when there is none.
gint write_transformed(gchar *text) {
  if (text == nullptr) {
    return plaincgi::kRefused;
  }
  const gint written = plaincgi::write_bytes(text, strlen(text));
  cgi_util_zero_free_str(text);
  return written;
}

}  // namespace

extern "C" {

gssize cgi_response_write(gconstpointer data, gsize length) {
  if (length > static_cast<gsize>(G_MAXSSIZE) ||
      (data == nullptr && length != 0)) {
    return plaincgi::kRefused;
  }
  const auto *bytes = static_cast<const gchar *>(data);
  gsize done = 0;
  do {
    const gsize piece = length - done < kPiece ? length - done : kPiece;
    if (plaincgi::write_bytes(bytes + done, piece) < 0) {
      return plaincgi::kOutputError;
    }
    done += piece;
  } while (done < length);
  return static_cast<gssize>(length);
}

gint cgi_response_print_content_length64(guint64 length) {
  return plaincgi::write_format("Content-Length: %" G_GUINT64_FORMAT "\r\n",
                                length);
}

gint cgi_response_print_json_escaped(const gchar *str) {
  return write_transformed(cgi_util_str_json_escape(str));
}

gint cgi_response_print_html_escaped_value(const gchar *str) {
  if (str == nullptr) {
    return 0;
  }
  return write_transformed(cgi_util_str_html_escape_value(str));
}

}  // extern "C"
