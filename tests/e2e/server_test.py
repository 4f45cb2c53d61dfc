#!/usr/bin/env python3
"""The example programs behind a real web server, driven over raw sockets so
that the test sees the answer exactly as a client gets it.

    server_test.py SERVER --hello PATH --form PATH --upload PATH --head-body PATH
                   [--notes PATH] [--library PATH]

SERVER is lighttpd, apache or nginx (with fcgiwrap).  Exits 0 when every case passes, 77 when the
server is not installed (outside CI), 1 otherwise.
"""

import argparse
import json
import os
import re
import sys
import time

import harness
from harness import request, pairs

LIMIT = 4 * 1024 * 1024  # the body limit of the form program
HTML = "text/html; charset=utf-8"
PLAIN = "text/plain; charset=utf-8"


def form_body(length, key="big"):
    """A body of exactly `length` bytes: one pair whose value is a counting
    pattern, so that a lost, doubled or shifted piece shows."""
    prefix = key + "="
    digits = "0123456789" * (length // 10 + 1)
    return (prefix + digits[:length - len(prefix)]).encode("ascii")


def chunked(*parts):
    return [b"%x\r\n%s\r\n" % (len(p), p) for p in parts] + [b"0\r\n\r\n"]


# -- expectations ------------------------------------------------------------

def ok_page(answer):
    check(answer.status_line == "HTTP/1.1 200 OK",
          "status line %r" % answer.status_line)
    check(answer.all("content-type") == [HTML],
          "Content-Type headers %r" % answer.all("content-type"))
    check(not answer.all("status"), "the CGI Status header reached the client")


def expect_pairs(expected):
    def verify(answer):
        ok_page(answer)
        got = pairs(answer.text)
        check(got == expected, "pairs %s, expected %s" % (short(got), short(expected)))
    return verify


# The server the cases run against, for the requests that follow a redirect.
SERVER = None
SERVER_NAME = None


def name_cookie(coded):
    """The Set-Cookie line that remembers a URL-coded name."""
    return "name=%s; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax" % coded


def expect_redirect(body, expected, cookie=None, lang=None):
    """Post/redirect/get: 303 with the form data as the result page's query
    string and the exact Location, the name cookie when a name was sent;
    the result page, fetched as a browser would, lists the pairs.  A
    language the POST's query chose leads the result page's query."""
    location = "/cgi-bin/form?" + ("lang=%s&" % lang if lang else "") + \
        body.decode("ascii")

    def verify(answer):
        check(answer.status_line == "HTTP/1.1 303 See Other",
              "status line %r" % answer.status_line)
        check(answer.all("location") == [location],
              "Location headers %r" % answer.all("location"))
        expected_cookies = [name_cookie(cookie)] if cookie is not None else []
        check(answer.all("set-cookie") == expected_cookies,
              "Set-Cookie headers %r" % answer.all("set-cookie"))
        check(not answer.all("status"), "the CGI Status header reached the client")
        head, _ = request("GET", location, None, (), SERVER.port)
        expect_pairs(expected)(harness.exchange(SERVER.port, [head]))
    return verify


def expect_refusal(status, reason=None, allow=None, head=False):
    def verify(answer):
        check(answer.status == status, "status line %r, expected %d"
              % (answer.status_line, status))
        if reason is not None:
            check(answer.status_line == "HTTP/1.1 %d %s" % (status, reason),
                  "status line %r" % answer.status_line)
        if allow is not None:
            check(answer.all("allow") == [allow], "Allow headers %r" % answer.all("allow"))
        # The program's own plain-text refusal, not an error page that the
        # server made up in its place.
        check(answer.all("content-type") == [PLAIN],
              "Content-Type headers %r" % answer.all("content-type"))
        if head:
            check(answer.body == b"", "an answer to HEAD with a body")
        else:
            check(answer.text.startswith("%d " % status),
                  "the refusal's text %r" % answer.text[:100])
    return verify


def expect_head_of_get(answer):
    """HEAD: the status and content type a GET gets, and no body."""
    check(answer.status_line == "HTTP/1.1 200 OK",
          "status line %r" % answer.status_line)
    check(answer.all("content-type") == [HTML],
          "Content-Type headers %r" % answer.all("content-type"))
    check(answer.body == b"", "an answer to HEAD with a body: %r" % answer.body[:100])


def expect_no_body_after_head(answer):
    """A program that prints a body after the header block of its HEAD
    answer: the server drops it, so the client gets the header block
    only."""
    check(answer.status_line == "HTTP/1.1 200 OK",
          "status line %r" % answer.status_line)
    check(answer.all("content-type") == [PLAIN],
          "Content-Type headers %r" % answer.all("content-type"))
    check(answer.body == b"", "the server passed on the body %r" % answer.body[:100])


JSON_TYPE = "application/json"
NOTE_ALLOW = "GET, HEAD, PUT, DELETE, OPTIONS"
LIST_ALLOW = "GET, HEAD, OPTIONS"


# The phrases a server writes in place of the program's: lighttpd sends
# its own table's, which has RFC 4918's older name for 422.
SERVER_PHRASES = {"HTTP/1.1 422 Unprocessable Content":
                  {"lighttpd": "HTTP/1.1 422 Unprocessable Entity"}}


def library_json(value):
    """`value` as the notes example writes it: compact, UTF-8 as it is,
    and "<", ">", "&", U+2028, U+2029 as \\u escapes, the forms of the
    library's JSON escape (Python writes other control bytes as \\u00xx,
    in lowercase, as the escape does)."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    for c in "<>&\u2028\u2029":
        text = text.replace(c, "\\u%04x" % ord(c))
    return text


def expect_json(status_line, value, allow=None, head=False):
    """The notes example's answer: the exact status line, its JSON type
    and length, the Allow line when one is due, and the JSON value as the
    library escapes it, byte for byte (none for HEAD, whose Content-Length
    still counts the GET's body)."""
    text = library_json(value)

    def verify(answer):
        expected = SERVER_PHRASES.get(status_line, {}).get(SERVER_NAME, status_line)
        check(answer.status_line == expected,
              "status line %r, expected %r" % (answer.status_line, expected))
        check(answer.all("content-type") == [JSON_TYPE],
              "Content-Type headers %r" % answer.all("content-type"))
        check(answer.all("allow") == ([allow] if allow else []),
              "Allow headers %r" % answer.all("allow"))
        check(not answer.all("status"), "the CGI Status header reached the client")
        if head:
            check(answer.body == b"", "an answer to HEAD with a body")
            lengths = answer.all("content-length")
            check(lengths in ([], [str(len(text.encode()))]),
                  "Content-Length headers %r" % lengths)
        else:
            check(json.loads(answer.text) == value,
                  "JSON %r, expected %r" % (answer.text[:200], value))
            check(answer.body == text.encode("utf-8"),
                  "body %r, expected %r" % (answer.body[:200], text))
    return verify


def expect_json_bytes(status_line, raw):
    """The notes example's answer byte for byte: what the JSON escape
    writes, not only a JSON value equal to it."""
    def verify(answer):
        expect_json(status_line, json.loads(raw))(answer)
        check(answer.body == raw, "body %r, expected %r" % (answer.body[:200], raw))
    return verify


def expect_no_content(allow=None):
    def verify(answer):
        check(answer.status_line == "HTTP/1.1 204 No Content",
              "status line %r" % answer.status_line)
        check(answer.all("allow") == ([allow] if allow else []),
              "Allow headers %r" % answer.all("allow"))
        check(answer.body == b"", "a 204 with a body")
    return verify


def expect_text(*needles):
    def verify(answer):
        ok_page(answer)
        for needle in needles:
            check(needle in answer.text, "%r not in the answer" % needle)
    return verify


def expect_form_page(answer):
    """A urlencoded form posting to the program itself, with the fields the
    browser test fills in, and an upload form after it."""
    ok_page(answer)
    tags = re.findall(r"<form\b[^>]*>", answer.text)
    check(len(tags) == 2, "form tags %r" % tags)
    check('enctype="multipart/form-data"' in tags[1], "upload form tag %r" % tags[1])
    check('<input type="file" name="upload">' in answer.text, "no file field")
    attributes = dict(re.findall(r'([\w-]+)="([^"]*)"', tags[0]))
    check(attributes.get("method", "").lower() == "post"
          and attributes.get("action") == ""
          and attributes.get("enctype", URLENCODED) == URLENCODED
          and attributes.get("accept-charset", "").lower() == "utf-8",
          "form tag %r" % tags[0])
    for field in (r'<input type="text" name="name"', r'<textarea name="comment"',
                  r'name="topping" value="cheese"', r'name="topping" value="ham"',
                  r'name="topping" value="olives"', r'id="send"'):
        check(field in answer.text, "%r not in the form page" % field)


def expect_greeting(greeting):
    def verify(answer):
        expect_text(greeting)(answer)
        check(answer.text.count("<b>") == 0, "markup of the query reached the page")
    return verify


def chunked_outcome(expected):
    """A chunked upload: the server may de-chunk it and pass a length, or
    pass no length at all (Apache), and the program reads it to its end.
    Either way the whole body arrives: a hang, a refusal, a server error or
    a wrong body fails."""
    return expect_pairs(expected)


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def short(value):
    text = repr(value)
    return text if len(text) < 300 else text[:150] + "..." + text[-100:]


# -- the cases ------------------------------------------------------------

URLENCODED = "application/x-www-form-urlencoded"
FORM_POST = ("Content-Type: " + URLENCODED,)
# The form program refuses a post without the visitor's token (its cookie
# and the same in the form field): every post to it below carries both
# (added by main() unless the case's name starts with "forged"), and the
# token never shows in a Location or a listing.
TOKEN = b"abcdefghijABCDEFGHIJ0123456789-_abcdefghijk"
TOKEN_PAIR = b"&token=" + TOKEN
TOKEN_COOKIE = "Cookie: token=" + TOKEN.decode("ascii")
SLOW_BODY = b"name=slow+coach&comment=" + b"0123456789" * 400
FORM = b"name=Ann+Lee&comment=a%26b%3Dc+d&topping=cheese&topping=olives"
MARKUP = (b"%3Ci%3Ek=%3Cscript%3Ealert('x')%3C%2Fscript%3E"
          b"&a=%3Ca+href%3D%22x%22%3E%26%3C%2Fa%3E")
NOT_URL_CODING = b"k=%zz&e=%C3%A9&ok=1"
# Text in every UTF-8 length as browsers send it, alone and mixed with
# markup, and the malformed sequences a strict decoder refuses: overlong
# forms, a surrogate, a code point past U+10FFFF, a lead byte that starts
# nothing, a truncated sequence, a stray continuation byte, and "%00".
UTF8 = (b"name=Zo%C3%AB&amount=%E2%82%AC+5&city=%E6%97%A5%E6%9C%AC%E8%AA%9E"
        b"&face=%F0%9F%98%80")
UTF8_MARKUP = (b"q=%3Cb%3EZo%C3%AB%3C%2Fb%3E+%26+%27%E2%82%AC+5%27+"
               b"%E6%97%A5%E6%9C%AC%E8%AA%9E%F0%9F%98%80")
NOT_UTF8 = (b"a=%C0%AF&b=%E0%80%AF&c=%ED%A0%80&d=%F4%90%80%80&e=%F5%80%80%80"
            b"&f=%C3&g=%A9&h=%E2%82&ok=%C3%A9")
CHUNKED = [b"name=chun", b"ked&topping=ham", b"&topping=cheese"]
# Too long to travel in the result page's URL: answered at once.
CHUNKED_LONG = [b"name=long&comment=", b"0123456789" * 150, b"0123456789" * 150]
BIG = form_body(LIMIT - len(TOKEN_PAIR))  # 4 MiB with the token
TOO_BIG = form_body(LIMIT + 1)

# (name, program, method, query, body, extra headers, pieces (None: send it
#  whole; a count: cut the body into that many sends; a list: send these
#  after the head), pause between sends, expectation)
CASES = [
    ("GET with a query string, escaped greeting", "hello", "GET",
     "name=%3Cb%3EAnn%20%26%20%22Bo%22%3C%2Fb%3E", None, (), None, 0,
     expect_greeting("Hello, &lt;b&gt;Ann &amp; &quot;Bo&quot;&lt;/b&gt;!")),
    ("GET of the form page", "form", "GET", "", None, (), None, 0,
     expect_form_page),
    ("POST of a form: 303 to the result page, name cookie, pairs in order",
     "form", "POST", "", FORM, FORM_POST, None, 0,
     expect_redirect(FORM, [("name", "Ann Lee"), ("comment", "a&amp;b=c d"),
                            ("topping", "cheese"), ("topping", "olives")],
                     cookie="Ann+Lee")),
    ("values with markup are escaped", "form", "POST", "", MARKUP, FORM_POST,
     None, 0,
     expect_redirect(MARKUP, [("&lt;i&gt;k", "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"),
                              ("a", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;")])),
    # A stray "%" would not survive a URL (servers rewrite it): answered
    # at once.
    ("a value that is not URL coding shows as such", "form", "POST", "",
     NOT_URL_CODING, FORM_POST, None, 0,
     expect_pairs([("k", None), ("e", "\u00e9"), ("ok", "1")])),
    # lighttpd refuses a URL holding an escaped control byte.
    ("a line break is listed at once, not redirected", "form", "POST", "",
     b"name=Ann&comment=a%0D%0Ab", FORM_POST, None, 0,
     expect_pairs([("name", "Ann"), ("comment", "a<br/>\nb")])),
    ("UTF-8 of every length goes to the result page and shows as typed",
     "form", "POST", "", UTF8, FORM_POST, None, 0,
     expect_redirect(UTF8, [("name", "Zo\u00eb"), ("amount", "\u20ac 5"),
                            ("city", "\u65e5\u672c\u8a9e"),
                            ("face", "\U0001f600")],
                     cookie="Zo%c3%ab")),
    ("UTF-8 mixed with markup is escaped, not mangled", "form", "POST", "",
     UTF8_MARKUP, FORM_POST, None, 0,
     expect_redirect(UTF8_MARKUP, [
         ("q", "&lt;b&gt;Zo\u00eb&lt;/b&gt; &amp; &#x27;\u20ac 5&#x27; "
               "\u65e5\u672c\u8a9e\U0001f600")])),
    # lighttpd refuses URLs with malformed UTF-8 or "%00": listed at once.
    ("malformed UTF-8 shows as not valid, its neighbours as typed", "form",
     "POST", "", NOT_UTF8, FORM_POST, None, 0,
     expect_pairs([("a", None), ("b", None), ("c", None), ("d", None),
                   ("e", None), ("f", None), ("g", None), ("h", None),
                   ("ok", "\u00e9")])),
    ("a decoded zero byte shows as not valid", "form", "POST", "",
     b"z=a%00b&ok=%E2%82%AC", FORM_POST, None, 0,
     expect_pairs([("z", None), ("ok", "\u20ac")])),
    ("a body of exactly 4 MiB is read whole", "form", "POST", "", BIG,
     FORM_POST, None, 0, expect_pairs([("big", BIG[4:].decode())])),
    # Apache with mod_cgid has been seen to lose this answer now and then
    # when the program does not take the body it refuses: ask five times.
    *[("a body of 4 MiB + 1 is refused with 413 (%d of 5)" % k, "form", "POST",
       "", TOO_BIG, FORM_POST, None, 0, expect_refusal(413)) for k in range(1, 6)],
    ("a body sent slowly in ten pieces", "form", "POST", "", SLOW_BODY,
     FORM_POST, 10, 0.15,
     expect_pairs([("name", "slow coach"), ("comment", SLOW_BODY[24:].decode())])),
    ("a chunked upload, read to its end, then 303", "form", "POST", "", None,
     FORM_POST + ("Transfer-Encoding: chunked",), chunked(*CHUNKED, TOKEN_PAIR), 0.1,
     expect_redirect(b"".join(CHUNKED),
                     [("name", "chunked"), ("topping", "ham"), ("topping", "cheese")],
                     cookie="chunked")),
    ("a chunked upload too long for a redirect, read to its end: 200", "form",
     "POST", "", None, FORM_POST + ("Transfer-Encoding: chunked",),
     chunked(*CHUNKED_LONG, TOKEN_PAIR), 0.1,
     chunked_outcome([("name", "long"),
                      ("comment", b"".join(CHUNKED_LONG[1:]).decode())])),
    ("HEAD of the form page: the header block of GET, no body", "form",
     "HEAD", "", None, (), None, 0, expect_head_of_get),
    ("HEAD of the result page", "form", "HEAD", "name=Ann", None, (), None, 0,
     expect_head_of_get),
    ("a body printed after a HEAD's header block is dropped by the server",
     "head_body", "HEAD", "", None, (), None, 0, expect_no_body_after_head),
    ("PUT is refused with 405 and Allow", "form", "PUT", "", b"x=1",
     FORM_POST, None, 0,
     expect_refusal(405, "Method Not Allowed", "GET, HEAD, POST")),
    ("DELETE is refused with 405 and Allow", "form", "DELETE", "", None, (),
     None, 0, expect_refusal(405, "Method Not Allowed", "GET, HEAD, POST")),
    ("POST with ?lang= in its query: the language sent on beside the pairs",
     "form", "POST", "lang=de", FORM, FORM_POST, None, 0,
     expect_redirect(FORM, [("lang", "de"), ("name", "Ann Lee"),
                            ("comment", "a&amp;b=c d"), ("topping", "cheese"),
                            ("topping", "olives")],
                     cookie="Ann+Lee", lang="de")),
    ("forged: a post without cookie and token is refused with 403", "form",
     "POST", "", FORM, FORM_POST, None, 0, expect_refusal(403, "Forbidden")),
    ("forged: a post whose token is not its cookie's is refused with 403",
     "form", "POST", "", FORM + b"&token=guessed", FORM_POST + (TOKEN_COOKIE,),
     None, 0, expect_refusal(403, "Forbidden")),
    ("forged: the token without its cookie is refused with 403", "form",
     "POST", "", FORM + TOKEN_PAIR, FORM_POST, None, 0,
     expect_refusal(403, "Forbidden")),
]

NOTE = {"id": "42", "text": "caf\u00e9 & <b>"}
NOTE_BODY = json.dumps({"text": NOTE["text"], "tags": ["a", "a"]},
                       ensure_ascii=False).encode("utf-8")
JSON_UTF8 = ("Content-Type: application/json; charset=UTF-8",)
# '<', '"', U+2028 and the control byte U+001F: the answer has them as
# \u003c, \", \u2028 and \u001f, as the library's JSON escape promises.
ODD_BODY = b'{"text":"a<b \\"q\\" \xe2\x80\xa8 \\u001F"}'
ODD_NOTE = b'{"id":"43","text":"a\\u003cb \\"q\\" \\u2028 \\u001f"}'
NOT_ALLOWED = {"error": "not a method of this resource"}
NO_NOTE = {"error": "no such note"}

# The notes example, request after request on one store: every method, a
# JSON body with a charset, the note's id as PATH_INFO.
NOTES_CASES = [
    ("notes: the empty list", "notes", "GET", "", None, (), None, 0,
     expect_json("HTTP/1.1 200 OK", {"notes": []})),
    ("notes: PUT of a JSON body with charset, 201", "notes/42", "PUT", "",
     NOTE_BODY, JSON_UTF8, None, 0, expect_json("HTTP/1.1 201 Created", NOTE)),
    ("notes: PUT again, 200", "notes/42", "PUT", "", NOTE_BODY,
     ("Content-Type: Application/JSON",), None, 0,
     expect_json("HTTP/1.1 200 OK", NOTE)),
    ("notes: GET of the note (PATH_INFO /42)", "notes/42", "GET", "", None, (),
     None, 0, expect_json("HTTP/1.1 200 OK", NOTE)),
    ("notes: HEAD of the note, no body", "notes/42", "HEAD", "", None, (), None,
     0, expect_json("HTTP/1.1 200 OK", NOTE, head=True)),
    ("notes: the list", "notes", "GET", "x=1&x=2", None, (), None, 0,
     expect_json("HTTP/1.1 200 OK", {"notes": [NOTE]})),
    ("notes: a text the JSON escape changes, 201", "notes/43", "PUT", "",
     ODD_BODY, JSON_UTF8, None, 0,
     expect_json_bytes("HTTP/1.1 201 Created", ODD_NOTE)),
    ("notes: that text read back, escaped the same", "notes/43", "GET", "",
     None, (), None, 0, expect_json_bytes("HTTP/1.1 200 OK", ODD_NOTE)),
    ("notes: DELETE of that note, 204", "notes/43", "DELETE", "", None, (),
     None, 0, expect_no_content()),
    ("notes: JSON that is no note, 422", "notes/43", "PUT", "", b'["text"]',
     JSON_UTF8, None, 0,
     expect_json("HTTP/1.1 422 Unprocessable Content",
                 {"error": 'a note is an object with a string "text"'})),
    ("notes: a body that is no JSON, 400", "notes/43", "PUT", "", b'{"text":',
     JSON_UTF8, None, 0,
     expect_json("HTTP/1.1 400 Bad Request",
                 {"error": "the body is no JSON text"})),
    ("notes: a text body, 415", "notes/43", "PUT", "", b"text", 
     ("Content-Type: text/plain; charset=utf-8",), None, 0,
     expect_json("HTTP/1.1 415 Unsupported Media Type",
                 {"error": "a note is sent as application/json in UTF-8"})),
    ("notes: OPTIONS of a note, 204 with Allow", "notes/42", "OPTIONS", "",
     None, (), None, 0, expect_no_content(NOTE_ALLOW)),
    ("notes: OPTIONS of the list", "notes", "OPTIONS", "", None, (), None, 0,
     expect_no_content(LIST_ALLOW)),
    ("notes: POST, 405 with the note's Allow", "notes/42", "POST", "",
     b"a=1", FORM_POST, None, 0,
     expect_json("HTTP/1.1 405 Method Not Allowed", NOT_ALLOWED, NOTE_ALLOW)),
    ("notes: PUT on the list, 405 with its Allow", "notes", "PUT", "",
     NOTE_BODY, JSON_UTF8, None, 0,
     expect_json("HTTP/1.1 405 Method Not Allowed", NOT_ALLOWED, LIST_ALLOW)),
    ("notes: DELETE, 204", "notes/42", "DELETE", "", None, (), None, 0,
     expect_no_content()),
    ("notes: DELETE again, 404", "notes/42", "DELETE", "", None, (), None, 0,
     expect_json("HTTP/1.1 404 Not Found", NO_NOTE)),
    ("notes: GET of no note, 404", "notes/42", "GET", "", None, (), None, 0,
     expect_json("HTTP/1.1 404 Not Found", NO_NOTE)),
]


def pieces_of(head, body, pieces):
    """The request as sent: whole, the body cut into `pieces` parts, or the
    head followed by the given list of parts."""
    if isinstance(pieces, list):
        return [head] + pieces
    if not pieces:
        return [head + body]
    step = -(-len(body) // pieces)
    return [head] + [body[i:i + step] for i in range(0, len(body), step)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server", choices=sorted(harness.SERVERS))
    parser.add_argument("--hello", required=True)
    parser.add_argument("--form", required=True)
    parser.add_argument("--upload", required=True)
    parser.add_argument("--head-body", required=True)
    parser.add_argument("--notes")  # left out where json-glib is missing
    parser.add_argument("--library")
    args = parser.parse_args()

    programs = {"hello": args.hello, "form": args.form, "upload": args.upload,
                "head_body": args.head_body}
    cases = list(CASES)
    if args.notes:
        programs["notes"] = args.notes
        cases += NOTES_CASES
    elif os.environ.get("CI"):
        harness.fail("the notes example was not built, and CI needs it")
    server = harness.SERVERS[args.server](programs, args.library)
    global SERVER, SERVER_NAME
    SERVER = server
    SERVER_NAME = args.server
    failures = 0
    with server:
        print("%s on %s:%d" % (args.server, harness.HOST, server.port))
        for name, program, method, query, body, headers, pieces, pause, verify in cases:
            if program == "form" and method == "POST" and not name.startswith("forged"):
                headers = headers + (TOKEN_COOKIE,)
                if body is not None:
                    body = body + TOKEN_PAIR
            head, payload = request(method, server.url(program, query), body,
                                    headers, server.port)
            started = time.monotonic()
            try:
                answer = harness.exchange(
                    server.port, pieces_of(head, payload, pieces), pause)
                verify(answer)
            except (CheckFailed, TimeoutError, ValueError, OSError) as e:
                failures += 1
                print("  FAIL %s: %s" % (name, e))
                continue
            print("  ok   %s (%.2fs)" % (name, time.monotonic() - started))
        # The documented lighttpd snippet sends the programs' standard error
        # to a log of its own, which lighttpd opens at its start.
        if args.server == "lighttpd" and not os.path.exists(
                os.path.join(server.log_dir, "breakage.log")):
            failures += 1
            print("  FAIL lighttpd opened no breakage.log for the programs' "
                  "standard error")
        if failures:
            print(server.logs(), file=sys.stderr)
    print("%s: %d of %d cases failed" % (args.server, failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
