// Wiping release: overwrite, then free.
#include <string.h>

#include "plaincgi.h"

extern "C" {

void cgi_util_zero_free(gpointer data, gint64 length) {
  if (data == nullptr) {
    return;
  }
  if (length > 0) {
    // explicit_bzero is documented never to be optimised away, even though
    // the block is released on the next line and even under LTO.
    explicit_bzero(data, static_cast<size_t>(length));
  }
  g_free(data);
}

void cgi_util_zero_free_str(gchar *str) {
  if (str == nullptr) {
    return;
  }
  // The terminator is zero already; only the bytes before it are wiped.
  cgi_util_zero_free(str, static_cast<gint64>(strlen(str)));
}

}  // extern "C"
