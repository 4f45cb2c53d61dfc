/* notes: a small JSON resource as a CGI program.
 *
 *   GET     /cgi-bin/notes        {"notes": [note, ...]}, by id
 *   GET     /cgi-bin/notes/42     the note {"id": "42", "text": "..."}
 *   HEAD    either                the header block of the GET, no body
 *   PUT     /cgi-bin/notes/42     stores {"text": "..."} (application/json,
 *                                 UTF-8): 201 Created, or 200 OK when it
 *                                 replaced a note; answers the note
 *   DELETE  /cgi-bin/notes/42     204 No Content, or 404
 *   OPTIONS either                204 No Content with Allow
 *   any other method              405 Method Not Allowed with Allow
 *
 * The note's id is the path after the program's name (PATH_INFO): 1 to 64
 * letters, digits, "-" or "_"; any other path is 404.  A PUT body that is
 * not application/json (the media type, in any case, with no charset but
 * UTF-8) is refused with 415 Unsupported Media Type before it is read; one
 * that is no JSON text with 400 Bad Request; JSON that is no object with a
 * string "text" with 422 Unprocessable Content.  The notes live as files
 * <id>.json in the directory the server names in NOTES_DIR.
 *
 * Every error is {"error": "..."} with its status, the refusals of a read
 * as well: a client of a JSON resource gets JSON whatever went wrong, so
 * this program writes its refusals itself (the status of
 * cgi_request_refusal_status, the body dropped with
 * cgi_request_discard_body) where cgi_response_print_refusal would answer
 * in plain text.
 *
 * json-glib (the example's, never the library's) only parses: the PUT body
 * and the stored notes.  Everything the program writes, answers and stored
 * files, is put together from the library's JSON escape
 * (cgi_util_str_json_escape), whose text may also stand in an HTML
 * <script> ("<" is \u003c, U+2028 \u2028, a control byte \u00xx).  Every
 * answer has its Content-Length, so the text is put together first rather
 * than written straight out with cgi_response_print_json_escaped.  Every
 * status goes out through cgi_response_print_status_code; every answer is
 * written by answer_json() or answer_empty(). */
#include <errno.h>
#include <string.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>
#include <plaincgi.h>

#define ALLOW(m) CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_##m)
/* What each resource answers; the reads take all of them, so that a
 * method the resource does not answer gets its own Allow line. */
#define NOTE_METHODS \
  (ALLOW(GET) | ALLOW(HEAD) | ALLOW(PUT) | ALLOW(DELETE) | ALLOW(OPTIONS))
#define LIST_METHODS (ALLOW(GET) | ALLOW(HEAD) | ALLOW(OPTIONS))
#define EVERY_METHOD (NOTE_METHODS | ALLOW(POST) | ALLOW(PATCH))

/* The largest note body, and the largest refused body dropped unread. */
#define MAX_NOTE_BODY 65536
#define MAX_DISCARD (16 * 1024 * 1024)
#define MAX_ID 64

/* -- JSON text ------------------------------------------------------- */

/* Appends `str` as a JSON string, quotes included.  FALSE when the escape
 * gives none (text that is not UTF-8, or no memory): json-glib's strings
 * are UTF-8 and the ids ASCII, so only memory can run out. */
static gboolean append_string(GString *json, const char *str) {
  gchar *escaped = cgi_util_str_json_escape(str);
  if (escaped == NULL) {
    return FALSE;
  }
  g_string_append_c(json, '"');
  g_string_append(json, escaped);
  g_string_append_c(json, '"');
  cgi_util_zero_free_str(escaped);
  return TRUE;
}

/* Appends the note {"id":...,"text":...}. */
static gboolean append_note(GString *json, const char *id, const char *text) {
  g_string_append(json, "{\"id\":");
  if (!append_string(json, id)) {
    return FALSE;
  }
  g_string_append(json, ",\"text\":");
  if (!append_string(json, text)) {
    return FALSE;
  }
  g_string_append_c(json, '}');
  return TRUE;
}

/* Wipes the text and releases it: a note's text is the visitor's.  (The
 * copies json-glib made, and the smaller blocks GString left behind as it
 * grew, are not wiped: the library wipes what it holds, an example only
 * shows where.) */
static void free_json(GString *json) {
  const gsize length = json->len;
  cgi_util_zero_free(g_string_free(json, FALSE), (gint64)length);
}

/* -- answers --------------------------------------------------------- */

/* The code that begins a status text of cgi_request_refusal_status. */
static guint code_of(const gchar *status) {
  return (guint)g_ascii_strtoull(status, NULL, 10);
}

/* An answer without a body: the status, the Allow line when `allow` is
 * not 0, and the end of the header block. */
static void answer_empty(guint code, guint allow) {
  cgi_response_print_status_code(code);
  if (allow != 0) {
    cgi_response_print_allow(allow);
  }
  cgi_response_print_crlf();
}

/* A JSON answer: the status, the Allow line when `allow` is not 0, the
 * type and length, then the text, unless the request is a HEAD (NULL: the
 * method is not known).  Takes `json`. */
static void answer_json(const CgiRequest *request, guint code, guint allow,
                        GString *json) {
  cgi_response_print_status_code(code);
  if (allow != 0) {
    cgi_response_print_allow(allow);
  }
  cgi_response_print_content_type("application/json");
  cgi_response_print_content_length64(json->len);
  cgi_response_print_crlf();
  if (cgi_request_get_method(request) != CGI_REQUEST_METHOD_HEAD) {
    cgi_response_write(json->str, json->len);
  }
  free_json(json);
}

/* {"error": message} */
static void answer_error(const CgiRequest *request, guint code, guint allow,
                         const char *message) {
  GString *json = g_string_new("{\"error\":");
  append_string(json, message); /* ASCII: always escaped */
  g_string_append_c(json, '}');
  answer_json(request, code, allow, json);
}

/* The note, or 500 when the escape gives none (no memory). */
static void answer_note(const CgiRequest *request, guint code, const char *id,
                        const char *text) {
  GString *json = g_string_new(NULL);
  if (!append_note(json, id, text)) {
    free_json(json);
    answer_error(request, 500, 0, "the note could not be written");
    return;
  }
  answer_json(request, code, 0, json);
}

/* -- the notes on disk ----------------------------------------------- */

/* A note's id: 1 to MAX_ID letters, digits, "-" or "_", so it is a file
 * name of its own and never a path. */
static gboolean valid_id(const char *id) {
  size_t n = 0;
  for (; id[n] != '\0'; ++n) {
    if (n == MAX_ID ||
        !(g_ascii_isalnum(id[n]) || id[n] == '-' || id[n] == '_')) {
      return FALSE;
    }
  }
  return n > 0;
}

static gchar *note_path(const char *dir, const char *id) {
  gchar *name = g_strconcat(id, ".json", NULL);
  gchar *path = g_build_filename(dir, name, NULL);
  g_free(name);
  return path;
}

/* The string member "text" of the JSON object `root`, or NULL when `root`
 * is none, no object, or has no such string. */
static const gchar *text_of(JsonNode *root) {
  if (root == NULL || !JSON_NODE_HOLDS_OBJECT(root)) {
    return NULL;
  }
  JsonNode *text = json_object_get_member(json_node_get_object(root), "text");
  if (text == NULL || !JSON_NODE_HOLDS_VALUE(text) ||
      json_node_get_value_type(text) != G_TYPE_STRING) {
    return NULL;
  }
  return json_node_get_string(text);
}

/* The stored note's text, or NULL when there is none (or it cannot be
 * read).  Release it with g_free(). */
static gchar *load_note(const char *dir, const char *id) {
  gchar *path = note_path(dir, id);
  JsonParser *parser = json_parser_new();
  gchar *text = NULL;
  if (json_parser_load_from_file(parser, path, NULL)) {
    text = g_strdup(text_of(json_parser_get_root(parser)));
  }
  g_object_unref(parser);
  g_free(path);
  return text;
}

static gint by_name(gconstpointer a, gconstpointer b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* {"notes": [...]}, ordered by id; NULL when the escape gives none. */
static GString *list_notes(const char *dir) {
  GPtrArray *ids = g_ptr_array_new_with_free_func(g_free);
  GDir *d = g_dir_open(dir, 0, NULL);
  const gchar *name;
  while (d != NULL && (name = g_dir_read_name(d)) != NULL) {
    if (g_str_has_suffix(name, ".json")) {
      gchar *id = g_strndup(name, strlen(name) - 5);
      if (valid_id(id)) {
        g_ptr_array_add(ids, id);
      } else {
        g_free(id);
      }
    }
  }
  if (d != NULL) {
    g_dir_close(d);
  }
  g_ptr_array_sort(ids, by_name);
  GString *json = g_string_new("{\"notes\":[");
  gboolean written = TRUE;
  gboolean first = TRUE;
  for (guint i = 0; written && i < ids->len; ++i) {
    const char *id = g_ptr_array_index(ids, i);
    gchar *text = load_note(dir, id);
    if (text != NULL) {
      if (!first) {
        g_string_append_c(json, ',');
      }
      first = FALSE;
      written = append_note(json, id, text);
      g_free(text);
    }
  }
  g_ptr_array_unref(ids);
  g_string_append(json, "]}");
  if (!written) {
    free_json(json);
    return NULL;
  }
  return json;
}

/* -- PUT --------------------------------------------------------------- */

/* TRUE when the body is declared as JSON this program takes. */
static gboolean takes_media_type(const CgiRequest *request) {
  const gchar *type = cgi_request_get_media_type(request);
  const gchar *charset = cgi_request_get_content_type_param(request, "charset");
  return g_strcmp0(type, "application/json") == 0 &&
         (charset == NULL || g_ascii_strcasecmp(charset, "utf-8") == 0);
}

/* Stores the note as the JSON it answers; FALSE when that fails. */
static gboolean store_note(const char *path, const char *id, const char *text) {
  GString *json = g_string_new(NULL);
  gboolean stored = append_note(json, id, text);
  if (stored) {
    stored = g_file_set_contents(path, json->str, (gssize)json->len, NULL);
  }
  free_json(json);
  return stored;
}

static void put_note(CgiRequest **request, const char *dir, const char *id) {
  if (!takes_media_type(*request)) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(*request, 415, 0,
                 "a note is sent as application/json in UTF-8");
    return;
  }
  static const CgiRequestRestrict note_body = {CGI_REQUEST_METHOD_PUT,
                                               MAX_NOTE_BODY};
  const CgiRequestResult read =
      cgi_request_read_body_restricted(request, &note_body);
  if (read != CGI_REQUEST_OK) {
    /* The request is gone; the refused body was not read. */
    if (read != CGI_REQUEST_ERROR_READ) {
      cgi_request_discard_body(MAX_DISCARD);
    }
    answer_error(NULL, code_of(cgi_request_refusal_status(read, &note_body)), 0,
                 "the note's body could not be read");
    return;
  }
  JsonParser *parser = json_parser_new();
  if (!json_parser_load_from_data(parser, cgi_request_get_data(*request),
                                  (gssize)cgi_request_get_data_length(*request),
                                  NULL) ||
      json_parser_get_root(parser) == NULL) {
    g_object_unref(parser);
    answer_error(*request, 400, 0, "the body is no JSON text");
    return;
  }
  /* Other members are ignored. */
  const gchar *text = text_of(json_parser_get_root(parser));
  if (text == NULL) {
    g_object_unref(parser);
    answer_error(*request, 422, 0,
                 "a note is an object with a string \"text\"");
    return;
  }
  gchar *path = note_path(dir, id);
  const gboolean existed = g_file_test(path, G_FILE_TEST_EXISTS);
  if (store_note(path, id, text)) {
    answer_note(*request, existed ? 200 : 201, id, text);
  } else {
    answer_error(*request, 500, 0, "the note could not be stored");
  }
  g_free(path);
  g_object_unref(parser);
}

/* -- the resources ---------------------------------------------------- */

static void serve_note(CgiRequest **request, const char *dir, const char *id) {
  const CgiRequestMethod method = cgi_request_get_method(*request);
  if (method == CGI_REQUEST_METHOD_PUT) {
    put_note(request, dir, id);
    return;
  }
  if (method == CGI_REQUEST_METHOD_DELETE) {
    gchar *path = note_path(dir, id);
    const int removed = g_unlink(path);
    const int error = errno;
    g_free(path);
    if (removed == 0) {
      answer_empty(204, 0);
    } else {
      answer_error(*request, error == ENOENT ? 404 : 500, 0, "no such note");
    }
    return;
  }
  gchar *text = load_note(dir, id); /* GET, HEAD */
  if (text == NULL) {
    answer_error(*request, 404, 0, "no such note");
    return;
  }
  answer_note(*request, 200, id, text);
  g_free(text);
}

int main(void) {
  CgiRequest *request = NULL;
  const CgiRequestResult result =
      cgi_request_read_headers_allowing(&request, EVERY_METHOD);
  if (result != CGI_REQUEST_OK) {
    /* A method of no name the library knows: the resource is not known
     * yet either, so the Allow line names what a note answers. */
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(NULL, code_of(cgi_request_refusal_status(result, NULL)),
                 NOTE_METHODS, "not a method of this resource");
    return 0;
  }
  const gchar *path = cgi_request_get_variable(request, "PATH_INFO");
  const char *id = NULL;
  if (path != NULL && path[0] == '/' && path[1] != '\0') {
    id = path + 1;
  }
  if (id != NULL && !valid_id(id)) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request, 404, 0, "no such note");
    cgi_request_free(request);
    return 0;
  }
  const guint allowed = id != NULL ? NOTE_METHODS : LIST_METHODS;
  const CgiRequestMethod method = cgi_request_get_method(request);
  if ((allowed & CGI_REQUEST_ALLOW(method)) == 0) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request, 405, allowed, "not a method of this resource");
    cgi_request_free(request);
    return 0;
  }
  if (method == CGI_REQUEST_METHOD_OPTIONS) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_empty(204, allowed);
    cgi_request_free(request);
    return 0;
  }
  const gchar *dir = cgi_request_get_variable(request, "NOTES_DIR");
  if (dir == NULL || *dir == '\0') {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request, 500, 0, "the server names no NOTES_DIR");
  } else if (id == NULL) {
    GString *list = list_notes(dir);
    if (list != NULL) {
      answer_json(request, 200, 0, list);
    } else {
      answer_error(request, 500, 0, "the notes could not be written");
    }
  } else if (method != CGI_REQUEST_METHOD_PUT) {
    /* Only a PUT's body is read; any other is dropped. */
    cgi_request_discard_body(MAX_DISCARD);
    serve_note(&request, dir, id);
  } else {
    serve_note(&request, dir, id);
  }
  cgi_request_free(request);
  return 0;
}
