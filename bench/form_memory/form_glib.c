/* The same program on GLib alone: the body read whole from standard input,
 * then g_uri_parse_params.  Its table keeps one value per key, so it
 * answers the number of distinct keys. */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  const gchar *length_text = g_getenv("CONTENT_LENGTH");
  const gint64 length =
      length_text != NULL ? g_ascii_strtoll(length_text, NULL, 10) : 0;
  if (length < 0 || length > 4194304) {
    return 1;
  }
  gchar *body = g_malloc0((gsize)length + 1);
  if (fread(body, 1, (size_t)length, stdin) != (size_t)length) {
    return 1;
  }
  GHashTable *params = g_uri_parse_params(body, (gssize)length, "&",
                                          G_URI_PARAMS_WWW_FORM, NULL);
  const gchar *k = params != NULL ? g_hash_table_lookup(params, "k") : NULL;
  printf("Status: 200 OK\r\nContent-Type: text/plain\r\n\r\n%u keys, k=%s\n",
         params != NULL ? g_hash_table_size(params) : 0,
         k != NULL ? k : "(none)");
  if (params != NULL) {
    g_hash_table_unref(params);
  }
  g_free(body);
  return 0;
}
