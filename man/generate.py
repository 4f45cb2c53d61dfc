#!/usr/bin/env python3
"""Makes the section 3 manual pages from include/plaincgi.h.

The header is the one source: every section of it (the banner comments
"/* --- */ /* Title */ /* --- */") becomes one page, named after its first
function (or, where it declares none, its first name), holding each entry
of the section: its declaration in the SYNOPSIS, its comment in the
DESCRIPTION.  Every other name the section declares (functions, types,
data objects, constants, macros) is a symbolic link to the group's page,
so that "man NAME" finds it.  plaincgi(3) is the overview:
the header's conventions block, the diagrams the documentation marks for
it, and SEE ALSO to every page.  A text block of docs/*.md after the
marker "<!-- man: PAGE TITLE -->" becomes the section TITLE of the page
PAGE (plaincgi, or a group's page).

A comment is turned into roff by these rules (which the header follows):
  - paragraphs are separated by an empty comment line;
  - a line that starts with a label of the entry shape ("Returns:",
    "NULL:", "Ownership:", "Memory:", "Wipes:", "Errors:") starts a
    labelled part, shown as a tagged paragraph, which its lines indented
    by two spaces continue;
  - a paragraph whose lines are all indented by two spaces or more, and a
    run of indented lines that starts with a line holding a gap of three
    spaces (a table), are shown as they stand;
  - an indented line starting with "- " starts a list item;
  - everything else is prose and is filled.

  generate.py --header plaincgi.h --out DIR [--docs DIR] [--version V]
              [--date YYYY-MM-DD] [--check-shape]
writes DIR/man3/*.3 and prints nothing.  --check-shape also checks each
entry's shape (a one-line summary, the labelled parts in their order, no
result code cited by number) and fails listing the entries that miss it.
"""

import argparse
import os
import re
import sys

LABELS = ["Returns", "NULL", "Ownership", "Memory", "Wipes", "Errors"]
LABEL_RE = re.compile(r"^(%s):\s" % "|".join(LABELS))
IDENT = r"[A-Za-z_][A-Za-z0-9_]*"


class Entry:
    def __init__(self, comment, code, line):
        self.comment = comment  # list of text lines, comment marks removed
        self.code = code  # list of code lines as in the header
        self.line = line
        self.names = []  # (name, kind), the first one the entry's own
        self.kind = None


class Section:
    def __init__(self, title):
        self.title = title
        self.notes = []  # comments that precede no declaration
        self.entries = []


def strip_comment(lines):
    """The text of a block comment, without "/*", "*/" and the " * "."""
    text = []
    for i, line in enumerate(lines):
        s = line.rstrip()
        if i == 0:
            s = s.lstrip()
            assert s.startswith("/*")
            s = s[2:]
            if s.startswith(" "):
                s = s[1:]
        else:
            s = s.lstrip()
            if s.startswith("*/"):
                s = ""
            elif s.startswith("*"):
                s = s[1:]
                if s.startswith(" "):
                    s = s[1:]
        if s.rstrip().endswith("*/"):
            s = s.rstrip()[:-2].rstrip()
        text.append(s.rstrip())
    while text and text[0] == "":
        text.pop(0)
    while text and text[-1] == "":
        text.pop()
    return text


def declaration_end(lines, i):
    """The index after the declaration that starts at lines[i]."""
    first = lines[i].strip()
    if first.startswith("#define"):
        j = i
        while lines[j].rstrip().endswith("\\"):
            j += 1
        return j + 1
    depth = 0
    j = i
    while j < len(lines):
        code = re.sub(r"/\*.*?\*/", "", lines[j])
        code = re.sub(r"//.*", "", code)
        depth += code.count("{") - code.count("}")
        if depth == 0 and code.rstrip().endswith(";"):
            return j + 1
        j += 1
    raise SystemExit("unterminated declaration at line %d" % (i + 1))


def code_without_comments(code):
    text = "\n".join(code)
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declared_names(code):
    """The names one declaration declares, each with its kind."""
    text = code_without_comments(code)
    flat = " ".join(text.split())
    names = []
    if flat.startswith("#define"):
        for line in code:
            m = re.match(r"\s*#define\s+(%s)" % IDENT, line)
            if m:
                names.append((m.group(1), "macro"))
        return names
    if flat.startswith("PLAINCGI_API"):
        m = re.match(r"PLAINCGI_API\s+[^(;]*?(%s)\s*\(" % IDENT, flat)
        if m:
            return [(m.group(1), "function")]
        m = re.match(r"PLAINCGI_API\s+[^;]*?(%s)\s*;" % IDENT, flat)
        return [(m.group(1), "data")]
    if flat.startswith("typedef"):
        m = re.search(r"(%s)\s*;\s*$" % IDENT, flat)
        names.append((m.group(1), "type"))
        if "{" in flat and "enum" in flat.split("{")[0]:
            body = flat[flat.index("{") + 1:flat.rindex("}")]
            for part in body.split(","):
                m = re.match(r"\s*(%s)" % IDENT, part)
                if m:
                    names.append((m.group(1), "constant"))
        return names
    if flat.startswith("enum"):
        body = flat[flat.index("{") + 1:flat.rindex("}")]
        for part in body.split(","):
            m = re.match(r"\s*(%s)" % IDENT, part)
            if m:
                names.append((m.group(1), "constant"))
        return names
    raise SystemExit("cannot read the declaration: " + flat)


def parse_header(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    # The conventions block is the file's first comment.
    assert lines[0].startswith("/*")
    end = next(i for i, l in enumerate(lines) if l.rstrip().endswith("*/"))
    conventions = strip_comment(lines[:end + 1])
    # The declarations follow the opening of the extern "C" block.
    start = next(i for i, l in enumerate(lines) if l.startswith('extern "C" {'))
    i = start + 1
    sections = []
    section = None
    pending = None  # (comment lines, line number) not yet placed
    banner = re.compile(r"^/\* -{20,} \*/$")
    while i < len(lines):
        line = lines[i]
        s = line.strip()
        if s.startswith("#ifdef __cplusplus") and section is not None:
            break
        if banner.match(s) and i + 2 < len(lines) and banner.match(lines[i + 2].strip()):
            if pending is not None:
                section.notes.append(pending[0])
                pending = None
            title = lines[i + 1].strip()[2:-2].strip()
            section = Section(title)
            sections.append(section)
            i += 3
            continue
        if s == "":
            if pending is not None:
                # A comment followed by an empty line precedes no
                # declaration: a note on the section.
                section.notes.append(pending[0])
                pending = None
            i += 1
            continue
        if s.startswith("/*"):
            if pending is not None:
                section.notes.append(pending[0])
            j = i
            while "*/" not in lines[j]:
                j += 1
            pending = (strip_comment(lines[i:j + 1]), i + 1)
            i = j + 1
            continue
        if s.startswith("#") and not s.startswith("#define"):
            i += 1  # #if, #endif and their kind
            continue
        if section is None:
            raise SystemExit("%s:%d: a declaration before the first section" % (path, i + 1))
        j = declaration_end(lines, i)
        code = lines[i:j]
        if pending is None and not section.entries:
            # A declaration without a comment opening its section: an entry
            # with no text (--check-shape reports it).
            pending = ([], i + 1)
        if pending is None:
            # Code without a comment of its own belongs to the entry above
            # (the result codes' enum after CgiRequestResult).
            entry = section.entries[-1]
            if not (code[0].startswith("#define") and entry.code[-1].startswith("#define")):
                entry.code.append("")
            entry.code.extend(code)
            entry.names.extend(declared_names(code))
        else:
            entry = Entry(pending[0], code, pending[1])
            entry.names = declared_names(code)
            entry.kind = entry.names[0][1]
            section.entries.append(entry)
            pending = None
        i = j
    return conventions, sections


# --- roff -------------------------------------------------------------------

def escape(text):
    text = text.replace("\\", "\\e")
    # Characters beyond ASCII as roff's named escapes, which every
    # formatter reads whatever the page's encoding.
    text = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)
    if text.startswith(".") or text.startswith("'"):
        text = "\\&" + text
    return text


def wrap(line, width=78):
    """A text line as lines of at most `width` bytes where it has spaces
    (roff fills them again); a line may not start with a control mark."""
    out = []
    while len(line.encode()) > width and " " in line[:width]:
        limit = width
        while len(line[:limit].encode()) > width:
            limit -= 1
        cut = line.rindex(" ", 0, limit)
        out.append(line[:cut])
        line = line[cut + 1:]
        if line.startswith(".") or line.startswith("'"):
            line = "\\&" + line
    out.append(line)
    return out


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def paragraphs(lines):
    """Paragraphs: separated by empty lines; a labelled part ("Returns:")
    at the start of a line starts one as well."""
    paras, cur = [], []
    for line in lines:
        if line.strip() == "":
            if cur:
                paras.append(cur)
            cur = []
        elif LABEL_RE.match(line) and cur:
            paras.append(cur)
            cur = [line]
        else:
            cur.append(line)
    if cur:
        paras.append(cur)
    return paras


def blocks(para):
    """A paragraph as (kind, lines) blocks: prose, verbatim or item."""
    if all(indent_of(l) >= 2 for l in para) and len(para) > 1 and (
            any(re.search(r"\S {3,}\S", l) for l in para) or
            any(re.search(r"[;{}]\s*$", l) for l in para)):
        return [("verbatim", para)]
    out = []
    i = 0
    while i < len(para):
        line = para[i]
        if indent_of(line) >= 2 and re.search(r"\S {3,}\S", line):
            run = [line]
            i += 1
            while i < len(para) and indent_of(para[i]) >= 2 and not para[i].lstrip().startswith("- "):
                run.append(para[i])
                i += 1
            out.append(("verbatim", run))
            continue
        if line.lstrip().startswith("- "):
            item_indent = indent_of(line)
            item = [line.lstrip()[2:]]
            i += 1
            while i < len(para) and indent_of(para[i]) > item_indent and not para[i].lstrip().startswith("- "):
                item.append(para[i].strip())
                i += 1
            out.append(("item", item))
            continue
        if out and out[-1][0] == "prose":
            out[-1][1].append(line.strip())
        else:
            out.append(("prose", [line.strip()]))
        i += 1
    return out


class Roff:
    def __init__(self, names):
        self.names = names  # every public name, for bold references
        self.out = []
        self.refs = set()

    def fill(self, words):
        # One sentence per line, as roff wants (two spaces after a period
        # are how the header ends a sentence).
        text = re.sub(r"([.?!:])  +", "\\1\n", " ".join(l.strip() for l in words))
        result = []
        for sentence in text.split("\n"):
            sentence = re.sub(r"\s+", " ", sentence).strip()
            if not sentence:
                continue
            result.extend(wrap(self.mark(escape(sentence))))
        return result

    def mark(self, text):
        def bold(m):
            name = m.group(1)
            if name in self.names:
                self.refs.add(name)
                return "\\fB\\%%%s\\fP" % name
            if "_" in name:
                return "\\%" + name  # never hyphenated
            return name
        text = re.sub(r"(?<![A-Za-z0-9_\\])(%s)(?![A-Za-z0-9_])" % IDENT, bold, text)
        # `name`, the header's mark for a parameter or member, in italics.
        text = re.sub(r"`([^`\s]+)`", r"\\fI\1\\fP", text)
        # A line must not start with a control character after marking.
        if text.startswith(".") or text.startswith("'"):
            text = "\\&" + text
        return text

    def paragraph(self):
        if self.out and not (self.out[-1].startswith(".SS") or self.out[-1].startswith(".SH")):
            self.out.append(".PP")

    def verbatim(self, lines, indent=4):
        base = min(indent_of(l) for l in lines if l.strip())
        self.paragraph()
        if indent:
            self.out.append(".RS %d" % indent)
        self.out.append(".nf")
        for l in lines:
            self.out.append(escape(l[base:]) if l[base:] else "")
        self.out.append(".fi")
        if indent:
            self.out.append(".RE")

    def text(self, lines):
        for para in paragraphs(lines):
            label = None
            m = LABEL_RE.match(para[0])
            if m:
                label = m.group(1)
                para = [para[0][m.end():]] + para[1:]
            first = True
            for kind, content in blocks(para):
                if kind == "verbatim":
                    if label and first:
                        self.out.append(".TP")
                        self.out.append("\\fB%s\\fP" % label)
                        self.out.append("\\&")
                        label = None
                    self.verbatim(content)
                elif kind == "item":
                    self.out.append(".IP \\(bu 2")
                    self.out.extend(self.fill(content))
                else:
                    if label and first:
                        self.out.append(".TP")
                        self.out.append("\\fB%s\\fP" % label)
                        label = None
                    else:
                        self.paragraph()
                    self.out.extend(self.fill(content))
                first = False


def page_name(section):
    for entry in section.entries:
        for name, kind in entry.names:
            if kind == "function":
                return name
    return section.entries[0].names[0][0]


def th(name, version, date):
    return ['.TH "%s" "3" "%s" "plaincgi %s" "plaincgi manual"' % (name.upper(), date, version)]


def synopsis(entries):
    out = [".SH SYNOPSIS", ".nf", ".B #include <plaincgi.h>"]
    for entry in entries:
        out.append("")
        for line in entry.code:
            line = line.replace("PLAINCGI_API ", "")
            out.append(escape(line) if line.strip() else "")
    out.append(".fi")
    return out


def see_also(names):
    names = sorted(names)
    out = [".SH SEE ALSO"]
    for i, n in enumerate(names):
        out.append(".BR \\%%%s (3)%s" % (n, "," if i + 1 < len(names) else ""))
    return out


def section_page(section, all_names, page_of, version, date, diagrams=()):
    name = page_name(section)
    names = [n for e in section.entries for n, _ in e.names]
    roff = Roff(all_names)
    body = []
    body.extend(th(name, version, date))
    body.append(".SH NAME")
    listed = [n for e in section.entries for n, k in e.names if k in ("function", "type", "data")]
    if not listed:
        listed = names
    body.append("\\fB\\%" + "\\fP, \\fB\\%".join(escape(n) for n in listed) + "\\fP")
    body.append("\\- " + escape(section.title[0].lower() + section.title[1:]))
    body.extend(synopsis(section.entries))
    body.append(".SH DESCRIPTION")
    roff.out = body
    for note in section.notes:
        roff.text(note)
    for entry in section.entries:
        body.append('.SS "%s"' % " ".join(n for n, k in entry.names if k != "constant"))
        roff.text(entry.comment)
    for page, title, lines, source in diagrams:
        if page == name:
            body.append('.SH "%s"' % escape(title.upper()))
            body.append("From %s:" % escape(source))
            roff.verbatim(lines, indent=0)  # a diagram: its own margin
    refs = {page_of[r] for r in roff.refs if page_of.get(r) and page_of[r] != name}
    refs.add("plaincgi")
    body.extend(see_also(refs))
    return name, names, body


def read_diagrams(docs):
    """The text blocks of docs/*.md marked "<!-- man: PAGE TITLE -->"."""
    found = []
    if not docs or not os.path.isdir(docs):
        return found
    for fname in sorted(os.listdir(docs)):
        if not fname.endswith(".md"):
            continue
        with open(os.path.join(docs, fname), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"<!-- man: (\S+) ([^>]*?) -->\n```text\n(.*?)```", text, re.S):
            found.append((m.group(1), m.group(2).strip(), m.group(3).rstrip("\n").split("\n"),
                          "docs/" + fname))
    return found


def overview(conventions, pages, diagrams, all_names, version, date):
    roff = Roff(all_names)
    body = th("plaincgi", version, date)
    body += [".SH NAME", "\\fBplaincgi\\fP \\- a small library for programs that run as CGI scripts",
             ".SH SYNOPSIS", ".nf", ".B #include <plaincgi.h>", ".fi", ".PP",
             "cc prog.c $(pkg-config \\-\\-cflags \\-\\-libs plaincgi)",
             ".SH DESCRIPTION",
             "plaincgi reads one request (its meta-variables and its body), parses forms,",
             "cookies and uploads, writes checked header lines and escaped text, and wipes",
             "every buffer that held request data.",
             "Each call is described on the page its name leads to; this page holds the",
             "conventions that hold for every call."]
    text = conventions
    if text and text[0].lower().startswith("plaincgi"):
        text = text[1:]
    # The block's own title and its underline are the section heading here.
    while text and (text[0].startswith("Conventions") or set(text[0]) <= {"-"}):
        text = text[1:]
    body.append(".SH CONVENTIONS")
    roff.out = body
    # Each convention starts flush left, its continuation lines indented.
    conv = []
    for line in text:
        if line.strip() == "":
            conv.append("")
        elif indent_of(line) > 0 and conv and conv[-1] != "" and not line.lstrip().startswith("- ") \
                and not conv[-1].lstrip().startswith("- ") and indent_of(line) <= 2:
            conv.append(line.strip())
        else:
            conv.append(line)
    roff.text(conv)
    for page, title, lines, source in diagrams:
        if page != "plaincgi":
            continue
        body.append('.SH "%s"' % escape(title.upper()))
        body.append("From %s:" % escape(source))
        roff.verbatim(lines, indent=0)  # a diagram: its own margin
    body.extend(see_also(pages))
    return body


def check_shape(sections, path):
    faults = []
    for section in sections:
        for entry in section.entries:
            where = "%s:%d (%s)" % (path, entry.line, entry.names[0][0])
            paras = paragraphs(entry.comment)
            if not paras:
                faults.append(where + ": no comment")
                continue
            if len(paras[0]) != 1:
                faults.append(where + ": the summary is not one line")
            if True:
                seen = []
                for para in paras:
                    m = LABEL_RE.match(para[0])
                    if m:
                        seen.append(m.group(1))
                if seen != sorted(seen, key=LABELS.index) or len(set(seen)) != len(seen):
                    faults.append(where + ": labelled parts out of order: " + ", ".join(seen))
            text = " ".join(entry.comment)
            for m in re.finditer(r"\b(answers|returns|fails with|result) ([2-7])\b", text):
                faults.append(where + ": a result code by number: " + m.group(0))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--header", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--docs")
    ap.add_argument("--version", default="")
    ap.add_argument("--date", default="")
    ap.add_argument("--check-shape", action="store_true")
    args = ap.parse_args()

    conventions, sections = parse_header(args.header)
    if args.check_shape:
        faults = check_shape(sections, os.path.basename(args.header))
        if faults:
            print("\n".join(faults), file=sys.stderr)
            return 1
    all_names = {n for s in sections for e in s.entries for n, _ in e.names}
    page_of = {}
    for s in sections:
        p = page_name(s)
        for e in s.entries:
            for n, _ in e.names:
                page_of[n] = p
    out = os.path.join(args.out, "man3")
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.endswith(".3") or os.path.islink(os.path.join(out, old)):
            os.remove(os.path.join(out, old))
    diagrams = read_diagrams(args.docs)
    pages = []
    for s in sections:
        name, names, body = section_page(s, all_names, page_of, args.version, args.date,
                                         diagrams)
        pages.append(name)
        with open(os.path.join(out, name + ".3"), "w", encoding="utf-8") as f:
            f.write("\n".join(body) + "\n")
        for n in names:
            if n != name:
                os.symlink(name + ".3", os.path.join(out, n + ".3"))
    with open(os.path.join(out, "plaincgi.3"), "w", encoding="utf-8") as f:
        f.write("\n".join(overview(conventions, pages, diagrams, all_names,
                                   args.version, args.date)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
