/*
 * plaincgi — a small library for programs that run as CGI scripts.
 *
 * Conventions (stated once, valid for every declaration below)
 * -------------------------------------------------------------
 * One request per process.  A CGI program reads exactly one request from
 *   its environment and standard input, answers it on standard output and
 *   exits.  The library starts no threads and reads no files; call it from
 *   one thread.  The persistent mode (cgi_server_*, at the end) serves
 *   many requests in one process with the same calls: the one state the
 *   library keeps is its current exchange, one per thread, which the read
 *   steps and print calls of that thread then use instead of the
 *   environment, standard input and standard output.
 *
 * Strings are zero-terminated byte strings.  No character-set conversion
 *   happens anywhere (the UTF-8 calls check text, they do not convert it);
 *   comparisons are byte for byte, except where a declaration says "in any
 *   case" (request header names, multipart header and parameter names,
 *   media types and their parameter names, the values of HTTPS and
 *   REQUEST_SCHEME).  Method names are compared byte for byte.
 *
 * Ownership.
 *   - A CgiRequest belongs to the caller from the successful read that
 *     creates it until the caller passes it to cgi_request_free().
 *   - Strings, records and lists returned by the cgi_request_get_*
 *     accessors (pairs, cookies, files) are borrowed: valid until
 *     cgi_request_free(), never released by the caller.
 *   - Strings returned by the cgi_util_str_* transforms and by
 *     cgi_util_random_token() belong to the caller, who releases them
 *     with cgi_util_zero_free_str().
 *
 * Null arguments.  Accessors answer a null request with 0 or NULL.
 *   Transforms and lookups answer NULL when they have no result.  Release
 *   functions ignore NULL.  Each declaration says what its null arguments
 *   get; the parse calls (cgi_request_parse, cgi_request_parse_utf8,
 *   cgi_request_parse_multipart, cgi_request_parse_query,
 *   cgi_request_parse_query_utf8) are the ones that need a request.
 *
 * Results.  The read and parse operations return a CgiRequestResult:
 *   CGI_REQUEST_OK (0) on success, a positive CGI_REQUEST_ERROR_* code
 *   otherwise (the value 1 is never returned).  The printing functions
 *   return the number of bytes written, or a negative value on failure.
 *   Nothing is ever logged.
 *
 * Wiping.  Every buffer that held request body data (multipart files
 *   included), decoded form keys and values (the query's own pairs among
 *   them), cookie names and values, the names, filenames and content types
 *   of multipart parts, the media type and its parameters, or transformed
 *   text is overwritten with zeros before it is released.  The content type
 *   and query string copies are released without wiping.
 *
 * Memory comes from GLib's allocator, which ends the process when memory
 *   is exhausted; allocation failure is therefore not reported, except
 *   where a declaration says so.
 *
 * Memory per request is bounded.  Every call that keeps memory with the
 *   request, or allocates while it runs, states its bound in its entry
 *   (under "Memory:", the one place it is stated); a request holds what
 *   the calls it went through keep.
 *
 * Entries.  Each declaration's comment starts with a one-line summary and
 *   says what it does; then come, where they apply and in this order:
 *   Returns (what a success answers), NULL (what null arguments get),
 *   Ownership (who owns what it returns, and until when), Memory (what it
 *   allocates, and its bound), Wipes (what it overwrites before release)
 *   and Errors (each failure by its name, and what it leaves changed).
 *   The manual pages (man plaincgi, man NAME) are made from these
 *   comments.
 */
#ifndef PLAINCGI_H
#define PLAINCGI_H

/* GLib's headers must be included outside of any extern "C" block. */
#include <glib.h>

#if defined(__GNUC__) || defined(__clang__)
#define PLAINCGI_API __attribute__((visibility("default")))
#else
#define PLAINCGI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------- */
/* Classifications and result codes                                       */
/* ---------------------------------------------------------------------- */

/* The request method, as the headers step classified REQUEST_METHOD.
 *
 * In a CgiRequestRestrict, CGI_REQUEST_METHOD_ANY allows any method; it is
 * also what cgi_request_get_method() answers for a null request. */
typedef enum CgiRequestMethod {
  CGI_REQUEST_METHOD_ANY = 0,
  CGI_REQUEST_METHOD_GET = 1,  /* REQUEST_METHOD was exactly "GET" */
  CGI_REQUEST_METHOD_POST = 2, /* REQUEST_METHOD was exactly "POST" */
  /* Only the *_allowing reads create requests of these methods; the other
   * reads refuse them, so code written before they existed never sees
   * them. */
  CGI_REQUEST_METHOD_HEAD = 3,   /* exactly "HEAD" */
  CGI_REQUEST_METHOD_PUT = 4,    /* exactly "PUT" */
  CGI_REQUEST_METHOD_DELETE = 5, /* exactly "DELETE" */
  CGI_REQUEST_METHOD_PATCH = 6,  /* exactly "PATCH" */
  CGI_REQUEST_METHOD_OPTIONS = 7 /* exactly "OPTIONS" */
} CgiRequestMethod;

/* A set of methods: the bit of each, ORed together.
 *
 * For cgi_request_read_headers_allowing(), cgi_request_read_allowing(),
 * cgi_response_print_allow() and cgi_response_print_refusal(), as in
 * CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_GET) |
 * CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_HEAD).  CGI_REQUEST_METHOD_ANY is
 * no method: its bit means nothing to the reads. */
#define CGI_REQUEST_ALLOW(method) (1u << (method))

/* CONTENT_TYPE classified by an exact comparison of the whole value.
 *
 * The comparison is case-sensitive.  Anything else, including an absent
 * variable or a value with parameters ("text/html; charset=utf-8"), is
 * OTHER; cgi_request_get_media_type() parses the value instead. */
typedef enum CgiRequestContentType {
  CGI_REQUEST_CONTENT_TYPE_OTHER = 0,
  CGI_REQUEST_CONTENT_TYPE_TEXT_HTML = 1,       /* "text/html" */
  CGI_REQUEST_CONTENT_TYPE_TEXT_PLAIN = 2,      /* "text/plain" */
  CGI_REQUEST_CONTENT_TYPE_TEXT_XML = 3,        /* "text/xml" */
  CGI_REQUEST_CONTENT_TYPE_APPLICATION_JSON = 4 /* "application/json" */
} CgiRequestContentType;

/* Result of the read and parse operations: a signed integer. */
typedef gint32 CgiRequestResult;

enum {
  /* Success. */
  CGI_REQUEST_OK = 0,
  /* A read operation was given no handle, a body step found no request
   * behind the handle or one that already went through a body step, or
   * cgi_request_parse() was given no request. */
  CGI_REQUEST_ERROR_INVALID_ARGUMENT = 2,
  /* The method is not one the read allows (GET and POST, or the set given
   * to a *_allowing read), or not the one the restriction demands. */
  CGI_REQUEST_ERROR_METHOD = 3,
  /* A POST (PUT, PATCH) whose CONTENT_LENGTH is missing, or a request
   * whose body step reads CONTENT_LENGTH and finds it not a whole decimal
   * number, negative, above the restriction's maximum, or too large for
   * this platform to hold; or memory for the body that cannot be had.  For
   * a body read to its end without a length: more bytes than the maximum,
   * or memory for them that cannot be had. */
  CGI_REQUEST_ERROR_CONTENT_LENGTH = 4,
  /* The body was still incomplete after CGI_REQUEST_READ_ATTEMPTS read
   * attempts: standard input ended early, is closed or reported a read
   * error.  For a body read to its end: standard input is closed or
   * reported a read error. */
  CGI_REQUEST_ERROR_READ = 5,
  /* The request already holds parsed pairs (or files of a multipart
   * body). */
  CGI_REQUEST_ERROR_ALREADY_PARSED = 6,
  /* cgi_request_parse_multipart(): the body is not the multipart/form-data
   * that CONTENT_TYPE declares, or CONTENT_TYPE declares none. */
  CGI_REQUEST_ERROR_FORM = 7
};

/* ---------------------------------------------------------------------- */
/* Records                                                                */
/* ---------------------------------------------------------------------- */

/* One request.  Opaque: read it through the accessors below. */
typedef struct CgiRequest CgiRequest;

/* One pair: the element type of the lists of pairs and of cookies.
 *
 * In the parsed pairs (cgi_request_get_parsed_data()) both strings are
 * URL-decoded, and a key or value that was not valid URL coding is NULL.
 *
 * Ownership: the request's, like the list's cells: never change or free
 *   them. */
typedef struct CgiRequestParam {
  gchar *key;
  gchar *value;
} CgiRequestParam;

/* The limits under which a body is read.  Callers may build their own. */
typedef struct CgiRequestRestrict {
  /* The method a request must have; CGI_REQUEST_METHOD_ANY allows any. */
  CgiRequestMethod method;
  /* The largest CONTENT_LENGTH accepted for a POST body, in bytes. */
  gint64 max_data_length;
} CgiRequestRestrict;

/* The body size limit of the three presets: 4 MiB. */
#define CGI_REQUEST_MAX_DATA_LENGTH_DEFAULT G_GINT64_CONSTANT(4194304)

/* How many attempts a body read makes at most.
 *
 * An attempt reads until the whole body is there, or until standard input
 * ends or reports an error; interrupted reads (EINTR) and a non-blocking
 * input that has nothing yet (EAGAIN, waited on with poll()) are resumed
 * within the attempt. */
#define CGI_REQUEST_READ_ATTEMPTS 5

/* Any method, at most 4 MiB of body.  Used when no restriction is given. */
PLAINCGI_API extern const CgiRequestRestrict CGI_REQUEST_RESTRICT_DEFAULTS;
/* POST only, at most 4 MiB of body. */
PLAINCGI_API extern const CgiRequestRestrict CGI_REQUEST_RESTRICT_POST;
/* GET only (no body is read for GET). */
PLAINCGI_API extern const CgiRequestRestrict CGI_REQUEST_RESTRICT_GET;

/* ---------------------------------------------------------------------- */
/* Reading a request                                                      */
/* ---------------------------------------------------------------------- */

/* Every read operation takes a handle: the address of the caller's
 * CgiRequest pointer.
 *
 *   outcome                     caller's pointer afterwards
 *   headers step succeeds       the new request (a request it held before
 *                               is overwritten, not released)
 *   headers step fails          untouched
 *   body step succeeds          unchanged; the request now holds its body
 *   body step fails with        NULL: the request has been released
 *     CGI_REQUEST_ERROR_METHOD,
 *     _CONTENT_LENGTH, _READ
 *   body step answers           untouched, nothing released (also for a
 *     CGI_REQUEST_ERROR_        request that already has its body)
 *     INVALID_ARGUMENT
 */
/* The headers step: reads the request's meta-variables into a new request.
 *
 * REQUEST_METHOD, CONTENT_TYPE and QUERY_STRING are read, HTTP_COOKIE is
 * split into the request's cookies (cgi_request_get_cookie(); a header
 * that cannot be split is no cookies, never a failure) and CONTENT_TYPE's
 * media type is parsed (cgi_request_get_media_type()).  The request is
 * stored in *request.
 *
 * Returns: CGI_REQUEST_OK.
 * NULL: a null handle answers CGI_REQUEST_ERROR_INVALID_ARGUMENT.
 * Ownership: the request is the caller's, until cgi_request_free().
 * Memory: the copies of CONTENT_TYPE and QUERY_STRING; the cookies and the
 *   media type as their entries say.
 * Errors: CGI_REQUEST_ERROR_METHOD when the method is neither "GET" nor
 *   "POST"; *request is untouched. */
PLAINCGI_API CgiRequestResult cgi_request_read_headers(CgiRequest **request);

/* The body step: reads the body of the request in *request.
 *
 * The body is read under `restriction`.  A GET gets an empty body and
 * standard input is left alone.  A POST reads exactly CONTENT_LENGTH bytes
 * and not one more: what follows the body stays unread on the descriptor.
 * The other methods: see cgi_request_read_headers_allowing().
 *
 * Standard input: bytes that the caller's own use of stdin already
 * buffered in the stream are taken from there first; the rest is read from
 * the descriptor with read(2), so the stream never reads ahead and no body
 * byte the library reads passes through a stdio buffer (on C libraries
 * other than glibc, whose stream buffer cannot be inspected, the whole
 * body is read through stdio).  The library sets neither of the stream's
 * error and end-of-file indicators.  See CGI_REQUEST_READ_ATTEMPTS for
 * interrupted and non-blocking reads.
 *
 * Returns: CGI_REQUEST_OK; the request now holds its body.
 * NULL: a null handle or *request answers
 *   CGI_REQUEST_ERROR_INVALID_ARGUMENT with nothing changed; a null
 *   restriction is CGI_REQUEST_RESTRICT_DEFAULTS.
 * Memory: CONTENT_LENGTH + 1 bytes for the body.
 * Wipes: a partly read body, when the read fails.
 * Errors: CGI_REQUEST_ERROR_INVALID_ARGUMENT, with nothing changed (the
 *   request stays the caller's), also for a request that already went
 *   through a body step.  After releasing the request and setting *request
 *   to NULL: CGI_REQUEST_ERROR_METHOD, CGI_REQUEST_ERROR_CONTENT_LENGTH,
 *   CGI_REQUEST_ERROR_READ. */
PLAINCGI_API CgiRequestResult cgi_request_read_body_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction);

/* Reads a whole request: the headers step, then the body step.
 *
 * cgi_request_read_headers(), then, if it succeeded,
 * cgi_request_read_body_restricted() with the same arguments.
 *
 * Returns: the result of the last step run. */
PLAINCGI_API CgiRequestResult cgi_request_read_restricted(
    CgiRequest **request, const CgiRequestRestrict *restriction);

/* Reads a whole request under CGI_REQUEST_RESTRICT_DEFAULTS.
 *
 * Returns: cgi_request_read_restricted(request, NULL). */
PLAINCGI_API CgiRequestResult cgi_request_read(CgiRequest **request);

/* The headers step for a chosen set of methods.
 *
 * Like cgi_request_read_headers(), but a request of any method in
 * `allowed` (a set of CGI_REQUEST_ALLOW() bits) is accepted, REQUEST_METHOD
 * compared byte for byte with the method's name as above ("HEAD", not
 * "head").  cgi_request_read_headers() is this call with GET and POST
 * allowed.
 *
 * The body step then reads by method:
 *   GET, HEAD          never a body: an empty one, standard input untouched
 *   POST, PUT, PATCH   a body of exactly CONTENT_LENGTH bytes, which must be
 *                      given: absent, empty or malformed gives
 *                      CGI_REQUEST_ERROR_CONTENT_LENGTH (as for POST
 *                      always; cgi_request_read_body_to_end() reads such a
 *                      body without a length to its end)
 *   DELETE, OPTIONS    a body only when CONTENT_LENGTH is given (not
 *                      empty): then as for POST (malformed or above the
 *                      maximum: CGI_REQUEST_ERROR_CONTENT_LENGTH);
 *                      otherwise an empty one, standard input untouched
 * The restriction's method applies to every method (CGI_REQUEST_METHOD_ANY
 * allows them all), and so does its maximum.  cgi_request_discard_body(),
 * cgi_request_parse(), cgi_request_parse_utf8() and
 * cgi_request_parse_multipart() work on the body of any method.
 *
 * HEAD: answer with the header block a GET would get and no body (RFC
 * 3875 section 4.3.2).  The print calls do not know the request (the
 * response side keeps no request state), so a body printed after the
 * header block is written: lighttpd, Apache's mod_cgid and nginx drop it
 * before the client, busybox httpd and other small servers may not.  Do
 * not print one.
 *
 * Returns: CGI_REQUEST_OK, as cgi_request_read_headers().
 * NULL: as cgi_request_read_headers().
 * Ownership: as cgi_request_read_headers().
 * Errors: CGI_REQUEST_ERROR_METHOD, *request untouched, for any other
 *   method, one of no CgiRequestMethod ("PROPFIND") included, and for an
 *   empty set. */
PLAINCGI_API CgiRequestResult
cgi_request_read_headers_allowing(CgiRequest **request, guint allowed);

/* Reads a whole request of a chosen set of methods.
 *
 * cgi_request_read_headers_allowing(), then, if it succeeded,
 * cgi_request_read_body_restricted() under `restriction`.
 *
 * Returns: the result of the last step run; the handle rules are those of
 *   the two steps.
 * NULL: a null restriction is CGI_REQUEST_RESTRICT_DEFAULTS. */
PLAINCGI_API CgiRequestResult cgi_request_read_allowing(
    CgiRequest **request, guint allowed, const CgiRequestRestrict *restriction);

/* Releases a request and everything it owns.
 *
 * NULL: does nothing.
 * Wipes: the body buffer and every decoded key and value (the keys and
 *   values of a parse share one block, wiped whole), the cookies, the
 *   media type and the names, filenames and content types of multipart
 *   parts; the copies of CONTENT_TYPE and QUERY_STRING are released
 *   without wiping. */
PLAINCGI_API void cgi_request_free(CgiRequest *request);

/* ---------------------------------------------------------------------- */
/* Accessors: read only, never read or parse; borrowed results            */
/* ---------------------------------------------------------------------- */

/* The request's method, as the headers step classified REQUEST_METHOD.
 *
 * Returns: CGI_REQUEST_METHOD_GET or CGI_REQUEST_METHOD_POST.
 * NULL: CGI_REQUEST_METHOD_ANY. */
PLAINCGI_API CgiRequestMethod cgi_request_get_method(const CgiRequest *request);

/* The request's content type, classified.
 *
 * Returns: the CgiRequestContentType of CONTENT_TYPE.
 * NULL: CGI_REQUEST_CONTENT_TYPE_OTHER. */
PLAINCGI_API CgiRequestContentType
cgi_request_get_content_type(const CgiRequest *request);

/* CONTENT_TYPE as the server passed it.
 *
 * Returns: the value unchanged, "" when it was absent.
 * NULL: NULL.
 * Ownership: borrowed from the request until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_content_type_str(
    const CgiRequest *request);

/* QUERY_STRING as the server passed it, still URL-coded.
 *
 * Returns: the value unchanged, "" when it was absent.
 * NULL: NULL.
 * Ownership: borrowed from the request until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_query_str(const CgiRequest *request);

/* The body's length in bytes.
 *
 * Returns: the length; 0 when there is no body.
 * NULL: 0. */
PLAINCGI_API gint64 cgi_request_get_data_length(const CgiRequest *request);

/* The body's bytes.
 *
 * The body may hold zero bytes: its length is cgi_request_get_data_length().
 *
 * Returns: the body, always followed by one zero byte; "" when there is no
 *   body; NULL before the body step has run.
 * NULL: NULL.
 * Ownership: borrowed from the request until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_data(const CgiRequest *request);

/* The parsed pairs, in order of appearance.
 *
 * The list is a GList like any other for reading (->next and ->prev,
 * g_list_length(), g_list_nth_data(), g_list_find_custom(), ...), each
 * element's data a CgiRequestParam.
 *
 * Returns: the list; NULL before a parse stored a pair.
 * NULL: NULL.
 * Ownership: the list, its cells, the records and their strings belong to
 *   the request and live in a few blocks of its own until
 *   cgi_request_free(): never change or free any of them (no
 *   g_list_free(), g_list_remove(), g_free() of a key or value). */
PLAINCGI_API const GList *cgi_request_get_parsed_data(
    const CgiRequest *request);

/* ---------------------------------------------------------------------- */
/* Form data                                                              */
/* ---------------------------------------------------------------------- */

/* Splits the form data into URL-decoded key/value pairs.
 *
 * The source is the body when its length is non-zero, otherwise the query
 * string; so a parse after cgi_request_read_headers() and before the body
 * step splits the query string, which is how the query of a POST is read
 * (a later parse of its body answers CGI_REQUEST_ERROR_ALREADY_PARSED).  A
 * body ends at its first zero byte: what follows it is not parsed.
 * Segments are separated by "&"; the first "=" of a segment separates key
 * and value; segments without "=" are ignored; pairs keep their order.  A
 * key or value that is not valid URL coding (cgi_util_str_urldecode()) is
 * stored as NULL.  The source is only read, never copied or changed.
 *
 * Returns: CGI_REQUEST_OK; the pairs are cgi_request_get_parsed_data().
 * NULL: CGI_REQUEST_ERROR_INVALID_ARGUMENT.
 * Ownership: the pairs belong to the request.
 * Memory: for n bytes of form data, n + 1 bytes for all keys and values
 *   (from 2 MiB on aligned to huge pages: up to 2 MiB more address space,
 *   never touched) and five pointers (40 bytes on 64-bit platforms: a
 *   pair's record and list cell) for each "=" but at most one per segment,
 *   so for at most (n + 1) / 2 pairs.  For a 4 MiB body: at most 4 MiB + 1
 *   for the text and 80 MiB for 2,097,152 pairs ("=&" repeated); 40 MiB for
 *   the 1,048,576 pairs of "a=b&" repeated.  Two allocations whatever the
 *   number of pairs, both made before anything is stored: a parse either
 *   completes or ends the process, and never leaves a valid key or value
 *   NULL for want of memory.
 * Wipes: cgi_request_free() wipes all keys and values (one block).
 * Errors: CGI_REQUEST_ERROR_ALREADY_PARSED when the request already holds
 *   pairs, or files of cgi_request_parse_multipart(); nothing changes. */
PLAINCGI_API CgiRequestResult cgi_request_parse(CgiRequest *request);

/* Splits the form data into key/value pairs decoded as UTF-8 text.
 *
 * The same source, splitting and order as cgi_request_parse(), with every
 * key and value decoded by cgi_util_str_urldecode_utf8(): escapes of any
 * byte but zero, and the decoded text well-formed UTF-8.  A key or value
 * that is not, or that decodes to a zero byte, is stored as NULL.  Use it
 * for forms, whose text browsers send as UTF-8 ("é" as %C3%A9; give the
 * form accept-charset="utf-8" and serve the page as UTF-8);
 * cgi_request_parse() takes 7-bit text only, and stores such a field as
 * NULL.
 *
 * Returns: CGI_REQUEST_OK.
 * NULL: CGI_REQUEST_ERROR_INVALID_ARGUMENT.
 * Ownership: the pairs belong to the request.
 * Memory: as cgi_request_parse().
 * Wipes: as cgi_request_parse().
 * Errors: CGI_REQUEST_ERROR_ALREADY_PARSED, as cgi_request_parse(). */
PLAINCGI_API CgiRequestResult cgi_request_parse_utf8(CgiRequest *request);

/* The value of the first pair whose key is `key`.
 *
 * Keys are compared byte for byte; a NULL key matches only a pair whose
 * key failed to decode.
 *
 * Returns: the value; NULL when there is no such pair, before a parse, and
 *   when the matching pair's value failed to decode.
 * NULL: a NULL request answers NULL.
 * Ownership: borrowed from the request until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_value(const CgiRequest *request,
                                                const gchar *key);

/* ---------------------------------------------------------------------- */
/* The query string beside the body                                       */
/* ---------------------------------------------------------------------- */

/* Splits QUERY_STRING into URL-decoded pairs of its own, beside the body's.
 *
 * The pairs are kept apart from those of cgi_request_parse() (which takes
 * the body when there is one): "?id=7" on a POST form, or beside a JSON
 * body that must not be split at all.  The same splitting and decoding as
 * cgi_request_parse() (strict, 7-bit escapes); cgi_request_parse_query_utf8()
 * decodes as cgi_request_parse_utf8().  Callable whenever the request
 * exists, before or after the body step, before or after a parse of the
 * body: neither changes the other's pairs.
 *
 * Returns: CGI_REQUEST_OK, also for a query without pairs; the pairs are
 *   cgi_request_get_query_params().
 * NULL: CGI_REQUEST_ERROR_INVALID_ARGUMENT.
 * Ownership: the pairs belong to the request.
 * Memory: as cgi_request_parse() of the same text (n + 1 bytes of text and
 *   40 bytes per pair on 64-bit platforms for a query string of n bytes),
 *   in two allocations of their own: a request whose query and body are
 *   both parsed holds both.
 * Wipes: cgi_request_free() wipes the keys and values.
 * Errors: CGI_REQUEST_ERROR_ALREADY_PARSED when the query was already
 *   parsed (by either call, pairs or none); nothing changes. */
PLAINCGI_API CgiRequestResult cgi_request_parse_query(CgiRequest *request);
PLAINCGI_API CgiRequestResult cgi_request_parse_query_utf8(CgiRequest *request);

/* The query's pairs, in order of appearance.
 *
 * Returns: a list whose elements' data are CgiRequestParam (a key or value
 *   that failed to decode is NULL); NULL before cgi_request_parse_query()
 *   and when the query holds no pair.
 * NULL: NULL.
 * Ownership: borrowed until cgi_request_free(), like
 *   cgi_request_get_parsed_data(): never change or free any of it. */
PLAINCGI_API const GList *cgi_request_get_query_params(
    const CgiRequest *request);

/* The value of the first query pair whose key is `key`.
 *
 * As cgi_request_get_value() answers for the parsed pairs (a NULL key:
 * the first pair whose key failed to decode).
 *
 * Returns: the value; NULL when there is none, when its value failed to
 *   decode, and before the query was parsed.
 * NULL: a NULL request answers NULL.
 * Ownership: borrowed until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_query_value(const CgiRequest *request,
                                                      const gchar *key);

/* The cell of the first pair at or after `list` whose key is `key`.
 *
 * Keys are compared byte for byte (a NULL key matches only a NULL key).
 * `list` is any list of CgiRequestParam this library returns, or a cell of
 * one: the parsed pairs, the query's pairs, the cookies.  Every value of a
 * repeated key ("?tag=a&tag=b", check boxes):
 *
 *   for (const GList *l = cgi_request_find_param(list, "tag"); l != NULL;
 *        l = cgi_request_find_param(l->next, "tag"))
 *     use(((const CgiRequestParam *)l->data)->value);
 *
 * Returns: the cell; NULL when there is none.
 * NULL: a NULL list answers NULL.
 * Ownership: borrowed: the cell belongs to the list's owner. */
PLAINCGI_API const GList *cgi_request_find_param(const GList *list,
                                                 const gchar *key);

/* ---------------------------------------------------------------------- */
/* Request headers and cookies                                            */
/* ---------------------------------------------------------------------- */

/* A request header by its name ("User-Agent", any case).
 *
 * The header is the meta-variable the server passed for it:
 * HTTP_USER_AGENT for most names ("-" becomes "_", letters upper case),
 * CONTENT_TYPE and CONTENT_LENGTH for those two.  It is read at the call
 * the way cgi_request_get_variable() reads (under CGI: the environment).
 *
 * Returns: the value; NULL when it is absent, for an empty name, and for a
 *   name that is not an HTTP field name (a token: letters, digits and
 *   !#$%&'*+-.^_`|~).
 * NULL: a NULL request or name answers NULL.
 * Ownership: borrowed as cgi_request_get_variable()'s results are (under
 *   CGI: from the environment, valid until the variable is changed). */
PLAINCGI_API const gchar *cgi_request_get_header(const CgiRequest *request,
                                                 const gchar *name);

/* The value of the first cookie called `name`, compared byte for byte.
 *
 * The headers step splits HTTP_COOKIE: pairs separated by ";" with
 * optional white space around them, each split at its first "=" (a pair
 * without "=" is no cookie, nor is one whose name is not an HTTP token:
 * letters, digits and !#$%&'*+-.^_`|~, not empty; the others are kept),
 * one pair of double quotes around the value removed.  The value is not
 * URL-decoded.  A cookie header that cannot be split is kept as no
 * cookies, and never fails the read: one longer than
 * CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH bytes, or holding a control byte
 * other than tab (browsers send neither).
 *
 * Returns: the value; NULL when there is no such cookie.
 * NULL: a NULL request or name answers NULL.
 * Ownership: the request's, borrowed until cgi_request_free().
 * Memory: the headers step keeps the header's length + 1 bytes for all
 *   names and values, and 40 bytes per cookie on 64-bit platforms (at most
 *   (length + 1) / 2 cookies): for the longest header 64 KiB + 1 and at
 *   most 1.25 MiB.  While a header of more than 64 cookies is split, 16
 *   bytes per cookie more, released before the headers step returns.
 * Wipes: cgi_request_free() wipes the names and values (cookies carry
 *   credentials). */
PLAINCGI_API const gchar *cgi_request_get_cookie(const CgiRequest *request,
                                                 const gchar *name);

/* All cookies, in order of appearance, duplicates included.
 *
 * Returns: a list whose elements' data are CgiRequestParam (key: the name,
 *   value: the value, never NULL), like cgi_request_get_parsed_data();
 *   NULL when there are none.
 * NULL: NULL.
 * Ownership: the list, its cells and strings belong to the request:
 *   borrowed until cgi_request_free(), never changed or freed. */
PLAINCGI_API const GList *cgi_request_get_cookies(const CgiRequest *request);

/* The longest HTTP_COOKIE that is split into cookies: 64 KiB. */
#define CGI_REQUEST_MAX_COOKIE_HEADER_LENGTH 65536

/* ---------------------------------------------------------------------- */
/* Media type and meta-variables                                          */
/* ---------------------------------------------------------------------- */

/* CONTENT_TYPE's media type (RFC 9110 section 8.3.1), in lower case.
 *
 * "type/subtype" without its parameters, so "Application/JSON;
 * charset=UTF-8" answers "application/json".  The headers step parses it
 * once: type and subtype are tokens around one "/", each parameter is
 * "; name=value" with optional spaces and tabs around the ";" (none
 * around the "=", none between type and subtype), its value a token or a
 * quoted string ("...", in which a backslash takes the byte after it
 * literally; every byte but the controls other than tab, and DEL, may
 * stand inside); empty parameters (";;", a final ";") are allowed; spaces
 * and tabs at either end of the whole value are ignored.
 * cgi_request_get_content_type() keeps its whole-string classification.
 *
 * Returns: the media type; NULL when CONTENT_TYPE is absent, empty or not
 *   a well-formed media type (then no parameter answers either).
 * NULL: NULL.
 * Ownership: the request's, borrowed until cgi_request_free().
 * Memory: CONTENT_TYPE's length + 1 bytes for the type and all
 *   parameters, and 40 bytes per parameter on 64-bit platforms (a
 *   parameter takes at least 4 bytes), kept by the headers step.
 * Wipes: cgi_request_free() wipes the type and its parameters. */
PLAINCGI_API const gchar *cgi_request_get_media_type(const CgiRequest *request);

/* The value of CONTENT_TYPE's parameter `name` (any case: "charset").
 *
 * The quotes and backslash escapes of a quoted string are removed:
 * charset=UTF-8 and charset="UTF-8" both answer "UTF-8" (the case of a
 * value is kept).
 *
 * Returns: the value; NULL when there is no such parameter, when it is
 *   given more than once (two charsets leave no one answer), and when the
 *   media type is not well formed (see cgi_request_get_media_type()).
 * NULL: a NULL request or name answers NULL.
 * Ownership: the request's, borrowed until cgi_request_free(). */
PLAINCGI_API const gchar *cgi_request_get_content_type_param(
    const CgiRequest *request, const gchar *name);

/* The meta-variable `name` of this request, by its exact name.
 *
 * RFC 3875 section 4.1's (PATH_INFO, SCRIPT_NAME, REMOTE_ADDR,
 * SERVER_NAME, ...) and what servers add (REQUEST_URI, HTTPS,
 * REQUEST_SCHEME, ...), as the server set it.  Under CGI the variables are
 * the environment, read at the call.  This is the way to reach them that
 * a persistent mode, in which the process's environment is not the
 * request's, serves as well; getenv() does not.  cgi_request_get_header()
 * reads through the same path.
 *
 * Returns: the value; NULL when it is absent, and for an empty name or one
 *   holding "=".
 * NULL: a NULL request or name answers NULL.
 * Ownership: under CGI borrowed from the environment, valid until the
 *   variable is changed or the request is released, whichever comes
 *   first. */
PLAINCGI_API const gchar *cgi_request_get_variable(const CgiRequest *request,
                                                   const gchar *name);

/* Whether the request came over TLS.
 *
 * Returns: TRUE when the meta-variable HTTPS is "on" or "1" (in any case:
 *   Apache and lighttpd set "on", nginx's stock fastcgi_params "on"), or
 *   REQUEST_SCHEME is "https" (in any case); FALSE otherwise.
 * NULL: FALSE. */
PLAINCGI_API gboolean cgi_request_is_https(const CgiRequest *request);

/* ---------------------------------------------------------------------- */
/* Refusals and bodies                                                    */
/* ---------------------------------------------------------------------- */

/* The status line that answers a read that failed with `result`.
 *
 * For cgi_response_print_status().  CONTENT_LENGTH is read to tell the
 * causes of CGI_REQUEST_ERROR_CONTENT_LENGTH apart:
 *   CGI_REQUEST_OK                      NULL (nothing to refuse)
 *   CGI_REQUEST_ERROR_METHOD            "405 Method Not Allowed" (send an
 *                                       Allow header with it)
 *   CGI_REQUEST_ERROR_CONTENT_LENGTH    "411 Length Required" when
 *                                       CONTENT_LENGTH is absent or empty,
 *                                       "413 Content Too Large" when it is
 *                                       a number above the maximum (or
 *                                       above what this machine can hold),
 *                                       "400 Bad Request" otherwise
 *   CGI_REQUEST_ERROR_READ              "400 Bad Request" (the body ended
 *                                       early)
 *   CGI_REQUEST_ERROR_FORM              "400 Bad Request" (a multipart
 *                                       body that is not well formed)
 *   anything else                       "500 Internal Server Error" (a
 *                                       fault of the program, such as
 *                                       CGI_REQUEST_ERROR_INVALID_ARGUMENT)
 * After cgi_request_read_body_to_end() without CONTENT_LENGTH, whose
 * CGI_REQUEST_ERROR_CONTENT_LENGTH means a body above the maximum or
 * memory for it that cannot be had (this call answers 411 for it, as it
 * sees no length), answer that failure with "413 Content Too Large"; its
 * CGI_REQUEST_ERROR_READ (a closed or failing standard input) is "400 Bad
 * Request" here.
 *
 * Returns: the status line, as above.
 * NULL: a null restriction is CGI_REQUEST_RESTRICT_DEFAULTS.
 * Ownership: a static string, never released. */
PLAINCGI_API const gchar *cgi_request_refusal_status(
    CgiRequestResult result, const CgiRequestRestrict *restriction);

/* Reads and drops the body that CONTENT_LENGTH declares.
 *
 * For servers that drop the answer of a program leaving its body unread
 * (Apache's mod_cgid).  Call it after a body step refused the request with
 * CGI_REQUEST_ERROR_METHOD or CGI_REQUEST_ERROR_CONTENT_LENGTH (nothing of
 * the body has been read then), or instead of a body step: after a body
 * step that read the body, standard input holds no more and the call
 * would wait for its end.  Any method.
 *
 * Returns: the bytes dropped (fewer than declared when the input ends
 *   early; 0 when CONTENT_LENGTH is absent or empty).
 * Wipes: the buffer the bytes pass through.
 * Errors: a negative value, with nothing read, when CONTENT_LENGTH is not
 *   a whole number or is negative or above `max`; a negative value on a
 *   read error. */
PLAINCGI_API gint64 cgi_request_discard_body(gint64 max);

/* The body step that reads a body without a length to the end of input.
 *
 * Like cgi_request_read_body_restricted(), but a POST (or PUT or PATCH)
 * without CONTENT_LENGTH (absent or empty: a chunked upload, which Apache,
 * busybox httpd and civetweb pass on without a length) is read to the end
 * of standard input, at most the restriction's max_data_length bytes.
 * With CONTENT_LENGTH set it is cgi_request_read_body_restricted().
 *
 * Returns: CGI_REQUEST_OK, the body read to the end of input.
 * NULL: as cgi_request_read_body_restricted().
 * Memory: the body's block grows by doubling from 64 KiB, so it keeps at
 *   most twice the body (or 64 KiB) + 1 bytes, and while it grows both
 *   blocks, at most three times the bytes read.
 * Wipes: every block that held body bytes.
 * Errors: without CONTENT_LENGTH,
 *   CGI_REQUEST_ERROR_INVALID_ARGUMENT  as for the body step (nothing
 *                                       changed)
 *   CGI_REQUEST_ERROR_METHOD            a method the restriction refuses
 *   CGI_REQUEST_ERROR_CONTENT_LENGTH    more than max_data_length bytes,
 *                                       or memory for the body that
 *                                       cannot be had (a negative
 *                                       maximum too)
 *   CGI_REQUEST_ERROR_READ              standard input is closed or
 *                                       reports a read error
 *   and after every one of them but CGI_REQUEST_ERROR_INVALID_ARGUMENT
 *   the request is released and *request is NULL. */
PLAINCGI_API CgiRequestResult cgi_request_read_body_to_end(
    CgiRequest **request, const CgiRequestRestrict *restriction);

/* ---------------------------------------------------------------------- */
/* File uploads: multipart/form-data                                      */
/* ---------------------------------------------------------------------- */

/* One uploaded file: the element type of cgi_request_get_files()'s list.
 *
 * `data` points into the request's body (nothing is copied): it holds
 * exactly `length` bytes, may hold zero bytes, and is not followed by a
 * zero byte.
 *
 * Ownership: every field is the request's, valid until cgi_request_free();
 *   the record, its strings and the list cells must not be changed or
 *   freed. */
typedef struct CgiRequestFile {
  gchar *name;         /* the form field's name */
  gchar *filename;     /* as the client sent it, may be ""; never use it as a
                        * path: it may hold "/", "..", "\" and any byte
                        * but the controls other than the tab */
  gchar *content_type; /* the part's Content-Type, "application/octet-stream"
                        * when absent or empty */
  const gchar *data;
  gint64 length;
} CgiRequestFile;

/* The limits of cgi_request_parse_multipart(), past which it refuses.
 *
 * The header lines of one part (their line ends and the empty line after
 * them included) hold at most CGI_REQUEST_MULTIPART_MAX_HEADER_LENGTH
 * bytes, and a body holds at most CGI_REQUEST_MULTIPART_MAX_PARTS parts.  A
 * body past either is refused with CGI_REQUEST_ERROR_FORM. */
#define CGI_REQUEST_MULTIPART_MAX_HEADER_LENGTH 8192
#define CGI_REQUEST_MULTIPART_MAX_PARTS 10000

/* Splits a multipart/form-data body (RFC 7578) into files and text fields.
 *
 * The body is split at the boundary that CONTENT_TYPE declares
 * ("multipart/form-data; boundary=...", type and parameter names in any
 * case; the boundary 1-70 characters of RFC 2046, quoted or not).  Lines
 * end in CR LF; a preamble before the first delimiter and an epilogue after
 * the closing one are ignored.
 *
 * Each part needs a "Content-Disposition: form-data" header with a `name`
 * parameter; parameters are tokens or quoted strings, in which \" stands
 * for " and \\ for \ (any other backslash is kept).  Names, filenames and
 * values are kept as the bytes sent: percent signs are not decoded, except
 * in the filename*=UTF-8''... form (RFC 5987), which must decode to UTF-8
 * without control bytes (but the tab) and wins over a plain filename.  A
 * part's Content-Type is kept as sent, without the white space around it;
 * other headers are ignored and the data is passed on as it is (no
 * transfer decoding).  A part of header lines with no body (the next
 * delimiter right after the empty line: RFC 2046 makes the body optional)
 * has an empty value, wherever it stands.  A part of type multipart/mixed
 * (HTML 4's several files in one field, which no current browser sends)
 * is not split further: without a filename it is a text field holding
 * its raw body.
 *
 * Parts with a filename parameter become files (cgi_request_get_files()),
 * in the order of the body.  The others become pairs of the parsed data,
 * key the field name and value the part's bytes (NULL when they hold a zero
 * byte), so cgi_request_get_value() answers for both kinds of form; keys
 * and values are not URL-decoded.  Texts from browsers are UTF-8: check
 * them with g_utf8_validate() before treating them as such.  The body
 * itself (cgi_request_get_data()) is not changed.
 *
 * Returns: CGI_REQUEST_OK, also for a body of no parts (nothing is stored
 *   then, and a later call parses again).
 * NULL: CGI_REQUEST_ERROR_INVALID_ARGUMENT.
 * Ownership: the files and pairs belong to the request; a file's data
 *   points into the body.
 * Memory: besides the body, at most the body's length plus 96 bytes per
 *   part (on 64-bit platforms) stay with the request (one block of text,
 *   one array of records and list cells per kind); for a 4 MiB body of at
 *   most CGI_REQUEST_MULTIPART_MAX_PARTS parts, 4 MiB + 960,000 bytes.
 *   While it runs the parse holds at most 128 bytes per part more, in
 *   blocks of 256 parts, and 8 KiB of stack (the decoded filename*) plus
 *   the names of up to 16 parameters (256 bytes on 64-bit platforms) and
 *   the calls' own frames.
 * Wipes: cgi_request_free() wipes the names, filenames, content types and
 *   values; file data is part of the body and wiped with it.
 * Errors: CGI_REQUEST_ERROR_ALREADY_PARSED when the request already holds
 *   pairs or files.  CGI_REQUEST_ERROR_FORM when CONTENT_TYPE is not
 *   multipart/form-data with a valid boundary, or the body is not made of
 *   such parts: a header line ending in LF alone (a delimiter line ending
 *   so is no delimiter), a missing closing delimiter, a part without name,
 *   a Content-Disposition with any parameter given twice (names compared
 *   in any case) or with more than 16 parameters, a quoted string that
 *   does not end where its parameter ends (an unescaped quote inside a
 *   quoted filename), a disposition other than form-data, a control byte
 *   or a folded line in its headers, a part past the limits above.  On
 *   either error nothing is stored. */
PLAINCGI_API CgiRequestResult cgi_request_parse_multipart(CgiRequest *request);

/* The files that cgi_request_parse_multipart() stored.
 *
 * Returns: a list in the order of the body, each element's data a
 *   CgiRequestFile; NULL when there are none.
 * NULL: NULL.
 * Ownership: the list and its cells belong to the request until
 *   cgi_request_free(): walk it, or pass it to GLib's read-only list
 *   functions, but never change or free it. */
PLAINCGI_API const GList *cgi_request_get_files(const CgiRequest *request);

/* The first file whose field name is `name`, compared byte for byte.
 *
 * Returns: the file; NULL when there is none.
 * NULL: either argument NULL answers NULL.
 * Ownership: borrowed from the request until cgi_request_free(). */
PLAINCGI_API const CgiRequestFile *cgi_request_get_file(
    const CgiRequest *request, const gchar *name);

/* ---------------------------------------------------------------------- */
/* Response output: on the descriptor before each call returns            */
/* ---------------------------------------------------------------------- */

/* What every cgi_response_print* call promises:
 *   - First it writes whatever the caller left in stdout's stdio buffer,
 *     so output keeps the order of the calls.  Then it writes its own text
 *     straight to stdout's file descriptor with write(2): none of it is
 *     left in a stdio buffer when the call returns.
 *   - An interrupted write is resumed and a full non-blocking descriptor
 *     is waited on (poll()), so a call either delivers all of its bytes
 *     and returns their count, or returns a negative value.  The caller's
 *     buffered bytes get the same care (stdio's own flush would drop them
 *     on EINTR and EAGAIN): on glibc the call takes them from the stream's
 *     buffer, writes them in the same way and wipes them there; on other
 *     C libraries stdio flushes them with the asynchronous signals blocked
 *     and, for a non-blocking descriptor, O_NONBLOCK cleared until the
 *     flush is done.  On an output error the bytes that did not arrive
 *     stay in the buffer.
 *   - A negative value after writing began (the descriptor reported an
 *     error: a full disk, a closed descriptor, a
 *     reader that is gone) means only a prefix, possibly none, arrived.
 *     A call refused before writing (a header value with a control byte,
 *     a format that fails, text longer than G_MAXINT bytes, memory for
 *     the text that cannot be had) writes nothing and returns a negative
 *     value.
 *   - Signal dispositions are not changed.  Writing to a pipe whose reader
 *     is gone raises SIGPIPE, which ends the process unless the caller
 *     ignores or handles it; then the call returns a negative value.
 *   - Text the library formats is wiped before its memory is released. */

/* Writes formatted text: what `format` (g_printf() conventions) makes.
 *
 * Returns: the number of bytes written.
 * NULL: a NULL format writes nothing and returns 0.
 * Wipes: the formatted text, before its memory is released.
 * Errors: a negative value, as above. */
PLAINCGI_API gint cgi_response_print(const gchar *format, ...)
    G_GNUC_PRINTF(1, 2);

/* Writes the header line "Status: <status>\r\n".
 *
 * Returns: the number of bytes written.
 * NULL: writes "Status: 200 OK\r\n".
 * Errors: a status holding a control byte (0x00-0x1F except tab, or 0x7F)
 *   could split the header block: nothing is written and the result is
 *   negative.  A negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_status(const gchar *status);

/* Writes the header line "Content-Length: <length>\r\n".
 *
 * Returns: the number of bytes written.
 * Errors: a negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_content_length(guint32 length);

/* Writes the header line "Content-Type: <type>\r\n".
 *
 * Returns: the number of bytes written.
 * NULL: writes nothing and returns 0.
 * Errors: a type holding a control byte writes nothing and returns a
 *   negative value; a negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_content_type(const gchar *type);

/* Writes "\r\n", the empty line that ends the header block.
 *
 * Returns: 2, the number of bytes written.
 * Errors: a negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_crlf(void);

/* Writes text escaped for HTML (cgi_util_str_htmlescape()).
 *
 * Returns: the number of bytes written.
 * NULL: writes nothing and returns 0.
 * Memory: one escaped copy of the text, at most six times its length.
 * Wipes: the escaped copy, before it is released.
 * Errors: when the escaped copy cannot be made, nothing is written and the
 *   result is negative; a negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_html_escaped(const gchar *text);

/* Header lines with the caller's text.  Each checks all of its arguments
 * first: when one is refused, nothing is written and the result is
 * negative.  Otherwise the whole line is written and flushed, and the
 * result is its length, or negative on an output error. */

/* Writes the header line "name: value\r\n", both checked first.
 *
 * name: an HTTP field name (a token: letters, digits and
 * !#$%&'*+-.^_`|~), but none of Status, Content-Type, Content-Length,
 * Location or Set-Cookie in any case, which have their own calls and
 * checks, and none of the hop-by-hop and framing headers
 * Transfer-Encoding, Connection, Keep-Alive, Upgrade, TE and Trailer in
 * any case: the server frames the response.  Headers that make the server
 * act (X-Sendfile, X-Accel-Redirect: it serves the file named) pass; never
 * give them text from the request.  value: no control byte except tab (no
 * CR, LF or NUL), no DEL, no space or tab at either end; may be empty;
 * 8-bit bytes pass.
 *
 * Returns: the length of the line, all of it written.
 * NULL: a NULL name or value is refused.
 * Errors: a refused name or value writes nothing and the result is
 *   negative; a negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_header(const gchar *name,
                                            const gchar *value);

/* Writes the header line "Location: url\r\n" for a redirect.
 *
 * Print a 3xx status first: a local path without a status asks the server
 * to answer with that path itself.  url: a local path that starts with
 * exactly one "/", or an absolute http or https URI (scheme in any case)
 * whose authority (up to the first "/", "?" or "#") holds a host after any
 * user information ("user@") and before any port (":80"); only URI bytes
 * (letters, digits, -._~:/?#[]@!$&'()*+,;=%): no space, no control or
 * 8-bit byte, none of "<>\^`{|}.  Anything else ("//host", "/\host",
 * "https:///host", "https://@/", "http://:80/", "javascript:...") is
 * refused.  Any host passes, the program's own or another: a URL from the
 * request is an open redirect unless the caller checks its host.
 *
 * Returns: the length of the line, all of it written.
 * NULL: refused.
 * Errors: a refused url writes nothing and the result is negative; a
 *   negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_location(const gchar *url);

/* The attributes of a cookie that cgi_response_print_set_cookie() sets. */
typedef struct CgiResponseCookie {
  gint64 max_age;         /* seconds; 0 deletes; negative: a session
                             cookie (no Max-Age) */
  const gchar *path;      /* NULL: "/"; else starts with "/", printable
                             ASCII without space or ";", at most 1024
                             bytes */
  const gchar *domain;    /* NULL: none; else a host name: labels of
                             letters, digits and "-" (1-63 bytes, no "-"
                             at either end) separated by single dots, one
                             leading dot allowed and kept (browsers ignore
                             it), at most 1024 bytes */
  const gchar *same_site; /* exactly "Strict", "Lax" or "None"; NULL: "Lax" */
  gboolean secure;
  gboolean http_only;
} CgiResponseCookie;

/* Writes a "Set-Cookie:" header line that browsers keep.
 *
 * The line is "Set-Cookie: name=value; Path=...[; Domain=...]
 * [; Max-Age=...][; Secure][; HttpOnly]; SameSite=...\r\n".  name: a
 * token; value: cookie-octets only (printable ASCII without space, '"',
 * ',', ';', '\'; URL-encode anything else), may be empty; name and value
 * together at most 4096 bytes (browsers drop larger cookies).  Refused as
 * well, as browsers would drop them: SameSite=None without secure, a
 * "__Secure-" or "__Host-" name (prefixes matched in any case, as browsers
 * do) without secure, a "__Host-" name with a domain or a path other than
 * "/", a domain that is not a host name as CgiResponseCookie says.
 *
 * Returns: the length of the line, all of it written.
 * NULL: a NULL name or value is refused; NULL attributes are Path=/;
 *   Secure; HttpOnly; SameSite=Lax, a session cookie.
 * Memory: none allocated: the line (at most 6,239 bytes) is built on the
 *   stack.
 * Wipes: the line, once written.
 * Errors: a refused argument writes nothing and the result is negative; a
 *   negative value on an output error, as above. */
PLAINCGI_API gint cgi_response_print_set_cookie(
    const gchar *name, const gchar *value, const CgiResponseCookie *attributes);

/* Writes the Allow line of a set of methods (CGI_REQUEST_ALLOW() bits).
 *
 * For a "405 Method Not Allowed" (cgi_request_refusal_status() of
 * CGI_REQUEST_ERROR_METHOD) or an answer to OPTIONS: the names in one fixed
 * order whatever the set, GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS,
 * separated by ", ": "Allow: GET, HEAD, POST\r\n".  An empty set writes
 * "Allow: \r\n" (the resource allows no method).
 *
 * Returns: the line's length, all of it written.
 * Errors: a set holding any other bit
 *   (CGI_REQUEST_ALLOW(CGI_REQUEST_METHOD_ANY), bits above
 *   CGI_REQUEST_METHOD_OPTIONS) is refused: nothing is written, the result
 *   is negative; a negative value on an output error. */
PLAINCGI_API gint cgi_response_print_allow(guint allowed);

/* ---------------------------------------------------------------------- */
/* Text utilities                                                         */
/* ---------------------------------------------------------------------- */

/* Wipes a block, then releases it with g_free().
 *
 * The first `length` bytes of `data` are overwritten with zeros in a way
 * the optimiser cannot drop.  `data` must come from GLib's allocator (or
 * malloc) and hold at least `length` bytes.
 *
 * NULL: does nothing.
 * Wipes: the first `length` bytes. */
PLAINCGI_API void cgi_util_zero_free(gpointer data, gint64 length);

/* Wipes a string and releases it: cgi_util_zero_free(str, strlen(str)).
 *
 * NULL: does nothing.
 * Wipes: the string's bytes up to its terminator. */
PLAINCGI_API void cgi_util_zero_free_str(gchar *str);

/* Decodes URL coding of 7-bit text.
 *
 * "+" becomes a space, "%XY" (hex digits in either case) the byte 0xXY,
 * which must be below 0x80; other bytes pass as they are.  A decoded "%00"
 * ends the result.
 *
 * Returns: a new string; NULL for a malformed or 8-bit escape.
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes.
 * Wipes: what a failed decode had written.
 * Errors: NULL when memory runs out. */
PLAINCGI_API gchar *cgi_util_str_urldecode(const gchar *str);

/* Decodes URL coding of UTF-8 text, as browsers send form fields.
 *
 * Like cgi_util_str_urldecode(), but an escape may stand for any byte
 * 0x01-0xFF, and the decoded bytes must be well-formed UTF-8 (RFC 3629: no
 * overlong form, no surrogate, nothing above U+10FFFF, no truncated
 * sequence, no stray continuation byte), bytes that stand in the input
 * literally included.  "+" is a space; "%" without two hexadecimal digits
 * is malformed.  Use it for text from forms (browsers send UTF-8);
 * cgi_util_str_urldecode() accepts 7-bit text only.
 *
 * Returns: a new string; NULL for a malformed escape, for a decoded zero
 *   byte, for any byte sequence that is not UTF-8.
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes.
 * Wipes: what a failed decode had written.
 * Errors: NULL when memory runs out. */
PLAINCGI_API gchar *cgi_util_str_urldecode_utf8(const gchar *str);

/* Encodes text as URL coding.
 *
 * Letters, digits and !()*-._ pass, a space becomes "+", every other byte
 * "%xy" in lowercase hexadecimal.  Any string of bytes 0x01-0x7F comes
 * back from cgi_util_str_urldecode() of its encoding.
 *
 * Returns: a new string.
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes (at most three times
 *   the input's).
 * Errors: NULL for an input too long to encode, or when memory runs
 *   out. */
PLAINCGI_API gchar *cgi_util_str_urlencode(const gchar *str);

/* Escapes text for HTML.
 *
 * & < > " ' become &amp; &lt; &gt; &quot; &#x27;, a line feed becomes
 * "<br/>" followed by that line feed ("<br/>\n"), carriage returns and
 * backspaces are dropped, all other bytes pass.
 *
 * Returns: a new string.
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes (at most six times the
 *   input's).
 * Errors: NULL for an input too long to escape, or when memory runs out. */
PLAINCGI_API gchar *cgi_util_str_htmlescape(const gchar *str);

/* ---------------------------------------------------------------------- */
/* Answers: status by number, bytes, JSON and attribute text, refusals    */
/* ---------------------------------------------------------------------- */

/* These print calls make the same promises as the others above (flushing,
 * all bytes or negative, no signal disposition changed, formatted text
 * wiped). */

/* The reason phrase of an HTTP status code.
 *
 * The phrase is the one RFC 9110 gives every code it registers, and those
 * of 102 (RFC 2518), 103 (RFC 8297), 207, 423, 424, 507 (RFC 4918), 208,
 * 508 (RFC 5842), 226 (RFC 3229), 425 (RFC 8470), 428, 429, 431, 511
 * (RFC 6585) and 451 (RFC 7725); for any other code from 100 to 599 the
 * name of its class ("Informational", "Success", "Redirection", "Client
 * Error", "Server Error").
 *
 * Returns: the phrase; NULL outside 100-599.
 * Ownership: a static string, never released. */
PLAINCGI_API const gchar *cgi_response_reason_phrase(guint code);

/* Writes "Status: <code> <phrase>\r\n" ("Status: 404 Not Found\r\n").
 *
 * The phrase is cgi_response_reason_phrase()'s.
 *
 * Returns: the number of bytes written.
 * Errors: a code outside 100-599 writes nothing and the result is
 *   negative; a negative value on an output error. */
PLAINCGI_API gint cgi_response_print_status_code(guint code);

/* Writes the `length` bytes at `data` as they are, zero bytes included.
 *
 * For a file, an image, any body that is not text.  A length of 0 writes
 * nothing (the caller's stdio text is flushed all the same).
 *
 * Returns: `length`.
 * NULL: `data` NULL with a length other than 0 writes nothing and the
 *   result is negative.
 * Errors: a length above G_MAXSSIZE writes nothing and the result is
 *   negative; a negative value on an output error. */
PLAINCGI_API gssize cgi_response_write(gconstpointer data, gsize length);

/* Writes "Content-Length: <length>\r\n" for any length (64 bits).
 *
 * The 32-bit cgi_response_print_content_length() stops at 4 GiB - 1.
 *
 * Returns: the number of bytes written.
 * Errors: a negative value on an output error. */
PLAINCGI_API gint cgi_response_print_content_length64(guint64 length);

/* Writes text escaped for a JSON string (cgi_util_str_json_escape()).
 *
 * The quotes are not written: print them around it.
 *
 * Returns: the number of bytes written.
 * NULL: writes nothing and the result is negative.
 * Memory: one escaped copy of the text.
 * Wipes: the escaped copy, before it is released.
 * Errors: text that is not well-formed UTF-8, or memory for the copy that
 *   cannot be had, writes nothing and the result is negative; a negative
 *   value on an output error. */
PLAINCGI_API gint cgi_response_print_json_escaped(const gchar *str);

/* Writes text escaped for HTML attribute values and <textarea>.
 *
 * The escape is cgi_util_str_html_escape_value()'s.
 *
 * Returns: the number of bytes written.
 * NULL: writes nothing and returns 0.
 * Memory: one escaped copy of the text.
 * Wipes: the escaped copy, before it is released.
 * Errors: when the escaped copy cannot be made, nothing is written and the
 *   result is negative; a negative value on an output error. */
PLAINCGI_API gint cgi_response_print_html_escaped_value(const gchar *str);

/* The most body bytes cgi_response_print_refusal() drops: 16 MiB.
 *
 * A refused body declared longer is left unread. */
#define CGI_RESPONSE_REFUSAL_DISCARD_MAX G_GINT64_CONSTANT(16777216)

/* Writes the whole answer to a read that failed with `result`.
 *
 * In this order:
 *   - for CGI_REQUEST_ERROR_METHOD and CGI_REQUEST_ERROR_CONTENT_LENGTH
 *     (the results after which nothing of the body was read), the body
 *     that CONTENT_LENGTH declares is read and dropped as
 *     cgi_request_discard_body(CGI_RESPONSE_REFUSAL_DISCARD_MAX) does, so
 *     that the server does not drop the answer;
 *   - "Status: <cgi_request_refusal_status(result, NULL)>\r\n";
 *   - for CGI_REQUEST_ERROR_METHOD, "Allow: <methods>\r\n" with the
 *     methods of `allowed` (bit 1 << m for the CgiRequestMethod m: 2 for
 *     GET, 4 for POST; other bits are ignored) in the order GET, HEAD,
 *     POST, PUT, PATCH, DELETE, OPTIONS; no Allow line when `allowed`
 *     names no method;
 *   - "Content-Type: text/plain; charset=utf-8\r\n", the empty line, and
 *     the status text with a line feed as the body.
 * The header lines and body go out in one write.  After
 * cgi_request_read_body_to_end(), a CGI_REQUEST_ERROR_CONTENT_LENGTH
 * without CONTENT_LENGTH means a body above the maximum, which this call
 * cannot tell from a missing length (it answers 411): answer that one
 * with cgi_response_print_status_code(413) instead.
 *
 * Returns: the number of bytes written.
 * Errors: CGI_REQUEST_OK (nothing to refuse) writes nothing and the result
 *   is negative; a negative value on an output error. */
PLAINCGI_API gint cgi_response_print_refusal(CgiRequestResult result,
                                             guint allowed);

/* ---------------------------------------------------------------------- */
/* Escapes for JSON and attribute values; HTTP dates                      */
/* ---------------------------------------------------------------------- */

/* Escapes text for a JSON string (RFC 8259), without the quotes around it.
 *
 * '"' and '\' come after a backslash; backspace, form feed, line feed,
 * carriage return and tab as \b \f \n \r \t; every other byte below 0x20
 * as \u00XX (lowercase hexadecimal); "<", ">" and "&" as \u003c \u003e
 * \u0026 and U+2028, U+2029 as \u2028 \u2029, so that the result may also
 * stand inside an HTML <script> element; every other byte as it is (no
 * other character is escaped).
 *
 * Returns: a new string; NULL for text that is not well-formed UTF-8
 *   (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF, no
 *   truncated sequence, no stray continuation byte).
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes.
 * Errors: NULL for an input too long to escape, or when memory runs
 *   out. */
PLAINCGI_API gchar *cgi_util_str_json_escape(const gchar *str);

/* Escapes text for HTML attribute values and the contents of <textarea>.
 *
 * For attribute values in either quotes and the contents of <textarea>,
 * <pre> and <title>: & < > " ' become &amp; &lt; &gt; &quot; &#39;; every
 * other byte, line feeds and carriage returns included, stays as it is
 * (cgi_util_str_htmlescape(), for text between tags, turns line feeds into
 * "<br/>").
 *
 * Returns: a new string.
 * NULL: NULL.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Memory: one block, the result's length + 17 bytes.
 * Errors: NULL for an input too long to escape, or when memory runs
 *   out. */
PLAINCGI_API gchar *cgi_util_str_html_escape_value(const gchar *str);

/* The size of the buffer cgi_util_http_date() writes: 29 characters + 1.
 *
 * The 29 characters of the date and the terminator. */
#define CGI_UTIL_HTTP_DATE_SIZE 30

/* Writes the IMF-fixdate (RFC 9110 section 5.6.7) of a Unix time.
 *
 * `unix_seconds` counts from 1970-01-01 00:00:00 UTC, negative before it;
 * `out` gets "Sun, 06 Nov 1994 08:49:37 GMT", English names in any locale,
 * UTC in any time zone, for Last-Modified, Expires and Date lines.
 *
 * Returns: TRUE.
 * NULL: a NULL `out` answers FALSE.
 * Memory: none of its own but the GLib date it works through.
 * Errors: FALSE, with `out` emptied, for a time before the year 1 or after
 *   9999. */
PLAINCGI_API gboolean cgi_util_http_date(gint64 unix_seconds,
                                         gchar out[CGI_UTIL_HTTP_DATE_SIZE]);

/* ---------------------------------------------------------------------- */
/* Secrets: tokens against forged posts                                   */
/* ---------------------------------------------------------------------- */

/* A new secret token: 32 random bytes as 43 base64url characters.
 *
 * The bytes come from the kernel's random source (getrandom(2), which
 * blocks until the source is ready at boot; interrupted calls are
 * resumed); the characters (A-Z a-z 0-9 - _, RFC 4648 section 5) are fit
 * for a cookie value and a form field as they are.
 *
 * Returns: a new string.
 * Ownership: the caller's: release it with cgi_util_zero_free_str().
 * Wipes: the raw bytes.
 * Errors: NULL when the source fails or memory runs out: never anything
 *   weaker. */
PLAINCGI_API gchar *cgi_util_random_token(void);

/* Compares two secrets in a time that does not tell where they differ.
 *
 * The time depends only on their lengths (for tokens and other secrets).
 *
 * Returns: TRUE when `a` and `b` are equal byte for byte, FALSE when they
 *   differ.
 * NULL: FALSE when either is NULL. */
PLAINCGI_API gboolean cgi_util_str_equal_secret(const gchar *a, const gchar *b);

/* The forged-post check (double-submit): the cookie's token is the field's.
 *
 * The request's cookie `cookie_name` (cgi_request_get_cookie()) and its
 * parsed form field `field_name` (cgi_request_get_value(), so parse first)
 * must both be present, non-empty and equal, compared by
 * cgi_util_str_equal_secret().  Give each new visitor a token from
 * cgi_util_random_token() in the cookie (Secure, "__Host-" name over
 * https) and the same in a hidden field of every form; refuse a post that
 * fails this check with 403.
 *
 * Returns: TRUE when they match, FALSE otherwise.
 * NULL: FALSE when any argument is NULL. */
PLAINCGI_API gboolean cgi_request_check_token(const CgiRequest *request,
                                              const gchar *cookie_name,
                                              const gchar *field_name);

/* ---------------------------------------------------------------------- */
/* Persistent mode: one process, many requests (FastCGI)                  */
/* ---------------------------------------------------------------------- */

/* A FastCGI 1.0 responder.  The program keeps every call above and adds a
 * loop:
 *
 *   CgiServer *server = cgi_server_open(NULL);
 *   CgiRequest *request = NULL;
 *   while (server != NULL && cgi_server_accept(server) == CGI_REQUEST_OK) {
 *     if (cgi_request_read(&request) == CGI_REQUEST_OK) {
 *       ... answer with the cgi_response_print* calls ...
 *       cgi_request_free(request);
 *     }
 *   }
 *   cgi_server_close(server);
 *
 * The current exchange.  A successful cgi_server_accept() makes the
 *   request it received the calling thread's current exchange, until the
 *   next cgi_server_accept(), cgi_server_finish() or cgi_server_close() of
 *   that server.  Meanwhile, in that thread, the read steps, header and
 *   cookie lookups and cgi_request_discard_body() take the meta-variables
 *   from the request's FCGI_PARAMS (never from the process environment,
 *   which is not changed) and the body from its FCGI_STDIN; every
 *   cgi_response_print* call writes FCGI_STDOUT records to the connection
 *   and keeps its promise there: all bytes handed to the socket before it
 *   returns, or a negative value.  Bytes the program writes to stdout
 *   itself (printf) do not reach the response.  The exchange is the one
 *   state the library keeps: one per thread, in thread-local storage.
 *   Other threads keep reading the environment and standard input and
 *   writing standard output.
 *
 * Threads.  A server is used by one thread at a time: cgi_server_accept(),
 *   cgi_server_finish() and cgi_server_close() of a server are called from
 *   the thread that serves its requests.  cgi_server_stop() may be called
 *   from any thread and from a signal handler.  Several threads may each
 *   open a server of their own (with NULL, all take connections from the
 *   same descriptor) and serve in parallel.
 *
 * The same program as CGI.  When cgi_server_open(NULL) finds no listening
 *   socket, the process is running as plain CGI: the first accept yields
 *   the one request of the environment and standard input, and the next
 *   one ends the loop (CGI_SERVER_END_SERVED).
 *
 * Protocol.  Version 1 records only; a record's content is at most 65,535
 *   bytes and its padding at most 255.  Role RESPONDER only: a request for
 *   another role is answered FCGI_UNKNOWN_ROLE.  FCGI_GET_VALUES is
 *   answered (FCGI_MAX_CONNS 1, FCGI_MAX_REQS 1, FCGI_MPXS_CONNS 0), a
 *   management record of another type FCGI_UNKNOWN_TYPE, a second request
 *   on a connection while one is served FCGI_CANT_MPX_CONN.  Without
 *   FCGI_KEEP_CONN the connection is closed after FCGI_END_REQUEST.  After
 *   FCGI_ABORT_REQUEST the request's further print calls and body reads
 *   answer negative (or CGI_REQUEST_ERROR_READ); the abort is seen
 *   whenever the library reads from the connection: in a body read, and
 *   in each print call once the record of body bytes it holds is used up.
 *   All FCGI_PARAMS of a request together hold at most
 *   CGI_SERVER_MAX_PARAMS_LENGTH bytes; every name-value length is checked
 *   against that stream.  The body is read under the same restrictions as
 *   under CGI: CONTENT_LENGTH is checked against what FCGI_STDIN delivers.
 *
 * Faults end one connection only: a malformed stream (a version other
 *   than 1, a pair length past its stream, too many params, body bytes
 *   before the params end), a peer that disconnects, or a connection with
 *   no byte moving for the stall timeout (CGI_SERVER_STALL_TIMEOUT_MS by
 *   default, cgi_server_set_stall_timeout()) is closed; the accept goes
 *   on with the next connection.  Every send uses MSG_NOSIGNAL: a peer
 *   that is gone is a negative result, never SIGPIPE.  A TCP connection
 *   is given TCP_NODELAY, so that each record goes out when it is sent
 *   (with Nagle's algorithm the second print of an answer on a kept
 *   connection would wait for the peer's delayed acknowledgement).
 *
 * Who may connect.  A FastCGI peer sets every meta-variable (REMOTE_ADDR,
 *   HTTPS, REMOTE_USER, the headers): whoever reaches the socket can forge
 *   them.  Bind a TCP socket to loopback or a private network.  On a TCP
 *   socket, when FCGI_WEB_SERVER_ADDRS is set (a comma-separated list of
 *   IPv4 and IPv6 addresses, read by cgi_server_open()), connections from
 *   other addresses are closed unanswered.  A unix socket the library
 *   creates has mode 0660 (owner and group).
 *
 * Memory.  A server keeps what cgi_server_open() states; a request adds
 *   what it adds under CGI.
 *
 * Wiping.  The params, every record read (body bytes included) and the
 *   decoded meta-variables are wiped before the next request is accepted,
 *   and when the server is closed. */

/* A FastCGI server: its socket, its connection, the request it serves.
 *
 * Opaque: use it through the cgi_server_* calls. */
typedef struct CgiServer CgiServer;

/* All FCGI_PARAMS records of one request together: at most 128 KiB. */
#define CGI_SERVER_MAX_PARAMS_LENGTH 131072

/* The stall timeout a server starts with: 30 seconds. */
#define CGI_SERVER_STALL_TIMEOUT_MS 30000

/* Why cgi_server_accept() ends the loop.
 *
 * Positive, and apart from the CGI_REQUEST_ERROR_* codes. */
enum {
  /* Plain CGI: the one request of this process was served. */
  CGI_SERVER_END_SERVED = 32,
  /* cgi_server_stop() was called. */
  CGI_SERVER_END_STOPPED = 33,
  /* The listening socket failed (closed, not a socket), or a server made
   * for one connection lost it. */
  CGI_SERVER_END_ERROR = 34,
  /* A null server. */
  CGI_SERVER_END_INVALID = 35
};

/* Opens a server: the socket it takes requests from.
 *
 * address:
 *   NULL          descriptor 0 when it is a listening socket (spawn-fcgi,
 *                 lighttpd's bin-path, mod_fcgid); else descriptor 3 under
 *                 systemd socket activation (LISTEN_PID is this process,
 *                 LISTEN_FDS at least 1, descriptor 3 a listening socket);
 *                 else plain CGI (see above).
 *   "unix:/path"  a new unix socket at /path, mode 0660.  An existing path
 *                 is replaced only when it is a socket nobody listens on;
 *                 a live socket or any other file is left alone.
 *   "host:port"   a TCP socket bound to host (an IPv4 address, an IPv6
 *                 address in brackets, "[::1]:9000", or a name that
 *                 resolves), port a decimal number.
 *
 * Returns: the server.
 * NULL: a NULL address is the socket the server was started with (or
 *   plain CGI); the call then answers NULL only when memory runs out.
 * Ownership: the caller's: release it with cgi_server_close().
 * Memory: about 64 KiB for the records it reads and twice
 *   CGI_SERVER_MAX_PARAMS_LENGTH for a request's params, kept until
 *   cgi_server_close().
 * Errors: NULL with errno set when the address cannot be used (EINVAL:
 *   malformed; EEXIST: the path is not a stale socket; otherwise the
 *   socket call's error). */
PLAINCGI_API CgiServer *cgi_server_open(const gchar *address);

/* Waits for the next request and makes it the current exchange.
 *
 * The current request is ended first (as cgi_server_finish()).
 * Connections that fail end without ending the loop.
 *
 * Returns: CGI_REQUEST_OK.
 * NULL: CGI_SERVER_END_INVALID.
 * Wipes: what the previous request held (as cgi_server_finish()).
 * Errors: a CGI_SERVER_END_* code when the server ends: then there is no
 *   current exchange. */
PLAINCGI_API CgiRequestResult cgi_server_accept(CgiServer *server);

/* Ends the current request.
 *
 * Delivers the end of its output and FCGI_END_REQUEST, closes the
 * connection unless the peer asked to keep it, and leaves no current
 * exchange.  Under plain CGI it flushes stdout.
 *
 * Returns: 0, also without a current request.
 * NULL: 0.
 * Wipes: the params, every record read (body bytes included) and the
 *   decoded meta-variables of the request.
 * Errors: a negative value when the end could not be delivered (the
 *   connection is then closed). */
PLAINCGI_API gint cgi_server_finish(CgiServer *server);

/* Ends the current request and releases the server.
 *
 * Closes the connection and the socket the server opened (removing a unix
 * socket's path).
 *
 * NULL: does nothing.
 * Wipes: everything the server holds, before it is released. */
PLAINCGI_API void cgi_server_close(CgiServer *server);

/* Opts the current request in to collected output: fewer, larger sends.
 *
 * From now until the request ends, print calls copy their bytes into the
 * server's output buffer (64 KiB) instead of sending each call's bytes at
 * once.  A full buffer goes out as one FCGI_STDOUT record; the rest goes
 * out at the request's end (cgi_server_finish() or the next accept), in
 * one send with FCGI_END_REQUEST.  A print call then answers its byte
 * count once its bytes are collected, and an output error (a peer that
 * left) shows in a later print that sends, or as a negative
 * cgi_server_finish().  For answers made of many small prints.
 *
 * Returns: 0.
 * Wipes: the output buffer, after each send.
 * Errors: -1 without a current FastCGI request (under plain CGI the
 *   prints keep writing standard output at once). */
PLAINCGI_API gint cgi_server_buffer_output(CgiServer *server);

/* Asks the server to end: the accept that waits returns END_STOPPED.
 *
 * cgi_server_accept() returns CGI_SERVER_END_STOPPED at once when a signal
 * interrupts its wait for the next request on a connection, and in its
 * wait for a new connection when the signal's handler was installed
 * without SA_RESTART (otherwise with the next connection); at the latest
 * when its next wait begins.  The request being served is not touched.
 * Async-signal-safe.
 *
 * NULL: does nothing. */
PLAINCGI_API void cgi_server_stop(CgiServer *server);

/* Sets how long a connection may stay without a byte moving.
 *
 * In either direction, while a request is received or answered or while a
 * kept connection waits for its next request; 0 waits without a limit.  A
 * server starts with CGI_SERVER_STALL_TIMEOUT_MS.
 *
 * NULL: does nothing. */
PLAINCGI_API void cgi_server_set_stall_timeout(CgiServer *server,
                                               guint milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* PLAINCGI_H */
