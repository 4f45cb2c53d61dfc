/* The same program with GLib alone. */
#include <glib.h>

/* Greets the name given in a GET's query string, parsed as form data and markup-escaped, and
   answers other methods with a 400. */
int main(void) {
  const gchar *method = g_getenv("REQUEST_METHOD");
  if (g_strcmp0(method, "GET") != 0) {
    g_print("Status: 400 Bad Request\r\n\r\n");
    return 0;
  }
  const gchar *query = g_getenv("QUERY_STRING");
  GHashTable *params = g_uri_parse_params(query != NULL ? query : "", -1, "&",
                                          G_URI_PARAMS_WWW_FORM, NULL);
  /* The table owns this string, so it must outlive the escaping below. */
  const gchar *name =
      params != NULL ? g_hash_table_lookup(params, "name") : NULL;
  gchar *escaped = g_markup_escape_text(name != NULL ? name : "stranger", -1);
  g_print("Status: 200 OK\r\n");
  g_print("Content-Type: text/html; charset=utf-8\r\n\r\n");
  g_print("<p>Hello, %s!</p>\n", escaped);
  g_free(escaped);
  if (params != NULL) {
    g_hash_table_unref(params);
  }
  return 0;
}
