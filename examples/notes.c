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
 * letters, digits, "-" or "_".  A PUT body that is not application/json
 * (the media type, in any case, with no charset but UTF-8) is refused with
 * 415 Unsupported Media Type before it is read; one that is no JSON object
 * with a string "text" with 400.  The notes live as files <id>.json in the
 * directory the server names in NOTES_DIR.
 *
 * JSON is read and written with json-glib; the library itself knows no
 * JSON.  Every answer is written by answer_json() or answer_empty(). */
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

/* -- answers --------------------------------------------------------- */

/* An answer without a body: the status, the Allow line when `allow` is
 * not 0, and the end of the header block. */
static void answer_empty(const char *status, guint allow) {
  cgi_response_print_status(status);
  if (allow != 0) {
    cgi_response_print_allow(allow);
  }
  cgi_response_print_crlf();
}

/* A JSON answer: the status, the Allow line when `allow` is not 0, the
 * type and length, then the text, unless the request is a HEAD (NULL: the
 * method is not known).  Takes `node`. */
static void answer_json(const CgiRequest *request, const char *status,
                        guint allow, JsonNode *node) {
  gsize length = 0;
  gchar *text = json_to_string(node, FALSE);
  length = strlen(text);
  json_node_unref(node);
  cgi_response_print_status(status);
  if (allow != 0) {
    cgi_response_print_allow(allow);
  }
  cgi_response_print_content_type("application/json");
  cgi_response_print_content_length((guint32)length);
  cgi_response_print_crlf();
  if (cgi_request_get_method(request) != CGI_REQUEST_METHOD_HEAD) {
    cgi_response_print("%s", text);
  }
  g_free(text);
}

/* {"error": message} */
static void answer_error(const CgiRequest *request, const char *status,
                         guint allow, const char *message) {
  JsonBuilder *b = json_builder_new();
  json_builder_begin_object(b);
  json_builder_set_member_name(b, "error");
  json_builder_add_string_value(b, message);
  json_builder_end_object(b);
  answer_json(request, status, allow, json_builder_get_root(b));
  g_object_unref(b);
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

/* The stored note, or NULL when there is none (or it cannot be read). */
static JsonNode *load_note(const char *dir, const char *id) {
  gchar *path = note_path(dir, id);
  JsonParser *parser = json_parser_new();
  JsonNode *node = NULL;
  if (json_parser_load_from_file(parser, path, NULL)) {
    node = json_node_copy(json_parser_get_root(parser));
  }
  g_object_unref(parser);
  g_free(path);
  return node;
}

static gint by_name(gconstpointer a, gconstpointer b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* {"notes": [...]}, ordered by id. */
static JsonNode *list_notes(const char *dir) {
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
  JsonArray *notes = json_array_new();
  for (guint i = 0; i < ids->len; ++i) {
    JsonNode *note = load_note(dir, g_ptr_array_index(ids, i));
    if (note != NULL) {
      json_array_add_element(notes, note);
    }
  }
  g_ptr_array_unref(ids);
  JsonObject *root = json_object_new();
  json_object_set_array_member(root, "notes", notes);
  JsonNode *node = json_node_new(JSON_NODE_OBJECT);
  json_node_take_object(node, root);
  return node;
}

/* -- PUT --------------------------------------------------------------- */

/* The note a PUT body holds: {"text": "..."} (other members are ignored),
 * as the note to store; NULL when it is none. */
static JsonNode *note_of_body(const CgiRequest *request, const char *id) {
  JsonParser *parser = json_parser_new();
  JsonNode *note = NULL;
  if (json_parser_load_from_data(parser, cgi_request_get_data(request),
                                 (gssize)cgi_request_get_data_length(request),
                                 NULL)) {
    JsonNode *root = json_parser_get_root(parser);
    JsonNode *text =
        JSON_NODE_HOLDS_OBJECT(root)
            ? json_object_get_member(json_node_get_object(root), "text")
            : NULL;
    if (text != NULL && JSON_NODE_HOLDS_VALUE(text) &&
        json_node_get_value_type(text) == G_TYPE_STRING) {
      JsonObject *object = json_object_new();
      json_object_set_string_member(object, "id", id);
      json_object_set_string_member(object, "text", json_node_get_string(text));
      note = json_node_new(JSON_NODE_OBJECT);
      json_node_take_object(note, object);
    }
  }
  g_object_unref(parser);
  return note;
}

/* TRUE when the body is declared as JSON this program takes. */
static gboolean takes_media_type(const CgiRequest *request) {
  const gchar *type = cgi_request_get_media_type(request);
  const gchar *charset = cgi_request_get_content_type_param(request, "charset");
  return g_strcmp0(type, "application/json") == 0 &&
         (charset == NULL || g_ascii_strcasecmp(charset, "utf-8") == 0);
}

static void put_note(CgiRequest **request, const char *dir, const char *id) {
  if (!takes_media_type(*request)) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(*request, "415 Unsupported Media Type", 0,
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
    answer_error(NULL, cgi_request_refusal_status(read, &note_body), 0,
                 "the note's body could not be read");
    return;
  }
  JsonNode *note = note_of_body(*request, id);
  if (note == NULL) {
    answer_error(*request, "400 Bad Request", 0,
                 "a note is an object with a string \"text\"");
    return;
  }
  gchar *path = note_path(dir, id);
  const gboolean existed = g_file_test(path, G_FILE_TEST_EXISTS);
  gchar *text = json_to_string(note, FALSE);
  GError *error = NULL;
  const gboolean stored = g_file_set_contents(path, text, -1, &error);
  g_free(text);
  g_free(path);
  if (!stored) {
    g_clear_error(&error);
    json_node_unref(note);
    answer_error(*request, "500 Internal Server Error", 0,
                 "the note could not be stored");
    return;
  }
  answer_json(*request, existed ? "200 OK" : "201 Created", 0, note);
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
      answer_empty("204 No Content", 0);
    } else {
      answer_error(
          *request,
          error == ENOENT ? "404 Not Found" : "500 Internal Server Error", 0,
          "no such note");
    }
    return;
  }
  JsonNode *note = load_note(dir, id); /* GET, HEAD */
  if (note == NULL) {
    answer_error(*request, "404 Not Found", 0, "no such note");
    return;
  }
  answer_json(*request, "200 OK", 0, note);
}

int main(void) {
  CgiRequest *request = NULL;
  const CgiRequestResult result =
      cgi_request_read_headers_allowing(&request, EVERY_METHOD);
  if (result != CGI_REQUEST_OK) {
    /* A method of no name the library knows: the resource is not known
     * yet either, so the Allow line names what a note answers. */
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(NULL, cgi_request_refusal_status(result, NULL), NOTE_METHODS,
                 "not a method of this resource");
    return 0;
  }
  const gchar *path = cgi_request_get_variable(request, "PATH_INFO");
  const char *id = NULL;
  if (path != NULL && path[0] == '/' && path[1] != '\0') {
    id = path + 1;
  }
  if (id != NULL && !valid_id(id)) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request, "404 Not Found", 0, "no such note");
    cgi_request_free(request);
    return 0;
  }
  const guint allowed = id != NULL ? NOTE_METHODS : LIST_METHODS;
  const CgiRequestMethod method = cgi_request_get_method(request);
  if ((allowed & CGI_REQUEST_ALLOW(method)) == 0) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request,
                 cgi_request_refusal_status(CGI_REQUEST_ERROR_METHOD, NULL),
                 allowed, "not a method of this resource");
    cgi_request_free(request);
    return 0;
  }
  if (method == CGI_REQUEST_METHOD_OPTIONS) {
    cgi_request_discard_body(MAX_DISCARD);
    answer_empty("204 No Content", allowed);
    cgi_request_free(request);
    return 0;
  }
  const gchar *dir = cgi_request_get_variable(request, "NOTES_DIR");
  if (dir == NULL || *dir == '\0') {
    cgi_request_discard_body(MAX_DISCARD);
    answer_error(request, "500 Internal Server Error", 0,
                 "the server names no NOTES_DIR");
  } else if (id == NULL) {
    answer_json(request, "200 OK", 0, list_notes(dir));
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
